#pragma once
// The RGB canvas of generated covers and its one blending rule.

#include <cstdint>
#include <vector>

namespace meta {

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
};

struct CoverCanvas {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels; // R, G, B per pixel, rows from the top

    CoverCanvas(std::uint32_t w, std::uint32_t h)
        : width(w)
        , height(h)
        , pixels(std::size_t(w) * h * 3)
    {
    }
};

// Each channel: round(old x (1 - a) + c x a), a clamped to 0..1.
void blend_pixel(CoverCanvas& canvas, std::uint32_t x, std::uint32_t y, Rgb colour, float opacity);

// Blends over the part of the rectangle that lies on the canvas.
void fill_rect_blend(CoverCanvas& canvas, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h, Rgb colour,
    float opacity);

} // namespace meta
