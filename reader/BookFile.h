#pragma once
// A book file opened for shared, positional reading.

#include "reader/Error.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>

namespace reader {

// An open read-only file. Reads name their offset, so threads never share a
// file position. The descriptor closes with the last holder.
class FileHandle {
public:
    explicit FileHandle(int fd)
        : m_fd(fd)
    {
    }
    ~FileHandle();
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;

    // Reads exactly n bytes at offset; false on an error or an early end.
    [[nodiscard]] bool read_at(std::uint64_t offset, void* out, std::size_t n) const;

private:
    int m_fd;
};

struct BookFile {
    std::shared_ptr<const FileHandle> file;
    std::uint64_t size = 0;
};

// Opens an existing regular file. A folder, a symbolic link or anything that
// cannot be opened gives io; a file larger than cap gives too_large.
[[nodiscard]] ReaderResult<BookFile> open_book_file(const std::filesystem::path& path, std::uint64_t cap);

} // namespace reader
