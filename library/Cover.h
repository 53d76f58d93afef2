#pragma once
// Cover pictures of a library: recognised by their leading bytes, checked
// against size and pixel limits, stored under the SHA-256 of their bytes.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "library/Error.h"

namespace library {

inline constexpr std::size_t MAX_COVER_BYTES = 20000000;
inline constexpr uint32_t MAX_COVER_SIDE = 12000;
inline constexpr uint64_t MAX_COVER_PIXELS = 50000000;

enum class DecodeFailure : uint8_t { limit, damaged };
struct DecodedSize {
    uint32_t width = 0, height = 0;
};
// Proves that a picture decodes within the limits. The picture codecs live in
// the metadata code, which installs its decoder; without one a structural
// check of the picture's header and end stands in.
using CoverDecoder = std::function<platform::Result<DecodedSize, DecodeFailure>(std::string_view bytes, std::string_view mime)>;
void set_cover_decoder(CoverDecoder decoder);
// Stores a picture in the application's cover cache; false on failure.
using CoverCacheStore = std::function<bool(const std::filesystem::path& cache, const std::string& key, std::string_view bytes,
    std::string_view mime)>;
void set_cover_cache_store(CoverCacheStore store);

[[nodiscard]] LibResult<std::string> sniff_cover_mime(std::string_view bytes);
std::optional<std::filesystem::path> cover_file_path(const std::filesystem::path& library_folder, std::string_view key);
std::optional<std::string> import_cover_image(const std::filesystem::path& library_folder,
    const std::optional<std::filesystem::path>& cache_folder, const std::filesystem::path& source);

} // namespace library
