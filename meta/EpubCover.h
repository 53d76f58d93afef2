#pragma once
// The cover picture inside an EPUB: straight from an image entry, through an
// XHTML cover page, or found by the package's cover hints.

#include "meta/FileMetadata.h"

#include "reader/BookArchive.h"
#include "reader/Bytes.h"
#include "reader/Limits.h"
#include "reader/Package.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace meta {

inline constexpr std::uint64_t kCoverPictureCap = 20971520; // 20 MiB
inline constexpr std::uint64_t kCoverPageCap = 2097152;     // 2 MiB

// "image/png", "image/jpeg", "image/gif" or "image/webp" by the leading bytes.
[[nodiscard]] std::optional<std::string_view> sniff_image_mime(reader::ByteView bytes);

// PNG, JPEG and WebP only (no GIF).
[[nodiscard]] std::optional<MetaCover> accept_cover_picture(reader::ByteView bytes);

// An unencrypted entry under 20 MiB that sniffs as a picture.
[[nodiscard]] std::optional<MetaCover> read_cover_entry(const reader::BookArchive& archive, std::string_view path);

// The first picture an XHTML page shows (img, then SVG image).
[[nodiscard]] std::optional<MetaCover> cover_from_page(const reader::BookArchive& archive, std::string_view path,
    const reader::ReaderLimits& limits);

[[nodiscard]] std::optional<MetaCover> find_epub_cover(const reader::BookArchive& archive,
    const reader::PackageDocument& package, const reader::ReaderLimits& limits);

} // namespace meta
