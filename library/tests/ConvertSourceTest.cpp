/*
 * Checks how a source file is picked for a conversion: first the route that a format takes to each
 * target, then the choice among several originals. The choice cases go through one helper that
 * runs the planner's steps in sequence and reduces the outcome to an id, so that a pick and a
 * refusal can both be compared as plain numbers. Ids must therefore not be 0 in these cases.
 */
#include "library/ConvertSource.h"

#include <gtest/gtest.h>

using namespace library;

namespace {

ConversionCandidate file(int64_t id, const char* format, std::optional<bool> reflowable = std::nullopt)
{
    ConversionCandidate c;
    c.id = id;
    c.format = format;
    c.pdf_reflowable = reflowable;
    return c;
}

// The planner's order of rules; 0 for a refusal.
int64_t chosen(std::vector<ConversionCandidate> originals, ConvertTarget target)
{
    if (has_original_in_target_format(originals, target))
        return 0;
    auto kept = keep_convertible_originals(originals, target);
    // Fixed-layout PDFs go only if something else remains, since dropping them from a list of
    // nothing else would turn a possible conversion into a refusal. A fixed PDF 1 with an fb2 2
    // gives 2; the PDF alone gives 1.
    if (has_non_fixed_original(kept))
        kept = drop_fixed_layout_pdfs(kept);
    order_conversion_sources(kept, target);
    auto first = first_usable_original(kept);
    return first ? first->id : 0;
}

} // namespace

TEST(ConvertSource, RouteTable)
{
    struct Row {
        const char* format;
        int epub, kepub, azw3; // route or -1
    };
    // The three numbers follow the order of the target loop below. Format names match in lower
    // case only: "epub" has routes and "EPUB" has none.
    const Row rows[] = { { "epub", -1, 0, 0 }, { "kepub", -1, -1, 1 }, { "fb2", 2, 2, 2 }, { "fbz", 2, 2, 2 }, { "fb2.zip", 2, 2, 2 },
        { "cbz", -1, -1, 3 }, { "pdf", 4, 4, 4 }, { "mobi", -1, -1, -1 }, { "EPUB", -1, -1, -1 } };
    for (const auto& r : rows) {
        int got[3];
        int i = 0;
        for (auto t : { ConvertTarget::epub, ConvertTarget::kepub, ConvertTarget::azw3 }) {
            auto route = conversion_route(t, r.format);
            got[i++] = route ? *route : -1;
        }
        EXPECT_EQ(got[0], r.epub) << r.format;
        EXPECT_EQ(got[1], r.kepub) << r.format;
        EXPECT_EQ(got[2], r.azw3) << r.format;
    }
}

TEST(ConvertSource, Choices)
{
    EXPECT_EQ(chosen({ file(1, "epub") }, ConvertTarget::epub), 0) << "already in the wanted format";
    EXPECT_EQ(chosen({ file(1, "epub") }, ConvertTarget::kepub), 1);
    EXPECT_EQ(chosen({ file(1, "kepub"), file(2, "epub") }, ConvertTarget::azw3), 2);
    EXPECT_EQ(chosen({ file(1, "kepub") }, ConvertTarget::epub), 0);
    EXPECT_EQ(chosen({ file(1, "pdf", false), file(2, "fb2") }, ConvertTarget::epub), 2);
    EXPECT_EQ(chosen({ file(1, "pdf", false) }, ConvertTarget::epub), 1) << "a fixed-layout PDF when nothing else converts";
    EXPECT_EQ(chosen({ file(1, "pdf"), file(2, "pdf", true) }, ConvertTarget::epub), 2);
    auto drm = file(1, "epub");
    drm.drm = true;
    EXPECT_EQ(chosen({ drm, file(2, "fb2") }, ConvertTarget::kepub), 2);
    EXPECT_TRUE(has_original_in_target_format({ file(3, "kepub") }, ConvertTarget::kepub));
    // A protected epub does not count as already being in the target format, so it cannot end the
    // planning early.
    EXPECT_FALSE(has_original_in_target_format({ drm }, ConvertTarget::epub));
    EXPECT_EQ(chosen({ file(1, "cbz") }, ConvertTarget::azw3), 1);
    EXPECT_EQ(chosen({ file(1, "cbz") }, ConvertTarget::kepub), 0);
    // Equal candidates keep their id order.
    std::vector<ConversionCandidate> same = { file(5, "pdf", true), file(4, "pdf", true) };
    order_conversion_sources(same, ConvertTarget::epub);
    EXPECT_EQ(same.front().id, 5);
}
