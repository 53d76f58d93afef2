/*
 * Stores a book's cover under the hash of its bytes and can take it back if the caller gives up.
 * store_book_cover sets written only when it put the file there itself, and discard_written_covers
 * removes just those, so a cover found already in place stays. New bytes go to a temporary file
 * first and get their final name by a rename.
 */
#include "library/CoverFiles.h"

#include "library/Cover.h"
#include "library/Files.h"
#include "library/Library.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace library {

namespace fs = std::filesystem;

std::optional<std::string> cover_kind(std::string_view b)
{
    auto u8 = [&](std::size_t i) { return static_cast<uint8_t>(b[i]); };
    if (b.size() >= 3 && u8(0) == 0xFF && u8(1) == 0xD8 && u8(2) == 0xFF)
        return std::string("image/jpeg");
    if (b.size() >= 8 && b.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8))
        return std::string("image/png");
    if (b.size() >= 12 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WEBP")
        return std::string("image/webp");
    return std::nullopt;
}

LibResult<StoredCover> store_book_cover(const LibraryHandle& h, std::string_view bytes, std::string_view declared_type)
{
    auto kind = cover_kind(bytes);
    // The declared type must be exactly the one read from the bytes: a JPEG declared as
    // "image/jpg" is refused.
    if (!kind || *kind != declared_type)
        return platform::err(LibraryError::cover(CoverError::unsupported));
    const std::string extension = *kind == "image/jpeg" ? "jpg" : *kind == "image/png" ? "png" : "webp";
    StoredCover out;
    out.key = sha256_hex(bytes);
    if (cover_file_path(h.folder, out.key))
        return out;
    const fs::path folder = h.folder / DATA_FOLDER / "covers" / out.key.substr(0, 2);
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec)
        return platform::err(map_io_error(ec));
    const fs::path final_path = folder / (out.key + "." + extension);
    // Made in the target's own folder, since a rename can't cross file systems.
    TempFileGuard temp(folder / temp_file_name());
    {
        int fd = ::open(temp.path().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0)
            return platform::err(map_io_error(last_os_error()));
        std::size_t done = 0;
        // A write can stop short or be interrupted by a signal; done moves on by what was written,
        // and the loop sends the rest.
        while (done < bytes.size()) {
            ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                auto e = last_os_error();
                ::close(fd);
                return platform::err(map_io_error(e));
            }
            done += static_cast<std::size_t>(n);
        }
        // Synced before the rename, so the final name does not come to stand for bytes not yet on
        // disk. The error is saved before close, which may change errno.
        if (::fsync(fd) != 0) {
            auto e = last_os_error();
            ::close(fd);
            return platform::err(map_io_error(e));
        }
        if (::close(fd) != 0)
            return platform::err(map_io_error(last_os_error()));
    }
    // Content-addressed: whatever lies under the final name holds these bytes.
    if (auto moved = rename_with_retry(temp.path(), final_path); !moved)
        return platform::err(map_io_error(moved.error()));
    temp.keep();
    out.written = final_path;
    return out;
}

void discard_written_covers(const std::vector<StoredCover>& covers)
{
    for (const auto& c : covers)
        if (c.written)
            ::unlink(c.written->c_str());
}

} // namespace library
