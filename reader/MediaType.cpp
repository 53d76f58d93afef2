/*
 * Looks up media types by exact comparison with lower-case extensions written without a dot, so
 * "PNG" and ".png" both yield nothing.
 */
#include "reader/MediaType.h"

namespace reader {

std::optional<std::string_view> image_media_type(std::string_view ext)
{
    if (ext == "jpg" || ext == "jpe" || ext == "jpeg")
        return "image/jpeg";
    if (ext == "png")
        return "image/png";
    if (ext == "gif")
        return "image/gif";
    if (ext == "webp")
        return "image/webp";
    return std::nullopt;
}

// The returned view refers to a string literal, so callers may keep it.
std::optional<std::string_view> font_media_type(std::string_view ext)
{
    if (ext == "woff2")
        return "font/woff2";
    if (ext == "woff")
        return "font/woff";
    if (ext == "ttf")
        return "font/ttf";
    if (ext == "otf")
        return "font/otf";
    if (ext == "ttc")
        return "font/collection";
    return std::nullopt;
}

} // namespace reader
