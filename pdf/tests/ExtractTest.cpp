/*
 * Runs text and figure extraction on small PDFs built in memory and compares pages, runs, figures,
 * images and errors with fixed expectations. Most tests follow one path: compose content stream
 * operators, build the file, extract, compare. The budget test calls the extractor directly,
 * because it expects errors that the shared helper would report as failures. Expected positions
 * are measured from the top of the page, whereas the content streams place things from the bottom.
 */
#include "pdf/Extract.h"

#include <cmath>

#include <gtest/gtest.h>

#include "PdfBuilder.h"
#include "pdf/Codec.h"

namespace pdf {
namespace {

using test::open_pdf;
using test::PdfBuilder;
using test::RichPdf;
using test::show;

// A failed extraction is recorded as a test failure and replaced by an empty result, so value() is
// not taken from an error. Tests must therefore assert the page count before indexing.
TextExtraction extract(const std::string& pdf, const PdfLimits& limits = {})
{
    auto r = pdf_extract_text(open_pdf(pdf), limits, CancelCheck());
    EXPECT_TRUE(r.ok());
    return r.ok() ? std::move(r).value() : TextExtraction {};
}

// Keeps the order of the runs, so comparing the list also checks reading order.
std::vector<std::string> texts(const ExtractedPage& p)
{
    std::vector<std::string> out;
    for (const auto& r : p.runs)
        out.push_back(r.text);
    return out;
}

using Texts = std::vector<std::string>;

// A single Helvetica glyph at x; 'a' is 5.56 points wide at 10 points.
std::string glyph_at(const std::string& ch, double x, double y = 700, double size = 10)
{
    return show(ch, x, y, size);
}

TEST(PdfExtract, PageSizesAndSkippedPages)
{
    RichPdf r;
    // The last list gives each page its own entries on top of the shared 600 x 800 media box. The
    // first page's crop box has no width and is expected to fall back to A4; the second is turned,
    // which swaps its sides.
    const auto out = extract(r.build({ "", "", "", "" }, "", "[0 0 600 800]",
        { "/CropBox [10 10 10 500]", "/Rotate 90", "/MediaBox [0 0 20000000 100]", "" }));
    ASSERT_EQ(out.pages.size(), 3u);
    EXPECT_FLOAT_EQ(out.pages[0].width, 595.2756f);
    EXPECT_FLOAT_EQ(out.pages[0].height, 841.8898f);
    EXPECT_EQ(out.pages[1].width, 800);
    EXPECT_EQ(out.pages[1].height, 600);
    // The index keeps the page's position in the document, so it is 3 although this is the third
    // entry in the result.
    EXPECT_EQ(out.pages[2].index, 3u); // the huge page left a gap
}

TEST(PdfExtract, GlyphsBecomeLinesAndRuns)
{
    struct Case {
        const char* what;
        std::string content;
        Texts want;
    };
    // The "a" at 100 ends at 105.56, so a second glyph at 108.56 leaves a gap of 3 points, at
    // 107.56 a gap of 2 and at 135.56 a gap of 30. In the two-size case "B" starts just 0.44
    // points after "a", so separate runs there come from the size and baseline, not from the
    // distance.
    const Case cases[] = {
        { "3 points apart get a space", glyph_at("a", 100) + glyph_at("b", 108.56), { "a b" } },
        { "2 points apart are joined", glyph_at("a", 100) + glyph_at("b", 107.56), { "ab" } },
        { "30 points apart are separate runs", glyph_at("a", 100) + glyph_at("b", 135.56), { "a", "b" } },
        { "baselines 2 points apart at 10 and 24 points", glyph_at("a", 100, 700, 10) + glyph_at("B", 106, 702, 24), { "B", "a" } },
        { "lines top to bottom", show("Second line", 72, 600) + show("First line", 72, 700), { "First line", "Second line" } },
        { "ligature gives both letters", show("f", 72, 700, 10, "F3"), { "fi" } },
        { "private use is dropped", show("qa", 72, 700, 10, "F3"), { "a" } },
        { "fill then stroke shows once", show("twice", 72, 700, 10, "F1", 2), { "twice" } },
        { "invisible text is extracted", show("hidden", 72, 700, 10, "F1", 3), { "hidden" } },
        { "only spaces give no run", show("    ", 72, 700), {} },
        { "runs of white space collapse", show("a    b", 72, 700), { "a b" } },
    };
    for (const auto& c : cases) {
        // A fresh builder for each case keeps the content of one case out of the next file.
        RichPdf r;
        const auto out = extract(r.build({ c.content }));
        ASSERT_EQ(out.pages.size(), 1u);
        EXPECT_EQ(texts(out.pages[0]), c.want) << c.what;
    }
}

TEST(PdfExtract, RunGeometryAndCounts)
{
    RichPdf r;
    const auto out = extract(r.build({ show("ab qq", 100, 700, 10, "F3") }));
    ASSERT_EQ(out.pages[0].runs.size(), 1u);
    // Refers into `out`, which has to stay alive while the run is used.
    const TextRun& run = out.pages[0].runs[0];
    EXPECT_EQ(run.text, "ab");
    EXPECT_NEAR(run.x0, 100, 0.01);
    EXPECT_NEAR(run.size, 10, 0.01);
    // 800 - 700 turns the baseline into a distance of 100 from the page top. At size 10 the run
    // reaches 8.5 points above it and 2 below, so from 91.5 to 102.
    EXPECT_NEAR(run.top, 800 - 700 - 8.5, 0.01);
    EXPECT_NEAR(run.bottom, 800 - 700 + 2, 0.01);
    EXPECT_EQ(out.kept_chars, 2u);
    // The two "q" glyphs are dropped, "a" and "b" are kept, and the space counts in neither total.
    EXPECT_EQ(out.dropped_chars, 2u);
}

TEST(PdfExtract, ArtifactsAreMarked)
{
    RichPdf r;
    // The footer is marked inside the form's own stream, the header in the page content, so the
    // test covers marks at both levels. The form opens its mark with BMC; the header uses BDC
    // because it carries a property list.
    const int form = r.b.add_stream("/Type /XObject /Subtype /Form /BBox [0 0 600 800] /Resources " + PdfBuilder::ref(r.resources),
        "/Artifact BMC " + show("Footer", 72, 50) + "EMC");
    // The font is referenced by a fixed object number, so this holds while RichPdf keeps F1 as
    // object 1.
    const std::string res_with_form = "<< /Font << /F1 " + std::to_string(1) + " 0 R >> /XObject << /Fm1 " + PdfBuilder::ref(form) + " >> >>";
    const std::string content = "/Artifact <</Type /Pagination>> BDC " + show("Header", 72, 750) + "EMC "
        + "/P <</MCID 0>> BDC " + show("Body", 72, 400) + "EMC /Fm1 Do";
    const auto out = extract(r.build({ content }, "/Resources " + res_with_form));
    ASSERT_EQ(out.pages.size(), 1u);
    ASSERT_EQ(texts(out.pages[0]), (Texts { "Header", "Body", "Footer" }));
    EXPECT_TRUE(out.pages[0].runs[0].artifact);
    // "Body" is tagged as well, but as a paragraph: being marked content is not enough to make an
    // artifact.
    EXPECT_FALSE(out.pages[0].runs[1].artifact);
    EXPECT_TRUE(out.pages[0].runs[2].artifact);
}

// An image fills the unit square, so the matrix stretches it to w x h and moves its lower left
// corner to (x, y). The q and Q pair keeps that matrix from adding to the next drawing.
std::string draw(const char* name, double x, double y, double w, double h)
{
    return "q " + std::to_string(w) + " 0 0 " + std::to_string(h) + " " + std::to_string(x) + " " + std::to_string(y) + " cm /"
        + name + " Do Q\n";
}

TEST(PdfExtract, FiguresAreStoredOnceAndPlaced)
{
    RichPdf r;
    const std::string fig = draw("Im1", 100, 500, 200, 100);
    // On the third page the second drawing covers 600 x 720 of 600 x 800 points, which is the 90 %
    // case; on the last page the picture is 20 points square.
    const auto out = extract(r.build({ fig, fig + draw("Im2", 100, 100, 50, 50), fig + draw("Im1", 0, 0, 600, 720),
        draw("Im1", 0, 0, 20, 20) }));
    ASSERT_EQ(out.pages.size(), 4u);
    ASSERT_EQ(out.images.size(), 1u); // Im2 holds the same pixels
    EXPECT_EQ(out.images[0].media_type, "image/png");
    EXPECT_EQ(out.images[0].extension, "png");
    EXPECT_EQ(out.pages[0].figures.size(), 1u);
    // Storing equal pixels once does not merge placements: both pictures on this page are listed.
    EXPECT_EQ(out.pages[1].figures.size(), 2u);
    EXPECT_EQ(out.pages[2].figures.size(), 1u); // the 90 % picture is no figure
    EXPECT_TRUE(out.pages[3].figures.empty()); // smaller than 24 points
    const FigurePlacement& f = out.pages[0].figures[0];
    EXPECT_NEAR(f.x0, 100, 0.01);
    // The figure spans 500 to 600 from the bottom, which is 200 to 300 from the top of an
    // 800-point page.
    EXPECT_NEAR(f.y0, 200, 0.01);
    EXPECT_NEAR(f.x1, 300, 0.01);
    EXPECT_NEAR(f.y1, 300, 0.01);
}

TEST(PdfExtract, JpegPassesThroughAndSoftMasksGiveAlpha)
{
    std::vector<uint8_t> rgb(48 * 40 * 3);
    for (size_t i = 0; i < rgb.size(); ++i)
        rgb[i] = static_cast<uint8_t>(i * 7);
    const auto jpeg = codec::encode_jpeg_rgb(48, 40, rgb, 80);
    ASSERT_TRUE(jpeg);
    RichPdf r;
    // With DCTDecode the stream holds the JPEG file itself, so the extractor's output can be
    // compared with it byte for byte.
    const int jpg = r.b.add_stream("/Type /XObject /Subtype /Image /Width 48 /Height 40 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode",
        std::string(jpeg->begin(), jpeg->end()));
    // 40 x 40 samples of one byte make 1600 bytes, for the mask as for the picture. The value 0x40
    // is partly transparent, so the alpha cannot be left out as fully opaque.
    const int mask = r.b.add_stream("/Type /XObject /Subtype /Image /Width 40 /Height 40 /ColorSpace /DeviceGray /BitsPerComponent 8",
        std::string(1600, '\x40'));
    const int masked = r.b.add_stream("/Type /XObject /Subtype /Image /Width 40 /Height 40 /ColorSpace /DeviceGray /BitsPerComponent 8 /SMask "
            + PdfBuilder::ref(mask),
        std::string(1600, '\x10'));
    const std::string res = "<< /XObject << /J " + PdfBuilder::ref(jpg) + " /M " + PdfBuilder::ref(masked) + " >> >>";
    const auto out = extract(r.build({ draw("J", 10, 10, 100, 100) + draw("M", 200, 200, 100, 100) }, "/Resources " + res));
    ASSERT_EQ(out.images.size(), 2u);
    EXPECT_EQ(out.images[0].media_type, "image/jpeg");
    // Equality proves the picture was not decoded and encoded again, which would change its bytes.
    EXPECT_EQ(out.images[0].data, *jpeg);
    // In a PNG, byte 25 follows the 8-byte signature, the chunk length and type, width and height
    // (4 bytes each) and the bit depth: 8 + 16 + 1 = 25. The size check has to come before that
    // read.
    ASSERT_GT(out.images[1].data.size(), 26u);
    EXPECT_EQ(out.images[1].data[25], 6); // PNG colour type RGBA
}

TEST(PdfExtract, BudgetsAndCancellation)
{
    RichPdf r;
    const std::string pdf = r.build({ show("abcdef", 72, 700), show("ghijkl", 72, 700) });
    PdfLimits glyphs;
    // Each page has six glyphs, so a limit of 8 is passed only if the count runs on from the first
    // page to the second. The 10-byte text limit works the same way.
    glyphs.max_glyphs = 8;
    EXPECT_EQ(pdf_extract_text(open_pdf(pdf), glyphs, CancelCheck()).error().kind, PdfErrorKind::TooLarge);
    PdfLimits bytes;
    bytes.max_text_bytes = 10;
    EXPECT_EQ(pdf_extract_text(open_pdf(pdf), bytes, CancelCheck()).error().kind, PdfErrorKind::TooLarge);
    PdfLimits exact;
    // Twelve glyphs and twelve bytes are exactly what the file holds: reaching a limit is allowed,
    // going over it is not.
    exact.max_glyphs = 12;
    exact.max_text_bytes = 12;
    EXPECT_TRUE(pdf_extract_text(open_pdf(pdf), exact, CancelCheck()).ok());

    int asked = 0;
    // Lets the first question pass and cancels at the second. The count below then shows that the
    // extractor asks no more after it has been told to stop.
    const CancelCheck second([&] { return ++asked == 2; });
    EXPECT_EQ(pdf_extract_text(open_pdf(pdf), {}, second).error().kind, PdfErrorKind::Cancelled);
    EXPECT_EQ(asked, 2);
}

} // namespace
} // namespace pdf
