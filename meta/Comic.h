#pragma once
// Comic archives: ComicInfo.xml, the page pictures in natural order, the
// reading direction and the cover. CBR files are recognised, not read.

#include "meta/FileMetadata.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace meta {

inline constexpr std::uint64_t kComicInfoCap = 2097152;   // 2 MiB
inline constexpr std::uint64_t kComicPageMax = 67108864;  // 64 MiB
inline constexpr std::uint64_t kComicSniffBytes = 64;
inline constexpr std::size_t kComicCoverTries = 16;
inline constexpr std::size_t kMaxDoublePages = 10000;

struct ComicMetadata {
    std::optional<std::uint64_t> front_cover;
    std::vector<std::uint64_t> double_pages;
    std::uint64_t page_count = 0;
    bool manga_rtl = false;
    FileMetadata metadata;
    std::vector<std::string> pages;
};

struct ComicInfoData {
    FileMetadata metadata;
    std::optional<std::uint64_t> front_cover;
    std::vector<std::uint64_t> double_pages; // sorted, unique
    bool manga_rtl = false;
};

// Nothing unless the bytes are a readable ComicInfo document.
[[nodiscard]] std::optional<ComicInfoData> read_comic_info(std::span<const std::uint8_t> bytes);

[[nodiscard]] ComicMetadata read_comic_metadata(const std::filesystem::path& path);

} // namespace meta
