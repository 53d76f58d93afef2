#pragma once
// The cover store in the application's cache folder: each key's picture as
// received under covers/<prefix>/, and its JPEG thumbnail under
// thumbs/<prefix>/. Files are written under a temporary name and renamed into
// place, so concurrent writers of one key leave one complete file.

#include "meta/FileMetadata.h"
#include "meta/Picture.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace meta {

struct StoredCover {
    std::filesystem::path cover_path;
    std::filesystem::path thumb_path;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// "webp", "png", "gif", else "jpg".
[[nodiscard]] std::string_view cover_extension(std::string_view mime);

// The stored picture of a key and its MIME type, trying jpg, png, gif, webp.
[[nodiscard]] std::optional<std::pair<std::filesystem::path, std::string>> cover_cache_path(
    const std::filesystem::path& root, std::string_view key);

// Nothing for a malformed key.
[[nodiscard]] std::optional<std::filesystem::path> thumbnail_path(const std::filesystem::path& root,
    std::string_view key);

// Nothing for a malformed key.
[[nodiscard]] std::optional<std::filesystem::path> cover_picture_path(const std::filesystem::path& root,
    std::string_view key, std::string_view mime);

// Stores the picture and its thumbnail unless both are there already.
[[nodiscard]] CoverResult<StoredCover> store_cover_image(const std::filesystem::path& root, std::string_view key,
    const MetaCover& cover);

// Writes the picture and a thumbnail of the already decoded picture.
[[nodiscard]] CoverResult<StoredCover> write_cover_files(const std::filesystem::path& root, std::string_view key,
    const MetaCover& cover, const DecodedPicture& picture);

// Writes under ".partial-<pid>-<n>" in the target's folder, then renames.
[[nodiscard]] bool write_file_atomic(const std::filesystem::path& target, std::span<const std::uint8_t> bytes);

} // namespace meta
