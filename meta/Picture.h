#pragma once
// Guarded decoding of outside pictures: the format is told by the leading
// bytes, sides, pixels and memory are checked before the pixels are decoded,
// and a damaged file is an error value, never the end of the process.

#include "platform/Result.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace meta {

enum class CoverStoreError : std::uint8_t {
    Undecodable = 0,
    TooLarge = 1,
    Io = 2,
};

// "Undecodable", "TooLarge", "Io".
const char* cover_store_error_name(CoverStoreError e);

struct CoverDecodeLimits {
    std::uint64_t max_pixels = 0;
    std::uint64_t max_bytes = 0;
    std::uint32_t max_side = 0;
};

inline constexpr CoverDecodeLimits LARGE_PICTURE_LIMITS { 50000000, 536870912, 12000 };
inline constexpr CoverDecodeLimits SMALL_PICTURE_LIMITS { 16000000, 67108864, 4096 };

// 8 bits per channel, rows packed: 1 grey, 2 grey and alpha, 3 RGB, 4 RGBA.
struct DecodedPicture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t channels = 0;
    std::vector<std::uint8_t> pixels;
};

template <class T>
using CoverResult = platform::Result<T, CoverStoreError>;

[[nodiscard]] CoverResult<DecodedPicture> decode_cover_image(std::span<const std::uint8_t> bytes,
    const CoverDecodeLimits& limits);

struct PictureSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// The header alone, under the side and memory limits (no pixel-count test).
[[nodiscard]] CoverResult<PictureSize> read_picture_size(std::span<const std::uint8_t> bytes,
    const CoverDecodeLimits& limits);

} // namespace meta
