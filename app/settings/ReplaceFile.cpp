/*
 * Stores a byte string by way of a uniquely named sibling file that is renamed over the target,
 * and reads files back whole. replace_file drives the work: temp_path_beside picks the name,
 * rename_with_retry does the swap, and each failed system call leaves as a FileError made from
 * errno. Concurrent calls share an atomic counter that feeds the names.
 */
#include "app/settings/ReplaceFile.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <thread>

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

namespace app::settings {

namespace {

constexpr int kRenameRetries = 10;

std::atomic<unsigned long> g_counter { 0 };

std::uint32_t random_word()
{
    std::uint32_t v = 0;
    if (getrandom(&v, sizeof v, 0) != static_cast<ssize_t>(sizeof v))
        v = static_cast<std::uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    return v;
}

// errno has to be turned into an error before close or unlink runs, since either may overwrite it.
FileError errno_error()
{
    return file_error(std::error_code(errno, std::generic_category()));
}

} // namespace

FileError file_error(std::error_code code) { return FileError { code, code.message() }; }

std::filesystem::path temp_path_beside(const std::filesystem::path& target)
{
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08x", random_word());
    auto name = ".zolvabooks-tmp-" + std::to_string(::getpid()) + "-" + std::to_string(g_counter.fetch_add(1)) + "-"
        + hex + ".partial";
    // rename cannot cross filesystems, so the temporary file shares the target's folder.
    return target.parent_path() / name;
}

platform::Result<void, FileError> rename_with_retry(const std::filesystem::path& from, const std::filesystem::path& to)
{
    for (int attempt = 0;; ++attempt) {
        if (::rename(from.c_str(), to.c_str()) == 0)
            return {};
        int e = errno;
        // Attempts 0 to 10 make eleven tries with ten sleeps between them, 5, 10 and so on up to
        // 50 ms, 275 ms in total; other errors return at once.
        if (!(e == EACCES || e == EPERM || e == EBUSY) || attempt == kRenameRetries)
            return platform::err(file_error(std::error_code(e, std::generic_category())));
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(5 * (attempt + 1), 50)));
    }
}

platform::Result<void, FileError> replace_file(const std::filesystem::path& target, std::string_view bytes)
{
    auto temp = temp_path_beside(target);
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return platform::err(errno_error());
    auto fail = [&](FileError e) {
        ::unlink(temp.c_str());
        return platform::err(std::move(e));
    };
    // write may take fewer bytes than asked, so the loop resumes at done; after EINTR the same
    // range is tried again.
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            auto e = errno_error();
            ::close(fd);
            return fail(e);
        }
        done += static_cast<std::size_t>(n);
    }
    // Flushed before the rename, or a crash could leave the target's name on incomplete data.
    if (::fsync(fd) != 0) {
        auto e = errno_error();
        ::close(fd);
        return fail(e);
    }
    if (::close(fd) != 0)
        return fail(errno_error());
    auto renamed = rename_with_retry(temp, target);
    if (!renamed.ok())
        return fail(renamed.error());
    return {};
}

std::optional<std::string> read_whole_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        return std::nullopt;
    return data;
}

} // namespace app::settings
