#pragma once
// Our own ZIP reader: the central directory (ZIP64 included) and one entry at
// a time, stored or deflated. Sizes here are as the archive declares them;
// the limits are applied by BookArchive on top.

#include "reader/ArchiveSource.h"
#include "reader/Bytes.h"
#include "platform/Result.h"

#include <cstdint>
#include <string>
#include <vector>

namespace reader {

struct ZipEntry {
    std::string name; // name bytes as stored
    std::uint16_t made_by = 0;
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint32_t crc32 = 0;
    std::uint64_t compressed_size = 0;
    std::uint64_t uncompressed_size = 0;
    std::uint64_t local_header_offset = 0;
    std::uint32_t external_attributes = 0;

    bool encrypted() const { return flags & 1; }
    // Made on Unix with a mode of the symbolic-link type.
    bool is_symlink() const { return (made_by >> 8) == 3 && ((external_attributes >> 16) & 0xF000) == 0xA000; }
};

enum class ZipFailure : std::uint8_t {
    corrupt,  // unreadable or inconsistent
    too_many, // more entries than the caller accepts
};

// Reads the central directory. The entry count is checked against
// max_entries before any entry is read.
[[nodiscard]] platform::Result<std::vector<ZipEntry>, ZipFailure> read_zip_directory(const ArchiveSource& source,
    std::uint64_t max_entries);

struct ZipRead {
    Bytes bytes;
    // The whole entry was read, its size and CRC-32 matched the directory.
    bool complete = false;
};

// Inflates at most max_out bytes of the entry, starting with room for
// reserve bytes. Fails on an encrypted entry, an unknown method, a damaged
// header or stream, and on a complete read whose size or CRC-32 differs from
// the directory. Stops at max_out without judging the rest.
[[nodiscard]] platform::Result<ZipRead, ZipFailure> read_zip_entry(const ArchiveSource& source, const ZipEntry& entry,
    std::uint64_t max_out, std::uint64_t reserve);

} // namespace reader
