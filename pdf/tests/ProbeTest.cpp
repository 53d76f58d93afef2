/*
 * Checks how a document is classed by the text its pages draw: none, readable, garbled or hidden.
 * RichPdf supplies fonts and a picture, show() and picture() write page content, and probe()
 * builds, opens and classifies it in one step. The cases sit on both sides of the decision limits,
 * so a changed threshold shows up as a wrong class.
 */
#include "pdf/Probe.h"

#include <cmath>

#include <gtest/gtest.h>

#include "PdfBuilder.h"

namespace pdf {
namespace {

using test::open_pdf;
using test::RichPdf;
using test::show;

PdfProbeClass probe(const std::vector<std::string>& pages)
{
    // A new builder for each call keeps the pages of one case out of the next.
    RichPdf r;
    return pdf_probe_pages(open_pdf(r.build(pages)), 10000, 20000000);
}

// A picture covering `share` of the 600 x 800 page.
std::string picture(double share)
{
    // Both sides shrink by the square root so that the area has the wanted share: 0.8 gives about
    // 537 x 716, or 384000 of 480000 square points.
    const double w = 600 * std::sqrt(share), h = 800 * std::sqrt(share);
    // The q and Q pair confines the scaling to the picture; without it, text appended after it
    // would be enlarged too.
    return "q " + std::to_string(w) + " 0 0 " + std::to_string(h) + " 0 0 cm /Im1 Do Q\n";
}

TEST(PdfProbe, Sample)
{
    // Five pages are spread evenly with both ends included: steps of 99/4 rounded down give 0, 24,
    // 49, 74 and 99. Shorter documents are sampled whole.
    EXPECT_EQ(probe_sample(100), (std::vector<uint64_t> { 0, 24, 49, 74, 99 }));
    EXPECT_EQ(probe_sample(3), (std::vector<uint64_t> { 0, 1, 2 }));
    EXPECT_TRUE(probe_sample(0).empty());
}

TEST(PdfProbe, Classes)
{
    const std::string letters100 = show(std::string(100, 'a'), 10, 700, 4);
    struct Case {
        const char* what;
        std::vector<std::string> pages;
        PdfProbeClass want;
    };
    const std::string page_number = show(std::string(50, 'x'), 10, 20, 4);
    // Text mode 3 draws nothing visible, like the recognised text laid over a scan.
    const std::string hidden_layer = show(std::string(300, 'h'), 10, 400, 2, "F1", 3);
    // 40 of 140 glyphs is about 29 percent and counts as garbled, while 30 of 130, about 23
    // percent, does not. Visible page numbers on a scan outweigh the large picture and give Text.
    const Case cases[] = {
        { "nine letters", { show("abc def ghi", 72, 700) }, PdfProbeClass::NoText },
        { "nine letters in fill-then-stroke mode count once", { show("abcdefghi", 72, 700, 10, "F1", 2) }, PdfProbeClass::NoText },
        { "plain text", { letters100 }, PdfProbeClass::Text },
        { "40 private-use glyphs of 140", { letters100 + show(std::string(40, 'q'), 10, 600, 4, "F2") }, PdfProbeClass::Garbled },
        { "30 private-use glyphs of 130", { letters100 + show(std::string(30, 'q'), 10, 600, 4, "F2") }, PdfProbeClass::Text },
        { "invisible text only", { show(std::string(20, 'z'), 72, 700, 10, "F1", 3) }, PdfProbeClass::HiddenText },
        { "scans with a text layer", std::vector<std::string>(5, picture(0.8) + hidden_layer), PdfProbeClass::HiddenText },
        { "scans without a text layer", std::vector<std::string>(5, picture(0.8)), PdfProbeClass::NoText },
        { "scans with page numbers", std::vector<std::string>(5, picture(0.9) + page_number), PdfProbeClass::Text },
        { "empty pages", { "", "" }, PdfProbeClass::NoText },
    };
    for (const auto& c : cases)
        EXPECT_EQ(probe(c.pages), c.want) << c.what;
}

TEST(PdfProbe, LimitsAndAnnotations)
{
    RichPdf r;
    const auto doc = open_pdf(r.build({ show(std::string(100, 'a'), 10, 700, 4) }));
    // The same page is Text under the limits used by probe(), so the result here comes from the
    // zero alone.
    EXPECT_EQ(pdf_probe_pages(doc, 0, 20000000), PdfProbeClass::NoText);
    EXPECT_EQ(pdf_probe_pages(doc, 10000, 5), PdfProbeClass::NoText); // glyphs past the limit are ignored

    // Text that only an annotation appearance draws is counted; a hidden annotation is not.
    RichPdf a;
    const int ap = a.b.add_stream("/Type /XObject /Subtype /Form /BBox [0 0 100 20] /Resources " + test::PdfBuilder::ref(a.resources),
        show(std::string(30, 'n'), 0, 5, 3));
    // The outer dictionary is left open and is closed where the string is used.
    const std::string annot = "<< /Type /Annot /Subtype /FreeText /Rect [100 100 200 120] /AP << /N " + test::PdfBuilder::ref(ap) + " >>";
    // The page content is empty, so the 30 letters can come only from the annotation.
    EXPECT_EQ(pdf_probe_pages(open_pdf(a.build({ "" }, "/Annots [" + annot + " >>]")), 10000, 20000000), PdfProbeClass::Text);
    RichPdf h;
    const int ap2 = h.b.add_stream("/Type /XObject /Subtype /Form /BBox [0 0 100 20] /Resources " + test::PdfBuilder::ref(h.resources),
        show(std::string(30, 'n'), 0, 5, 3));
    // Value 2 in /F sets the Hidden flag; otherwise this annotation matches the one above.
    const std::string hidden = "<< /Type /Annot /Subtype /FreeText /F 2 /Rect [100 100 200 120] /AP << /N " + test::PdfBuilder::ref(ap2) + " >> >>";
    EXPECT_EQ(pdf_probe_pages(open_pdf(h.build({ "" }, "/Annots [" + hidden + "]")), 10000, 20000000), PdfProbeClass::NoText);
}

} // namespace
} // namespace pdf
