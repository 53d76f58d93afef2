/*
 * Compares thumbnail_rgb with a slow, plain block average on random pictures. The reference
 * repeats the arithmetic of the rule exactly, including its rounding, because the two results must
 * be equal byte for byte.
 */
#include "meta/Thumbnail.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace meta;

namespace {

// The block average written out pixel by pixel, as the rule reads.
std::vector<std::uint8_t> reference(const DecodedPicture& p, Size to)
{
    // First source pixel of output block i. Going from 7 to 3 gives edges 0, 3, 5 and 7, so blocks
    // differ in size but leave no gap. The minimum stops float rounding from stepping past the
    // last pixel.
    auto edge = [](std::uint32_t from, std::uint32_t to, std::uint32_t i) {
        if (from == to)
            return i;
        const float r = float(from) / float(to);
        return std::min<std::uint32_t>(from, std::uint32_t(std::ceil(float(i) * r)));
    };
    std::vector<std::uint8_t> out;
    for (std::uint32_t oy = 0; oy < to.height; ++oy)
        for (std::uint32_t ox = 0; ox < to.width; ++ox) {
            const std::uint32_t x0 = edge(p.width, to.width, ox), x1 = edge(p.width, to.width, ox + 1);
            const std::uint32_t y0 = edge(p.height, to.height, oy), y1 = edge(p.height, to.height, oy + 1);
            std::uint64_t s[4] = {};
            for (std::uint32_t y = y0; y < y1; ++y)
                for (std::uint32_t x = x0; x < x1; ++x)
                    for (std::uint32_t c = 0; c < p.channels; ++c)
                        s[c] += p.pixels[(std::size_t(y) * p.width + x) * p.channels + c];
            const std::uint64_t n = std::uint64_t(x1 - x0) * (y1 - y0);
            std::uint32_t v[4];
            // Adding half the count rounds to nearest: a sum of 5 over 2 pixels gives 3.
            for (std::uint32_t c = 0; c < p.channels; ++c)
                v[c] = std::uint32_t((s[c] + n / 2) / n);
            const bool colour = p.channels >= 3;
            const std::uint32_t a = p.channels == 2 ? v[1] : p.channels == 4 ? v[3] : 255;
            for (std::uint32_t c = 0; c < 3; ++c) {
                const std::uint32_t value = colour ? v[c] : v[0];
                // Blends over white. Value 100 with alpha 128 gives (12800 + 32385) / 255, which
                // is 177.
                out.push_back(std::uint8_t((value * a + 255 * (255 - a)) / 255));
            }
        }
    return out;
}

TEST(Thumbnail, ReductionMatchesTheBlockRule)
{
    // The fixed seed makes a failure repeatable. The sizes cover one to four channels, uneven
    // ratios and very thin pictures.
    std::mt19937 rng(7);
    struct Case {
        std::uint32_t w, h, channels;
    };
    const Case cases[] = { { 1200, 1800, 3 }, { 1201, 1799, 3 }, { 999, 451, 4 }, { 301, 450, 1 }, { 7, 5000, 2 },
        { 5000, 3, 3 }, { 300, 450, 4 }, { 1000, 1000, 1 } };
    for (const auto& c : cases) {
        DecodedPicture p { c.w, c.h, c.channels, std::vector<std::uint8_t>(std::size_t(c.w) * c.h * c.channels) };
        for (auto& v : p.pixels)
            v = std::uint8_t(rng());
        const Size to = thumbnail_size(c.w, c.h);
        EXPECT_EQ(thumbnail_rgb(p, to), reference(p, to)) << c.w << "x" << c.h << "x" << c.channels;
    }
}

} // namespace
