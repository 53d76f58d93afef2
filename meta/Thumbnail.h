#pragma once
// The small JPEG shown for a cover: at most 300 x 450, flattened over white.

#include "meta/Picture.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace meta {

inline constexpr std::uint32_t kThumbWidth = 300;
inline constexpr std::uint32_t kThumbHeight = 450;
inline constexpr int kThumbQuality = 80;

struct Size {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// The size a picture is reduced to; a picture that fits keeps its size.
[[nodiscard]] Size thumbnail_size(std::uint32_t width, std::uint32_t height);

// Block-average reduction to `to`, then RGB over white.
[[nodiscard]] std::vector<std::uint8_t> thumbnail_rgb(const DecodedPicture& picture, Size to);

// Nothing when the encoder refuses.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> make_thumbnail(const DecodedPicture& picture);

} // namespace meta
