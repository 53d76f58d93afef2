/*
 * Checks the text drawing stack from the bottom up: the embedded fonts, rectangle blending, the
 * segment rasterizer, measuring, wrapping and finally a drawn line. Widths in the wrapping tests
 * come from measure_text on the same face, so they hold without fixed pixel numbers. Drawing tests
 * read single pixels back from a small canvas that starts out black.
 */
#include "meta/Fonts.h"
#include "meta/TextDraw.h"

#include <gtest/gtest.h>

using namespace meta;

namespace {

// Both axes are pinned so that measured widths do not depend on the font's defaults. Each call
// opens a new face, so a test that changes the weight leaves the others alone.
std::unique_ptr<FontFace> regular()
{
    auto face = FontFace::open(literata_regular());
    face->set_variation("wght", 400);
    face->set_variation("opsz", 24);
    return face;
}

const Rgb kInk { 200, 100, 50 };

// Pixels are three bytes each, row after row without padding, so pixel (x, y) starts at (y * width
// + x) * 3.
std::vector<std::uint8_t> px(const CoverCanvas& c, std::uint32_t x, std::uint32_t y)
{
    const std::uint8_t* p = c.pixels.data() + (std::size_t(y) * c.width + x) * 3;
    return { p[0], p[1], p[2] };
}

TEST(Fonts, EmbeddedAndParsed)
{
    EXPECT_EQ(literata_regular().size(), 955132u);
    EXPECT_EQ(literata_italic().size(), 902728u);
    auto face = regular();
    ASSERT_TRUE(face);
    EXPECT_EQ(face->units_per_em(), 1000.0f);
    // Glyph 0 stands for a character the font lacks, so the Cyrillic letter must be found and the
    // Chinese one must not.
    EXPECT_NE(face->glyph_for(U'Ж'), 0u);
    EXPECT_EQ(face->glyph_for(U'中'), 0u);
    // Heavier weight, wider letters.
    float normal = face->advance(face->glyph_for(U'm'));
    // This changes the face in place, which is why the normal width is measured first.
    face->set_variation("wght", 900);
    EXPECT_GT(face->advance(face->glyph_for(U'm')), normal);
    EXPECT_FALSE(FontFace::open(std::span<const std::uint8_t>()));
}

TEST(FillRectBlend, ClipsAndClampsOpacity)
{
    CoverCanvas c(4, 3);
    // Columns and rows -2 to 0 are covered, and opacity 2 acts as 1, so the one visible pixel
    // takes the full ink colour.
    fill_rect_blend(c, -2, -2, 3, 3, kInk, 2.0f); // only (0,0)
    EXPECT_EQ(px(c, 0, 0), (std::vector<std::uint8_t> { 200, 100, 50 }));
    EXPECT_EQ(px(c, 1, 0), (std::vector<std::uint8_t> { 0, 0, 0 }));
    fill_rect_blend(c, 4, 0, 5, 5, kInk, 1.0f); // starts past the edge
    // A negative opacity acts as 0 and leaves the pixels black.
    fill_rect_blend(c, 1, 1, 2, 1, kInk, -1.0f);
    EXPECT_EQ(px(c, 1, 1), (std::vector<std::uint8_t> { 0, 0, 0 }));
    fill_rect_blend(c, 1, 1, 2, 1, { 255, 255, 255 }, 0.5f);
    EXPECT_EQ(px(c, 2, 1), (std::vector<std::uint8_t> { 128, 128, 128 })); // 127.5 rounds up
}

TEST(Rasterizer, CoverageWindingAndLeftEdge)
{
    // Only the two upright sides are listed, since horizontal edges add nothing to the winding.
    // Swapping the ends of both sides reverses the contour.
    auto square = [](float x0, float y0, float x1, float y1, bool clockwise) {
        std::vector<LineSegment> s = { { x0, y0, x0, y1 }, { x1, y1, x1, y0 } };
        if (!clockwise)
            s = { { x0, y1, x0, y0 }, { x1, y0, x1, y1 } };
        return s;
    };
    CoverCanvas c(10, 10);
    rasterize_segments(c, square(2, 2, 6, 6, true), { 255, 255, 255 }, 1.0f);
    EXPECT_EQ(px(c, 3, 3)[0], 255);
    EXPECT_EQ(px(c, 1, 3)[0], 0);
    EXPECT_EQ(px(c, 6, 3)[0], 0);

    // Half a pixel covered: half the colour.
    CoverCanvas half(4, 4);
    rasterize_segments(half, square(1, 1, 1.5f, 3, true), { 255, 255, 255 }, 1.0f);
    EXPECT_EQ(px(half, 1, 1)[0], 128);

    // An inner contour running the other way leaves a hole.
    CoverCanvas ring(10, 10);
    // At (5,5) the outer winding and the reversed inner one cancel to 0, while (2,5) lies inside
    // the outer square alone.
    auto outer = square(1, 1, 9, 9, true), inner = square(3, 3, 7, 7, false);
    outer.insert(outer.end(), inner.begin(), inner.end());
    rasterize_segments(ring, outer, { 255, 255, 255 }, 1.0f);
    EXPECT_EQ(px(ring, 2, 5)[0], 255);
    EXPECT_EQ(px(ring, 5, 5)[0], 0);

    // A shape cut by the left edge still fills up to it.
    CoverCanvas edge(6, 6);
    rasterize_segments(edge, square(-3, 1, 2, 4, true), { 255, 255, 255 }, 1.0f);
    EXPECT_EQ(px(edge, 0, 2)[0], 255);
    EXPECT_EQ(px(edge, 1, 2)[0], 255);
    EXPECT_EQ(px(edge, 2, 2)[0], 0);
}

TEST(MeasureText, TrackingBetweenCharacters)
{
    auto face = regular();
    EXPECT_EQ(measure_text(*face, "", 50, 3), 0.0f);
    float one = measure_text(*face, "a", 50, 0);
    EXPECT_EQ(measure_text(*face, "a", 50, 7), one);
    // Tracking goes between characters, not after the last: two letters get one gap of 7, a single
    // letter gets none.
    EXPECT_FLOAT_EQ(measure_text(*face, "aa", 50, 7), 2 * one + 7);
}

TEST(WrapTextLines, Cases)
{
    auto face = regular();
    const float size = 40;
    auto w = [&](std::string_view t) { return measure_text(*face, t, size, 0); };
    EXPECT_TRUE(wrap_text_lines(*face, "", size, 0, 500, 5).empty());
    EXPECT_TRUE(wrap_text_lines(*face, " \t\n ", size, 0, 500, 5).empty());
    EXPECT_EQ(wrap_text_lines(*face, "  the   sea \n", size, 0, 500, 5), std::vector<std::string>({ "the sea" }));

    // Two lines at most: the rest goes whole onto the second line.
    float fits = w("Harbour") + 1;
    EXPECT_EQ(wrap_text_lines(*face, "Harbour lights at dusk", size, 0, fits * 10, 2),
        std::vector<std::string>({ "Harbour lights at dusk" }));
    auto two = wrap_text_lines(*face, "Harbour of lights", size, 0, fits, 2);
    EXPECT_EQ(two, std::vector<std::string>({ "Harbour", "of lights" })) << "fits unshortened, no ellipsis";
    auto cut = wrap_text_lines(*face, "Harbour lights at dusk and dawn", size, 0, fits, 2);
    ASSERT_EQ(cut.size(), 2u);
    EXPECT_TRUE(cut[1].ends_with("\u2026"));
    // The ellipsis takes three bytes in UTF-8, so this strips it and checks the text before it
    // against the width.
    EXPECT_LE(w(cut[1].substr(0, cut[1].size() - 3)), fits);

    // A lone over-wide word loses letters until it fits with the ellipsis.
    auto wide = wrap_text_lines(*face, "Supercalifragilistic", size, 0, w("Super"), 5);
    ASSERT_EQ(wide.size(), 1u);
    EXPECT_TRUE(wide[0].ends_with("\u2026"));
    EXPECT_LE(w(wide[0]), w("Super"));
    // With room for one x the punctuation stays inside the word. In the next case the cut falls
    // right after ",_-", and those marks are removed before the ellipsis is added.
    auto punct = wrap_text_lines(*face, "abc,_-xxxxxxxxxxxxxxxxxxxxxxxx", size, 0, w("abc,_-x\u2026"), 5);
    EXPECT_EQ(punct, std::vector<std::string>({ "abc,_-x\u2026" }));
    auto strip = wrap_text_lines(*face, "abc,_-xxxxxxxxxxxxxxxxxxxxxxxx", size, 0, w("abc,_-\u2026"), 5);
    EXPECT_EQ(strip, std::vector<std::string>({ "abc\u2026" }));
    // The remainder keeps a low line before its ellipsis.
    auto rem = wrap_text_lines(*face, "Harbour ab_, xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx", size, 0, fits, 2);
    ASSERT_EQ(rem.size(), 2u);
    EXPECT_FALSE(rem[1].ends_with(",\u2026"));
}

TEST(DrawTextLine, DrawsCentredAndRepeatably)
{
    auto face = regular();
    CoverCanvas a(300, 120), b(300, 120);
    draw_text_line(a, *face, "Wave", 60, 2, 150, 80, { 255, 255, 255 }, 1.0f);
    draw_text_line(b, *face, "Wave", 60, 2, 150, 80, { 255, 255, 255 }, 1.0f);
    EXPECT_EQ(a.pixels, b.pixels);
    std::uint32_t lit = 0, left_half = 0;
    for (std::uint32_t y = 0; y < a.height; ++y)
        for (std::uint32_t x = 0; x < a.width; ++x)
            if (px(a, x, y)[0] > 128) {
                ++lit;
                left_half += x < 150;
            }
    EXPECT_GT(lit, 500u);
    // The text is centred on x = 150, so about half of the lit pixels lie left of it. The
    // tolerance allows for W being heavier than the letters after it.
    EXPECT_NEAR(double(left_half) / lit, 0.5, 0.15);
    // Nothing below the descender or above the ascender region.
    for (std::uint32_t x = 0; x < a.width; ++x)
        EXPECT_EQ(px(a, x, 119)[0], 0);
}

} // namespace
