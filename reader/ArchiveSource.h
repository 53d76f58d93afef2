#pragma once
// Where an archive's bytes come from: an open book file or a buffer in memory,
// either one shared by reference count.

#include "reader/BookFile.h"
#include "reader/Bytes.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace reader {

class ArchiveSource {
public:
    explicit ArchiveSource(BookFile file)
        : m_file(std::move(file))
    {
    }
    explicit ArchiveSource(std::shared_ptr<const Bytes> bytes)
        : m_bytes(std::move(bytes))
    {
    }

    std::uint64_t size() const { return m_bytes ? m_bytes->size() : m_file.size; }

    // Reads exactly n bytes at offset; false when they are not all there.
    [[nodiscard]] bool read_at(std::uint64_t offset, void* out, std::size_t n) const;

private:
    BookFile m_file;
    std::shared_ptr<const Bytes> m_bytes;
};

} // namespace reader
