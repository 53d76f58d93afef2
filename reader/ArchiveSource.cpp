/*
 * Serves bounded reads from either a memory buffer or a shared open file.
 */
#include "reader/ArchiveSource.h"

#include <cstring>

namespace reader {

bool ArchiveSource::read_at(std::uint64_t offset, void* out, std::size_t n) const
{
    std::uint64_t size = this->size();
    // Written as a subtraction because offset + n could wrap around and pass; testing offset first
    // keeps size - offset from going below zero.
    if (offset > size || n > size - offset)
        return false;
    if (m_bytes) {
        if (n > 0)
            std::memcpy(out, m_bytes->data() + offset, n);
        return true;
    }
    return m_file.file && m_file.file->read_at(offset, out, n);
}

} // namespace reader
