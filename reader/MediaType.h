#pragma once
// Media types of picture and font file extensions (lower-cased by the caller).

#include <optional>
#include <string_view>

namespace reader {

// jpg, jpe, jpeg, png, gif, webp.
std::optional<std::string_view> image_media_type(std::string_view extension);

// woff2, woff, ttf, otf, ttc.
std::optional<std::string_view> font_media_type(std::string_view extension);

} // namespace reader
