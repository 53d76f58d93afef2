/*
 * Loads one regular file into a string with plain POSIX calls, closing the descriptor on each way
 * out once the open has succeeded.
 */
#include "meta/ReadWhole.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace meta {

platform::Result<std::string, WholeFileError> read_whole_file(const std::filesystem::path& path, std::uint64_t cap)
{
    // O_NOFOLLOW makes the open fail when the last path component is a symbolic link.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return platform::err(WholeFileError::unreadable);
    struct stat st;
    // Asking the open descriptor, not the path, ties the type and size to the very file read
    // below.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return platform::err(WholeFileError::unreadable);
    }
    if (std::uint64_t(st.st_size) > cap) {
        ::close(fd);
        return platform::err(WholeFileError::too_large);
    }
    std::string out;
    out.resize(std::size_t(st.st_size));
    std::size_t got = 0;
    while (true) {
        if (got == out.size()) {
            if (out.size() > cap)
                break;
            // Room for one byte above cap makes growth visible: with cap 10, an 11th byte ends the
            // loop and gives too_large.
            out.resize(std::min<std::uint64_t>(cap + 1, out.size() + 65536));
            if (got == out.size())
                break;
        }
        ssize_t n = ::read(fd, out.data() + got, out.size() - got);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ::close(fd);
            return platform::err(WholeFileError::unreadable);
        }
        if (n == 0)
            break;
        got += std::size_t(n);
    }
    ::close(fd);
    if (got > cap)
        return platform::err(WholeFileError::too_large);
    out.resize(got);
    return out;
}

} // namespace meta
