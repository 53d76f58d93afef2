// Damaged and hostile files go through every step without taking the
// program down; each step answers with a value.
#include <random>

#include <gtest/gtest.h>

#include "PdfBuilder.h"
#include "pdf/Cover.h"
#include "pdf/Extract.h"
#include "pdf/Metadata.h"
#include "pdf/Outline.h"
#include "pdf/Probe.h"

namespace pdf {
namespace {

using test::PdfBuilder;
using test::RichPdf;
using test::show;

// Puts page text, a form, an image, an inline image and an annotation appearance into one file, so
// that damage at different places reaches different readers.
std::string rich_fixture()
{
    RichPdf r;
    const int form = r.b.add_stream("/Type /XObject /Subtype /Form /BBox [0 0 600 800] /Resources " + PdfBuilder::ref(r.resources),
        "/Artifact BMC " + show("Footer", 72, 50) + "EMC /Im1 Do");
    const int ap = r.b.add_stream("/Type /XObject /Subtype /Form /BBox [0 0 10 10]", show("note", 0, 0));
    // The font and the image are referenced by fixed object numbers, so these have to follow the
    // order in which RichPdf adds its objects.
    const std::string res = "<< /Font << /F1 1 0 R >> /XObject << /Fm1 " + PdfBuilder::ref(form) + " /Im1 6 0 R >> >>";
    // The inline image declares 40 x 40 samples of 8 bits, exactly the 1600 bytes supplied, so EI
    // is found where the data ends.
    const std::string content = show("Chapter one", 72, 700, 18) + "q 200 0 0 100 100 300 cm /Im1 Do Q /Fm1 Do "
        + "BI /W 40 /H 40 /CS /G /BPC 8 ID " + std::string(1600, 'z') + " EI";
    return r.build({ content, content }, "/Resources " + res + " /Annots [<< /Subtype /Text /Rect [0 0 50 50] /AP << /N "
        + PdfBuilder::ref(ap) + " >> >>]");
}

// Results are discarded because returning at all is the success being tested. A file refused at
// opening ends here, which is an accepted answer.
void run_everything(const std::string& bytes)
{
    PdfOpenResult r = pdf_open_document(test::source_of(bytes), {});
    // Points into r, so r must outlive each use of doc.
    auto* doc = std::get_if<PdfDocument>(&r);
    if (!doc)
        return;
    (void)pdf_read_metadata(*doc);
    (void)pdf_read_outline(*doc, {});
    (void)pdf_probe_pages(*doc, 10000, 20000000);
    (void)pdf_extract_text(*doc, {}, CancelCheck());
    (void)pdf_render_page(*doc, 25000000, 200);
}

TEST(PdfHostile, TruncatedAndCorruptedFilesAreSurvived)
{
    const std::string good = rich_fixture();
    // The undamaged file goes first: a crash here is not caused by the damage added below.
    run_everything(good);
    // The first cut is at 0, so an empty file is covered too.
    for (size_t cut = 0; cut < good.size(); cut += 97)
        run_everything(good.substr(0, cut));
    // A fixed seed makes each run damage the same bytes, so a failing round can be repeated.
    std::mt19937 rng(1234);
    for (int round = 0; round < 300; ++round) {
        std::string bad = good;
        const int flips = 1 + int(rng() % 8);
        // Writes one to eight random bytes. Positions may repeat, so that number is an upper bound
        // on the changes.
        for (int i = 0; i < flips; ++i)
            bad[rng() % bad.size()] = static_cast<char>(rng());
        run_everything(bad);
    }
}

TEST(PdfHostile, SelfReferencingStructuresEnd)
{
    PdfBuilder b;
    // Numbers are reserved before the objects are written, since the form and the page tree each
    // have to name themselves.
    const int tree = b.reserve();
    const int form = b.reserve();
    b.set(form, PdfBuilder::stream("/Type /XObject /Subtype /Form /BBox [0 0 10 10] /Resources << /XObject << /X "
                                       + PdfBuilder::ref(form) + " >> >>",
        "/X Do"));
    const int page = b.add("<< /Type /Page /Parent " + PdfBuilder::ref(tree) + " /MediaBox [0 0 100 100] /Resources << /XObject << /X "
        + PdfBuilder::ref(form) + " >> >> /Contents " + PdfBuilder::ref(b.add_stream("", "/X Do")) + " >>");
    // The page tree lists itself among its kids.
    b.set(tree, "<< /Type /Pages /Kids [" + PdfBuilder::ref(page) + " " + PdfBuilder::ref(tree) + "] /Count 2 >>");
    const int outline = b.reserve();
    const int item = b.add("<< /Title (Loop) /Parent " + PdfBuilder::ref(outline) + " /First 0 R /Next 0 R >>");
    b.set(outline, "<< /First " + PdfBuilder::ref(item) + " >>");
    // There is no expectation to check: a reader that followed a loop without end would show up as
    // a hang or a stack overflow.
    run_everything(b.build(b.add_catalog(tree, "/Outlines " + PdfBuilder::ref(outline))));
}

} // namespace
} // namespace pdf
