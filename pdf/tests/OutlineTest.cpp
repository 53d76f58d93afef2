/*
 * Checks how outline items become a tree of titles and zero-based page indexes. Doc holds a
 * three-page file under construction: chain() links item dictionaries, build() hangs the first one
 * under the catalog, and pdf_read_outline() reads the opened result. The tests cover destination
 * forms, loops, empty items, the bounds on depth and count, and page trees that cannot be
 * resolved.
 */
#include "pdf/Outline.h"

#include <gtest/gtest.h>

#include "PdfBuilder.h"

namespace pdf {
namespace {

using test::PdfBuilder;
using R = PdfBuilder;

PdfDocument open(const std::string& bytes)
{
    PdfOpenResult r = pdf_open_document(test::source_of(bytes), {});
    // Throws std::bad_variant_access when opening failed, so a test that expects a possible
    // refusal must call pdf_open_document() itself.
    return std::move(std::get<PdfDocument>(r));
}

// A three-page document; `items` are outline item dictionaries without
// Parent/Next, chained in order. Page objects are reachable as {P0} {P1} {P2}.
struct Doc {
    PdfBuilder b;
    // Object number of the page tree root. It is reserved before the pages exist, because each
    // page names it as /Parent while it in turn lists the pages in /Kids.
    int tree = 0;
    std::vector<int> pages;

    Doc()
    {
        tree = b.reserve();
        for (int i = 0; i < 3; ++i)
            pages.push_back(b.add("<< /Type /Page /Parent " + R::ref(tree) + " /MediaBox [0 0 100 100] >>"));
        set_tree("/Type /Pages");
    }
    // Replaces the whole root dictionary, so it can be called again before build() to change or
    // remove the type. All three pages must have been added.
    void set_tree(const std::string& type)
    {
        b.set(tree, "<< " + type + " /Kids [" + R::ref(pages[0]) + " " + R::ref(pages[1]) + " " + R::ref(pages[2])
                + "] /Count 3 >>");
    }
    std::string page(int i) const { return R::ref(pages[i]); }
    // Chains items with /Next; returns the first item's number.
    std::vector<int> chain(const std::vector<std::string>& items, bool loop_back = false)
    {
        std::vector<int> nums;
        // All numbers are reserved first because /Next points forward to an item that has no body
        // yet.
        for (size_t i = 0; i < items.size(); ++i)
            nums.push_back(b.reserve());
        for (size_t i = 0; i < items.size(); ++i) {
            std::string next;
            if (i + 1 < items.size())
                next = "/Next " + R::ref(nums[i + 1]);
            else if (loop_back)
                next = "/Next " + R::ref(nums[0]);
            b.set(nums[i], "<< " + items[i] + " " + next + " >>");
        }
        // Holds one number per item in input order; callers pass the first to build() or use it as
        // /First of a parent item.
        return nums;
    }
    std::string build(int first, const std::string& catalog_extra = "")
    {
        // Adds an outline root and a catalog to the builder, so items and pages must be complete
        // by now.
        const int outlines = b.add("<< /Type /Outlines /First " + R::ref(first) + " >>");
        return b.build(b.add_catalog(tree, "/Outlines " + R::ref(outlines) + " " + catalog_extra));
    }
};

TEST(PdfOutline, ResolvesDestinationsOfEveryKind)
{
    Doc d;
    // "both" leads to page 0 here and to page 1 in the name tree below. The expected 0 shows that
    // this dictionary wins for a destination given as a name. "dict" wraps its array in a /D
    // entry, which must be unwrapped.
    const int named_dests = d.b.add("<< /both [" + d.page(0) + " /Fit] /dict << /D [" + d.page(2) + " /Fit] >> >>");
    const int leaf = d.b.add("<< /Names [(both) [" + d.page(1) + " /Fit] (tree) [" + d.page(1) + " /XYZ 0 0 0]] >>");
    // The names sit one level down under /Kids, so the lookup has to descend from the root to a
    // leaf.
    const int names = d.b.add("<< /Dests << /Kids [" + R::ref(leaf) + "] >> >>");
    // A web link, a page given as a number instead of a reference, and an item without destination
    // all keep their title but get no page. The last title also checks that the soft hyphen, outer
    // spaces and line break are cleaned away.
    const auto items = d.chain({
        "/Title (Explicit) /Dest [" + d.page(2) + " /Fit]",
        "/Title (Both) /Dest /both",
        "/Title (Tree) /Dest (tree)",
        "/Title (Dict) /Dest /dict",
        "/Title (Action) /A << /S /GoTo /D [" + d.page(1) + " /Fit] >>",
        "/Title (Link) /A << /S /URI /URI (http://x) >>",
        "/Title (Number) /Dest [0 /Fit]",
        "/Title (  Chapter\xAD 1\n)",
    });
    const auto out = pdf_read_outline(
        open(d.build(items[0], "/Dests " + R::ref(named_dests) + " /Names " + R::ref(names))), {});
    const std::vector<std::pair<std::string, std::optional<uint64_t>>> want = {
        { "Explicit", 2 }, { "Both", 0 }, { "Tree", 1 }, { "Dict", 2 }, { "Action", 1 }, { "Link", std::nullopt },
        { "Number", std::nullopt }, { "Chapter 1", std::nullopt },
    };
    // The loop below indexes out by the size of want, so a wrong length must end the test first.
    ASSERT_EQ(out.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(out[i].title, want[i].first);
        EXPECT_EQ(out[i].page, want[i].second) << want[i].first;
    }
}

TEST(PdfOutline, LoopsEmptyTitlesAndNesting)
{
    Doc d;
    const auto kids = d.chain({ "/Title (Child) /Dest [" + d.page(1) + " /Fit]" });
    // The second item is an empty leaf. The third has no title either, but it stays because it has
    // a child. The true argument links the last item back to the first.
    const auto items = d.chain({ "/Title (First)", "/Title ()", "/First " + R::ref(kids[0]), "/Title (Last)" }, true);
    const auto out = pdf_read_outline(open(d.build(items[0])), {});
    ASSERT_EQ(out.size(), 3u); // the loop back to First ends the chain; the empty leaf is left out
    EXPECT_EQ(out[0].title, "First");
    EXPECT_EQ(out[1].title, "");
    ASSERT_EQ(out[1].children.size(), 1u);
    EXPECT_EQ(out[1].children[0].page, 1u);
    EXPECT_EQ(out[2].title, "Last");
}

TEST(PdfOutline, DepthAndCountBounds)
{
    Doc d;
    // 34 levels, one item each.
    std::vector<int> nums;
    for (int i = 0; i < 34; ++i)
        nums.push_back(d.b.reserve());
    // Each item has the next as its only child; L33 ends the nesting.
    for (int i = 0; i < 34; ++i)
        d.b.set(nums[i], "<< /Title (L" + std::to_string(i) + ") " + (i + 1 < 34 ? "/First " + R::ref(nums[i + 1]) : "") + " >>");
    const auto deep = pdf_read_outline(open(d.build(nums[0])), {});
    int levels = 0;
    // Follows the first child from list to list until one is empty, which counts the levels: 34 go
    // in and 32 come out.
    for (const auto* level = &deep; !level->empty(); level = &level->front().children)
        ++levels;
    EXPECT_EQ(levels, 32);

    Doc wide;
    std::vector<std::string> many;
    for (int i = 0; i < 2001; ++i)
        many.push_back("/Title (T" + std::to_string(i) + ")");
    const auto first = wide.chain(many);
    // With 2001 siblings the read stops at 2000 and keeps those instead of rejecting the outline.
    EXPECT_EQ(pdf_read_outline(open(wide.build(first[0])), {}).size(), 2000u);
}

TEST(PdfOutline, PageNodesWithoutTypeGiveNoPages)
{
    Doc d;
    // Rewrites the page tree root without /Type, while the pages below keep theirs.
    d.set_tree("");
    const auto items = d.chain({ "/Title (A) /Dest [" + d.page(0) + " /Fit]" });
    const auto bytes = d.build(items[0]);
    PdfOpenResult r = pdf_open_document(test::source_of(bytes), {});
    // Either outcome of opening is accepted. If the file opens, the item must keep its title and
    // have no page.
    if (!std::holds_alternative<PdfDocument>(r))
        GTEST_SKIP() << "parser refuses a page tree without types";
    const auto out = pdf_read_outline(std::get<PdfDocument>(r), {});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].page, std::nullopt);
}

TEST(PdfOutline, NoOutlineIsEmpty)
{
    EXPECT_TRUE(pdf_read_outline(open(test::simple_pdf()), {}).empty());
}

} // namespace
} // namespace pdf
