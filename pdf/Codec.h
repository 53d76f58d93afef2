#pragma once
// Picture encoders and small byte helpers for covers and figures.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace pdf::codec {

// Baseline JPEG of 8-bit RGB samples, no colour profile or Exif block.
std::optional<std::vector<uint8_t>> encode_jpeg_rgb(uint32_t width, uint32_t height, std::span<const uint8_t> rgb, int quality);

// PNG of 8-bit RGB (3 channels) or RGBA (4), fast compression, adaptive filtering.
std::optional<std::vector<uint8_t>> encode_png(uint32_t width, uint32_t height, int channels, std::span<const uint8_t> pixels);

// Width and height from a JPEG's frame header.
std::optional<std::pair<uint32_t, uint32_t>> jpeg_size(std::span<const uint8_t> jpeg);

std::array<uint8_t, 32> sha256(std::span<const uint8_t> data);

} // namespace pdf::codec
