/*
 * Checks the order that users give books by hand, kept as a floating-point position per book. The
 * fixture makes five books; the tests place them, call move_books and compare the positions or the
 * resulting list. Its third argument is the anchor the books go before, its fourth the anchor they
 * go after, and either may be absent. Moved books take whole steps of 1024 where there is room,
 * share a smaller gap evenly, and a gap too tight to split causes a renumbering first. Comic
 * reading direction and collection lists are covered as well.
 */
#include "library/HandOrder.h"

#include <gtest/gtest.h>

#include "ReadingFixture.h"
#include "library/Names.h"

using namespace library;
using namespace library::test;

namespace {

// A new object is built for each test, so positions do not carry over. The folder is declared
// before the handle, so it exists when the library opens and outlives it.
class HandOrderTest : public ::testing::Test {
protected:
    TempDir dir;
    LibraryHandle h = new_library(dir / "lib");
    std::vector<int64_t> books;

    HandOrderTest()
    {
        for (const char* t : { "A", "B", "C", "D", "E" })
            books.push_back(insert_book(h.writer, t));
    }
    // Writes the position directly, without move_books, so a test can set up gaps and ties of its
    // own choice.
    void place(int64_t id, std::optional<double> p) { must(sql::execute(h.writer, "UPDATE books SET sort_pos = ?1 WHERE id = ?2", p, id)); }
    // Only for books that have a position; the value is taken without a check.
    double pos(int64_t id) { return *sort_pos_or_none(h.writer, id); }
    std::vector<double> positions(std::initializer_list<int64_t> ids)
    {
        std::vector<double> out;
        for (int64_t id : ids)
            out.push_back(pos(id));
        return out;
    }
};

} // namespace

TEST(HandOrderPositions, Lists)
{
    // Both lists ascend in steps of 1024. Going before 5120, the last value is one step below the
    // anchor: 3072, then 4096.
    EXPECT_EQ(positions_after(5120.0, 2), (std::vector<double> { 6144.0, 7168.0 }));
    EXPECT_EQ(positions_before(5120.0, 2), (std::vector<double> { 3072.0, 4096.0 }));
    // The first argument is the lower end and the second the step, so the first position is 1024 +
    // 256 = 1280.
    EXPECT_EQ(positions_between(1024.0, 256.0, 3), (std::vector<double> { 1280.0, 1536.0, 1792.0 }));
    EXPECT_EQ(extension_for_format("KEPUB"), "kepub.epub");
    EXPECT_EQ(extension_for_format("epub"), "epub");
    EXPECT_EQ(extension_for_format("fb2.zip"), "fb2.zip");
}

TEST_F(HandOrderTest, MovingBetweenNeighbours)
{
    auto [a, b, c, d, e] = std::tuple(books[0], books[1], books[2], books[3], books[4]);
    place(a, 1024.0);
    place(b, 2048.0);
    // The repeated c counts once and the anchor a is left out, so three books share the gap: 1024
    // / 4 gives steps of 256.
    must(move_books(h, { c, d, c, a, e }, b, a));
    EXPECT_EQ(positions({ c, d, e }), (std::vector<double> { 1280.0, 1536.0, 1792.0 }));
    EXPECT_EQ(pos(a), 1024.0); // an anchor among the moved is not moved

    place(a, 5120.0);
    must(move_books(h, { c, d }, std::nullopt, a));
    EXPECT_EQ(positions({ c, d }), (std::vector<double> { 6144.0, 7168.0 }));
    must(move_books(h, { c, d }, a, std::nullopt));
    EXPECT_EQ(positions({ c, d }), (std::vector<double> { 3072.0, 4096.0 }));
}

TEST_F(HandOrderTest, TightGapsRenumberFirst)
{
    auto [a, b, c, d, e] = std::tuple(books[0], books[1], books[2], books[3], books[4]);
    place(a, 1.0);
    // Three books would have to share a gap of 0.000003, too little to split, so the list is
    // renumbered before the move.
    place(b, 1.000003);
    place(c, 500.0);
    place(d, 600.0);
    place(e, 700.0);
    must(move_books(h, { c, d, e }, b, a));
    // a and b became 1024 and 2048 before the three went between them.
    EXPECT_EQ(pos(a), 1024.0);
    EXPECT_EQ(pos(b), 2048.0);
    EXPECT_EQ(positions({ c, d, e }), (std::vector<double> { 1280.0, 1536.0, 1792.0 }));
}

TEST_F(HandOrderTest, AfterPastBefore)
{
    auto [a, b, c, d, e] = std::tuple(books[0], books[1], books[2], books[3], books[4]);
    for (int i = 0; i < 5; ++i)
        place(books[i], 1024.0 * (i + 1));
    // after = d (4096), before = b (2048): renumbering keeps that order, so c
    // goes right after d, and before e, which one step after d would reach.
    must(move_books(h, { c }, b, d));
    // Half of the room between d at 4096 and e at 5120.
    EXPECT_EQ(pos(c), pos(d) + 512.0);
    EXPECT_LT(pos(c), pos(e));
    (void)a;
    // Nothing to do without anchors or books.
    must(move_books(h, { c }, std::nullopt, std::nullopt));
    // A book cannot be its own anchor, so nothing is left to move. In the next call neither anchor
    // exists.
    must(move_books(h, { b }, b, std::nullopt));
    must(move_books(h, { c }, 999, 998));
}

TEST_F(HandOrderTest, ComicDirection)
{
    // The last book stays an ordinary one, so that a mixed request can be refused below.
    must(sql::execute(h.writer, "UPDATE books SET kind = 'comic' WHERE id <> ?1", books[4]));
    const int64_t rev = must(book_revision(h.writer, books[0]));
    // The repeated id is handled once: one entry per book, in order of first appearance, with the
    // revision raised by 1.
    auto out = must(set_comic_rtl(h, { books[0], books[0], books[1], books[0] }, true));
    EXPECT_EQ(out, (std::vector<std::pair<int64_t, int64_t>> { { books[0], rev + 1 }, { books[1], rev + 1 } }));
    // The same direction again still counts as a change.
    EXPECT_EQ(must(set_comic_rtl(h, { books[0] }, true))[0].second, rev + 2);
    auto mixed = set_comic_rtl(h, { books[2], books[4] }, false);
    ASSERT_FALSE(mixed);
    EXPECT_EQ(mixed.error().message, "not a comic");
    // books[2] is a comic and comes first in the list, yet its revision has not moved: one refused
    // book cancels the whole call.
    EXPECT_EQ(must(book_revision(h.writer, books[2])), rev);
    EXPECT_EQ(set_comic_rtl(h, { 999 }, true).error().kind, ErrorKind::book_not_found);
    // The same id throughout, so the limit applies to the list as passed, before repeats are
    // dropped.
    std::vector<int64_t> many(MAX_BOOK_IDS + 1, books[0]);
    EXPECT_EQ(set_comic_rtl(h, many, true).error().message, "too many books");
    EXPECT_TRUE(must(set_comic_rtl(h, {}, true)).empty());
}

TEST_F(HandOrderTest, CollectionMembers)
{
    must(h.writer.exec("INSERT INTO collections(id, uid, name, kind, created_at) VALUES (2, 'u2', 'Later', 'manual', 'T'),"
                       " (1, 'u1', 'First', 'smart', 'T')"));
    // The members are inserted as D, then B, but listed as B, then D. The collection without
    // members is listed too, with an empty list.
    must(sql::execute(h.writer, "INSERT INTO collection_zerez(collection_id, book_id) VALUES (2, ?1), (2, ?2)", books[3], books[1]));
    auto list = must(list_collection_members(h));
    EXPECT_EQ(list, (std::vector<CollectionMembers> { { "First", {} }, { "Later", { books[1], books[3] } } }));
}

// Fixed steps from a lone anchor would land among the books already beside
// it; the moved books must end up right next to the anchor instead.
TEST_F(HandOrderTest, LoneAnchorKeepsItsNeighbours)
{
    auto [a, b, c, d, e] = std::tuple(books[0], books[1], books[2], books[3], books[4]);
    struct Case {
        const char* name;
        std::vector<std::optional<double>> start; // a..e
        bool after;                               // anchor a after, else before
        std::vector<int64_t> order;               // the wanted list order, ties by id
    };
    // In the first case whole steps from 1024 would give 2048 and 3072, past e at 1536, so c and d
    // must squeeze in below it. In the tied case a precedes b only by its id, so there is no gap
    // until positions are renumbered.
    const std::vector<Case> cases = {
        { "after, the next within reach", { 1024.0, 2048.0, 9000.0, 9500.0, 1536.0 }, true, { a, c, d, e, b } },
        { "after, next closer than a step", { 1024.0, 1030.0, 9000.0, 9500.0, 1536.0 }, true, { a, c, d, b, e } },
        { "after, tied with the next", { 1024.0, 1024.0, 9000.0, 9500.0, 4096.0 }, true, { a, c, d, b, e } },
        { "before, next closer than a step", { 5000.0, 4990.0, 100.0, 200.0, 1024.0 }, false, { e, b, c, d, a } },
        { "after, no room at all", { 1.0, 1.0000000001, 9000.0, 9500.0, 4096.0 }, true, { a, c, d, b, e } },
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        for (int i = 0; i < 5; ++i)
            place(books[i], k.start[i]);
        if (k.after)
            must(move_books(h, { c, d }, std::nullopt, a));
        else
            must(move_books(h, { c, d }, a, std::nullopt));
        std::vector<int64_t> order;
        // Ties are broken by id, the same rule the expected orders use.
        auto st = must(h.writer.prepare("SELECT id FROM books ORDER BY sort_pos, id"));
        while (must(st.step()))
            order.push_back(st.i64(0));
        EXPECT_EQ(order, k.order);
    }
}

TEST_F(HandOrderTest, LoneAnchorWithRoomUsesWholeSteps)
{
    auto [a, b, c, d, e] = std::tuple(books[0], books[1], books[2], books[3], books[4]);
    // The next book above a is b, 3072 away, which leaves room for two whole steps.
    place(a, 1024.0);
    place(b, 4096.0);
    place(e, 100.0);
    // 2048 and 3072 stay below b: the usual steps.
    must(move_books(h, { c, d }, std::nullopt, a));
    EXPECT_EQ(positions({ c, d }), (std::vector<double> { 2048.0, 3072.0 }));
    // b is one step away: the two share the room below it.
    place(a, 3072.0);
    must(move_books(h, { c, d }, std::nullopt, a));
    // Two books split the gap of 1024 into thirds. These are not exact in binary, hence the
    // comparison with a small tolerance.
    EXPECT_DOUBLE_EQ(pos(c), 3072.0 + 1024.0 / 3.0);
    EXPECT_DOUBLE_EQ(pos(d), 3072.0 + 2048.0 / 3.0);
    EXPECT_EQ(pos(b), 4096.0);
}
