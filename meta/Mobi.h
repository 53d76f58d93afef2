#pragma once
// Kindle MOBI and AZW3 metadata: the Palm database header, record 0 with its
// MOBI header and EXTH block, and the cover record. The text is never read.

#include "meta/FileMetadata.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace meta {

inline constexpr std::uint64_t kMobiRecord0Cap = 1048576; // 1 MiB
inline constexpr std::uint64_t kMobiRecordCap = 20971520; // 20 MiB
inline constexpr std::uint32_t kMaxExthRecords = 10000;

enum class MobiEncoding : std::uint8_t {
    utf8,
    windows1252,
};

// Malformed sequences become U+FFFD.
[[nodiscard]] std::string decode_mobi_text(std::string_view bytes, MobiEncoding encoding);

[[nodiscard]] FileMetadata read_mobi_metadata(const std::filesystem::path& path);

} // namespace meta
