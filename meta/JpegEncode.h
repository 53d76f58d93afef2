#pragma once
// Baseline JPEG of an 8-bit RGB raster: JFIF 1.02 with a 1:1 aspect, no
// chroma subsampling, the standard tables scaled for the quality, no
// restart markers and no EXIF or colour profile.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace meta {

// Nothing for a zero side, a side over 65535 or an encoder failure.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> encode_jpeg_rgb(std::uint32_t width, std::uint32_t height,
    std::span<const std::uint8_t> rgb, int quality);

} // namespace meta
