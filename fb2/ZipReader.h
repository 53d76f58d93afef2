#pragma once
// Reads entries of a ZIP archive held in memory: stored and deflated entries,
// ZIP64 sizes, encrypted entries refused. Content is inflated with zlib up to
// a caller's limit and checked against its CRC-32. Kept inside fb2 until the
// shared archive reader can take its place.

#include "platform/Result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace fb2 {

struct ZipEntry {
    std::string_view name; // raw bytes as stored
    std::uint64_t compressed_size = 0;   // as the central directory states it
    std::uint64_t uncompressed_size = 0; // as the central directory states it
    std::uint32_t unix_mode = 0;         // 0 when the archive was not made on Unix
    std::uint16_t method = 0;
    std::uint32_t crc32 = 0;
    std::uint64_t data_offset = 0;

    bool is_symlink() const { return (unix_mode & 0170000) == 0120000; }
};

enum class ZipReadError {
    damaged,   // unreadable data, unknown method or CRC mismatch
    too_large, // more than the limit came out
};

class ZipReader {
public:
    // None when the bytes hold no readable end-of-central-directory record.
    static std::optional<ZipReader> open(std::string_view bytes);

    // As the archive lists it.
    std::uint64_t entry_count() const { return m_count; }

    // Entry i in central-directory order; none when its records are damaged
    // or it is encrypted. Walking the entries in order costs one step each.
    std::optional<ZipEntry> entry(std::uint64_t i);

    // The entry's content, inflating at most max_bytes + 1 bytes; reserve is
    // the buffer's first capacity.
    [[nodiscard]] platform::Result<std::string, ZipReadError> read(const ZipEntry& e, std::uint64_t max_bytes,
        std::uint64_t reserve) const;

private:
    ZipReader() = default;

    std::string_view m_bytes;
    std::uint64_t m_count = 0;
    std::uint64_t m_cd_offset = 0;
    std::uint64_t m_cd_end = 0;
    // Where entry m_next_index starts.
    std::uint64_t m_next_index = 0;
    std::uint64_t m_next_offset = 0;
};

} // namespace fb2
