/*
 * Checks the size chosen for a cover picture and the JPEG rendered from a document's first page.
 * The size cases call the calculation directly with page boxes, rotation, pixel budget and box
 * width. The rendering cases build a PDF in memory, render it, decode the JPEG again with libjpeg
 * and look at single pixels, so they cover the whole path from page content to encoded picture.
 */
#include "pdf/Cover.h"

#include <cmath>
#include <cstdio>

#include <jpeglib.h>

#include <gtest/gtest.h>

#include "PdfBuilder.h"
#include "pdf/Codec.h"

namespace pdf {
namespace {

using test::open_pdf;
using test::RichPdf;

// Rows lie top to bottom without padding, with `components` bytes for each pixel.
struct Decoded {
    uint32_t w = 0, h = 0;
    int components = 0;
    std::vector<uint8_t> rgb;
};

Decoded decode_jpeg(const std::vector<uint8_t>& bytes)
{
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr err;
    // The error manager has to be in place before the decompressor is created, because creating it
    // can already report errors.
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, bytes.data(), bytes.size());
    jpeg_read_header(&cinfo, TRUE);
    jpeg_start_decompress(&cinfo);
    // libjpeg fills in the output dimensions when decompression starts, so they are read after
    // that call.
    Decoded d { cinfo.output_width, cinfo.output_height, cinfo.output_components, {} };
    d.rgb.resize(size_t(d.w) * d.h * d.components);
    while (cinfo.output_scanline < cinfo.output_height) {
        // Each read advances output_scanline, which both moves the target row and ends the loop.
        JSAMPROW row = d.rgb.data() + size_t(cinfo.output_scanline) * d.w * d.components;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return d;
}

TEST(PdfCover, PictureSizes)
{
    struct Case {
        const char* what;
        std::array<double, 8> boxes; // media, then crop
        int rotate;
        uint32_t box;
        uint32_t w, h;
    };
    // The expected sizes follow the smallest of box / width, 3.0 and twice the box / height,
    // rounded. A4 gives 600 / 595.2756, so its height becomes 848.6, rounded to 849; the 600 x
    // 5000 page is held by 1200 / 5000 = 0.24 and becomes 144 x 1200.
    const Case cases[] = {
        { "portrait A4", { 0, 0, 595.2756, 841.8898, 0, 0, 595.2756, 841.8898 }, 0, 600, 600, 849 },
        { "boxes do not overlap: A4", { 0, 0, 100, 100, 200, 200, 300, 300 }, 0, 600, 600, 849 },
        { "landscape turned a quarter", { 0, 0, 842, 595, 0, 0, 842, 595 }, 90, 600, 600, 849 },
        { "small page limited by 3.0", { 0, 0, 100, 100, 0, 0, 100, 100 }, 0, 600, 300, 300 },
        { "very long page", { 0, 0, 600, 5000, 0, 0, 600, 5000 }, 0, 600, 144, 1200 },
        { "box of 10 behaves like 64", { 0, 0, 100, 100, 0, 0, 100, 100 }, 0, 10, 64, 64 },
        { "crop box inside the media box", { 0, 0, 1000, 1000, 100, 100, 400, 700 }, 0, 600, 600, 1200 },
    };
    for (const auto& c : cases) {
        const auto& b = c.boxes;
        const auto size = cover_size(b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], c.rotate, 25000000, c.box);
        ASSERT_TRUE(size) << c.what;
        EXPECT_EQ(size->width, c.w) << c.what;
        EXPECT_EQ(size->height, c.h) << c.what;
    }
    EXPECT_FALSE(cover_size(0, 0, 100, 100, 0, 0, 100, 100, 0, 299 * 300, 600)); // over the pixel budget
    // The picture is 300 x 300, so a budget of exactly 90000 pixels is enough, while 89700 above
    // is refused.
    EXPECT_TRUE(cover_size(0, 0, 100, 100, 0, 0, 100, 100, 0, 300 * 300, 600));
    EXPECT_FALSE(cover_size(0, 0, 1, 100, 0, 0, 1, 100, 0, 25000000, 600)); // not wider than one point
    // A right edge that is not a number leaves no width: sized as A4.
    const auto nan_edge = cover_size(0, 0, NAN, 100, 0, 0, NAN, 100, 0, 25000000, 600);
    ASSERT_TRUE(nan_edge);
    EXPECT_EQ(nan_edge->height, 849u);
}

TEST(PdfCover, RendersTheFirstPageOnWhite)
{
    RichPdf r;
    // The left half of the first page is black; the second page is all black.
    const auto jpeg = pdf_render_page(open_pdf(r.build({ "0 g 0 0 300 800 re f", "0 g 0 0 600 800 re f" })), 25000000, 600);
    ASSERT_TRUE(jpeg);
    const Decoded d = decode_jpeg(*jpeg);
    EXPECT_EQ(d.w, 600u);
    EXPECT_EQ(d.h, 800u);
    EXPECT_EQ(d.components, 3);
    // Reads the red channel alone, which is enough to tell black from white.
    auto at = [&](uint32_t x, uint32_t y) { return d.rgb[(size_t(y) * d.w + x) * 3]; };
    // One point in each half, with margins for JPEG loss. Rendering the second page by mistake
    // would make the right-hand point dark as well.
    EXPECT_LT(at(100, 400), 20);
    EXPECT_GT(at(500, 400), 235);
    // FF D8 is the marker that opens a JPEG stream.
    EXPECT_EQ((*jpeg)[0], 0xFF);
    EXPECT_EQ((*jpeg)[1], 0xD8);
}

TEST(PdfCover, RotatedPageAndTinyBudget)
{
    RichPdf r;
    const auto doc = open_pdf(r.build({ "0 g 0 0 600 400 re f" }, "/Rotate 90"));
    const auto jpeg = pdf_render_page(doc, 25000000, 600);
    ASSERT_TRUE(jpeg);
    const Decoded d = decode_jpeg(*jpeg);
    EXPECT_EQ(d.w, 600u); // 800 x 600 points after the turn
    // 600 pixels for 800 points is a scale of 0.75, and 600 points x 0.75 = 450.
    EXPECT_EQ(d.h, 450u);
    // The black lower half of the unturned page becomes one side of the picture.
    size_t dark = 0;
    for (uint32_t x = 0; x < d.w; ++x)
        dark += d.rgb[(size_t(225) * d.w + x) * 3] < 40;
    // Row 225 is the middle of the picture. The black area covers 400 of the 800 points along it,
    // so half the row is dark whichever side it lands on.
    EXPECT_NEAR(double(dark) / d.w, 0.5, 0.05);
    // The picture needs 600 x 450 = 270000 pixels, far over a budget of 1000.
    EXPECT_FALSE(pdf_render_page(doc, 1000, 600));
}

} // namespace
} // namespace pdf
