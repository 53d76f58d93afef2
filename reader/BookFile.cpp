/*
 * Opens a book as a regular file of limited size and reads exact ranges from it. The descriptor
 * belongs to a reference-counted FileHandle and is closed when the last holder lets go.
 */
#include "reader/BookFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace reader {

FileHandle::~FileHandle()
{
    ::close(m_fd);
}

bool FileHandle::read_at(std::uint64_t offset, void* out, std::size_t n) const
{
    auto* p = static_cast<char*>(out);
    while (n > 0) {
        // pread takes its own offset and leaves the file position alone, so readers sharing the
        // handle don't disturb each other. It may return fewer bytes than asked, hence the loop.
        ssize_t got = ::pread(m_fd, p, n, static_cast<off_t>(offset));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // Zero means the file ended before n bytes were read.
        if (got == 0)
            return false;
        p += got;
        n -= static_cast<std::size_t>(got);
        offset += static_cast<std::uint64_t>(got);
    }
    return true;
}

ReaderResult<BookFile> open_book_file(const std::filesystem::path& path, std::uint64_t cap)
{
    // O_NOFOLLOW refuses a link as the last component; O_NONBLOCK keeps a
    // FIFO from blocking the open before fstat refuses it.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return platform::err(ReaderError::io);
    // From here on the handle owns fd, so the early returns below close it.
    auto handle = std::make_shared<const FileHandle>(fd);
    struct stat st {};
    // Asking the open descriptor rather than the path ensures the file checked is the one that
    // will be read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return platform::err(ReaderError::io);
    auto size = static_cast<std::uint64_t>(st.st_size);
    if (size > cap)
        return platform::err(ReaderError::too_large);
    return BookFile { std::move(handle), size };
}

} // namespace reader
