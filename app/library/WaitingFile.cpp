/*
 * Keeps the paths that wait for import in memory and mirrors them to a file of JSON lines. A batch
 * enters through add_waiting, which updates the list first and then appends only that batch's
 * lines, synced to disk; save_waiting_list replaces the file with the whole current list. Both
 * build their text with write_waiting_line before they touch the list's file, so a path that
 * cannot be encoded leaves that file as it was. Nothing here takes a lock, so callers sharing a
 * list must serialise these calls.
 */
#include "app/library/WaitingFile.h"

#include <signal.h>
#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "library/Files.h"
#include "platform/Json.h"
#include "platform/Utf8.h"

namespace app::lib_open {

namespace fs = std::filesystem;

WaitingIo write_waiting_line(const WaitingLine& line, std::string& out)
{
    platform::Json obj = platform::Json::object();
    if (line.path) {
        // Checked before anything is appended, so on this error out is unchanged.
        if (!platform::is_valid_utf8(*line.path))
            return platform::err(std::string("path is not valid UTF-8"));
        obj["path"] = *line.path;
    } else {
        obj["dropped"] = line.dropped;
    }
    out += obj.dump();
    return {};
}

namespace {

WaitingIo append_durably(const fs::path& file, const std::string& bytes)
{
    std::error_code ec;
    // A failure here is not reported by itself; the open below then fails and gives the error
    // text.
    fs::create_directories(file.parent_path(), ec);
    int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return platform::err(std::string(std::strerror(errno)));
    std::size_t done = 0;
    while (done < bytes.size()) {
        // write may take only part of the bytes, so done moves on by what was taken. After an
        // error midway, the bytes already written stay in the file.
        auto n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // errno is saved first because close may overwrite it.
            int e = errno;
            ::close(fd);
            return platform::err(std::string(std::strerror(e)));
        }
        done += static_cast<std::size_t>(n);
    }
    int rc = ::fsync(fd);
    int e = errno;
    ::close(fd);
    if (rc != 0)
        return platform::err(std::string(std::strerror(e)));
    // A newly created file needs its folder entry on disk too.
    if (auto s = library::sync_folder(file.parent_path()); !s)
        return platform::err(s.error().message());
    return {};
}

} // namespace

std::uint64_t add_waiting(WaitingImports& list, const std::vector<std::string>& paths, std::optional<std::string>& file_error)
{
    // The test comes first because the unsigned subtraction would wrap on an overfull list. With
    // 99,998 entries and 5 new paths, room is 2, keep is 2 and dropped is 3.
    std::size_t room = list.entries.size() >= MAX_WAITING ? 0 : MAX_WAITING - list.entries.size();
    std::size_t keep = std::min(room, paths.size());
    std::uint64_t dropped = paths.size() - keep;
    // An unsigned sum smaller than one of its parts has wrapped; the total then stays at the
    // maximum.
    list.dropped = list.dropped + dropped < list.dropped ? UINT64_MAX : list.dropped + dropped;
    list.entries.insert(list.entries.end(), paths.begin(), paths.begin() + static_cast<std::ptrdiff_t>(keep));
    file_error.reset();
    if (!list.file || (keep == 0 && dropped == 0))
        return dropped;
    std::string text;
    for (std::size_t i = 0; i < keep; ++i) {
        if (auto w = write_waiting_line({ paths[i], 0 }, text); !w) {
            file_error = w.error();
            return dropped;
        }
        text += '\n';
    }
    // This line carries the count of this batch alone, so the file can hold several such lines
    // until the next rewrite merges them into the total.
    if (dropped) {
        (void)write_waiting_line({ std::nullopt, dropped }, text);
        text += '\n';
    }
    if (auto a = append_durably(*list.file, text); !a)
        file_error = a.error();
    return dropped;
}

namespace {

// A temporary name of a process that died mid-rewrite would stay for good.
void remove_dead_temp_files(const fs::path& folder)
{
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!name.starts_with(library::TEMP_FILE_PREFIX) || name.starts_with(library::ASIDE_PREFIX))
            continue;
        const char* digits = name.c_str() + library::TEMP_FILE_PREFIX.size();
        char* end = nullptr;
        long pid = std::strtol(digits, &end, 10);
        // The name must go on with a process id and a dash, as in "1234-". Files of this very
        // process are left alone, since a rewrite may still be using them.
        if (end == digits || *end != '-' || pid <= 0 || pid == ::getpid())
            continue;
        // Signal 0 sends nothing and only asks whether the process exists. Any error but ESRCH,
        // such as EPERM for another user's process, means the file stays.
        if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
            ::unlink(it->path().c_str());
    }
}

} // namespace

WaitingIo save_waiting_list(const WaitingImports& list)
{
    if (!list.file)
        return {};
    remove_dead_temp_files(list.file->parent_path());
    if (list.entries.empty() && list.dropped == 0) {
        std::error_code ec;
        // Removing a file that is not there sets no error, so saving an empty list twice succeeds.
        fs::remove(*list.file, ec);
        if (ec)
            return platform::err(ec.message());
        return {};
    }
    std::string text;
    for (const auto& e : list.entries) {
        ZB_TRY(write_waiting_line({ e, 0 }, text));
        text += '\n';
    }
    if (list.dropped) {
        (void)write_waiting_line({ std::nullopt, list.dropped }, text);
        text += '\n';
    }
    std::error_code ec;
    fs::create_directories(list.file->parent_path(), ec);
    if (auto w = library::write_file_replacing(*list.file, text); !w)
        return platform::err(w.error().message());
    return {};
}

} // namespace app::lib_open
