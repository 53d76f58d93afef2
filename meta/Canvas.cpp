/*
 * Blends colours into the cover canvas, one pixel at a time or as a clipped rectangle.
 */
#include "meta/Canvas.h"

#include <algorithm>
#include <cmath>

namespace meta {

namespace {

// For example, old 100 and c 200 at a = 0.25 give 75 + 50 = 125.
std::uint8_t mix(std::uint8_t old, std::uint8_t c, float a)
{
    float v = std::round(float(old) * (1.0f - a) + float(c) * a);
    return std::uint8_t(std::clamp(v, 0.0f, 255.0f));
}

} // namespace

// Does no bounds check: x and y must lie on the canvas.
void blend_pixel(CoverCanvas& canvas, std::uint32_t x, std::uint32_t y, Rgb colour, float opacity)
{
    float a = std::clamp(opacity, 0.0f, 1.0f);
    std::uint8_t* p = canvas.pixels.data() + (std::size_t(y) * canvas.width + x) * 3;
    p[0] = mix(p[0], colour.r, a);
    p[1] = mix(p[1], colour.g, a);
    p[2] = mix(p[2], colour.b, a);
}

void fill_rect_blend(CoverCanvas& canvas, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h, Rgb colour,
    float opacity)
{
    // Sums in 64 bits, so x + w can't overflow. With x = -5 and w = 10, columns 0 to 4 are drawn;
    // a negative size draws nothing.
    std::int64_t x0 = std::max<std::int64_t>(x, 0), x1 = std::min<std::int64_t>(std::int64_t(x) + w, canvas.width);
    std::int64_t y0 = std::max<std::int64_t>(y, 0), y1 = std::min<std::int64_t>(std::int64_t(y) + h, canvas.height);
    for (std::int64_t yy = y0; yy < y1; ++yy)
        for (std::int64_t xx = x0; xx < x1; ++xx)
            blend_pixel(canvas, std::uint32_t(xx), std::uint32_t(yy), colour, opacity);
}

} // namespace meta
