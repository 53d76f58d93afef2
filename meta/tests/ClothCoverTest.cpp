/*
 * Tests the drawn cover: the palette chosen from a title, which texts the font can show, the
 * series line and the finished JPEG. The drawing tests decode the JPEG again to look at its size
 * or pixels.
 */
#include "meta/ClothCover.h"
#include "meta/Picture.h"

#include <gtest/gtest.h>

using namespace meta;

namespace {

TEST(ClothCover, PaletteFromTheTitle)
{
    EXPECT_EQ(cloth_palette_index("abc"), 3u);
    EXPECT_EQ(cloth_palette_index(""), 5u);
    // An "e" with a combining accent and the single composed letter spell the same title, so they
    // must share a palette.
    EXPECT_EQ(cloth_palette_index("Cafe\u0301"), cloth_palette_index("Caf\u00E9"));
}

TEST(ClothCover, FontFit)
{
    EXPECT_TRUE(cover_font_fits_text(""));
    EXPECT_TRUE(cover_font_fits_text("?!"));
    EXPECT_TRUE(cover_font_fits_text("1984"));
    EXPECT_TRUE(cover_font_fits_text("Война и мир"));
    EXPECT_FALSE(cover_font_fits_text("红楼梦"));
    EXPECT_TRUE(cover_font_fits_text("ab中文")); // exactly half
    // One character in three is below the half that is enough in the case above.
    EXPECT_FALSE(cover_font_fits_text("a中文"));
}

TEST(ClothCover, SeriesText)
{
    EXPECT_EQ(cloth_series_text("  Tides ", 3.0000001), "Tides \u00B7 3");
    EXPECT_EQ(cloth_series_text("Tides", 2.5), "Tides \u00B7 2.5");
    EXPECT_EQ(cloth_series_text("Tides", std::nullopt), "Tides");
    EXPECT_EQ(cloth_series_text("   ", 2.0), "");
}

TEST(ClothCover, DeterministicJpeg)
{
    ClothCoverText t { "The Harbour of Lights", "Ida Marsh", "Tides \u00B7 2" };
    auto a = draw_cloth_cover(t);
    auto b = draw_cloth_cover(t);
    ASSERT_FALSE(a.empty());
    // Compared byte by byte, so the drawing may not depend on time or chance.
    EXPECT_EQ(a, b);
    auto pic = decode_cover_image(a, LARGE_PICTURE_LIMITS);
    ASSERT_TRUE(pic);
    EXPECT_EQ(pic->width, 1200u);
    EXPECT_EQ(pic->height, 1800u);
    // Different text, different picture.
    EXPECT_NE(draw_cloth_cover({ "Another", "", "" }), a);
}

TEST(ClothCover, LightClothHasDarkInk)
{
    auto jpeg = draw_cloth_cover({ "abc", "", "" });
    auto pic = decode_cover_image(jpeg, LARGE_PICTURE_LIMITS);
    ASSERT_TRUE(pic);
    // Middle of the front panel, away from text: near the light cloth.
    const std::uint8_t* p = pic->pixels.data() + (std::size_t(1300) * 1200 + 900) * 3;
    EXPECT_GT(p[0], 140);
    // More red than blue means a warm colour, not a neutral grey.
    EXPECT_GT(p[0], p[2]);
}

} // namespace
