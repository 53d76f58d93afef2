/*
 * Checks moving books to the trash and back. One call gives its books a single time and a single
 * undo step, and a book that is already in the wanted state, or an unknown id, is skipped without
 * an error. Clocks with a fixed time make the stored text predictable.
 */
#include "QueryFixture.h"

#include "library/Trash.h"

#include <gtest/gtest.h>

using namespace library;
using namespace library::test;

namespace {

// Takes seconds since 1970 and returns a clock that stands still at that moment.
Clock at(uint64_t seconds)
{
    return [seconds] { return unix_seconds_to_ticks(static_cast<int64_t>(seconds)); };
}

} // namespace

TEST(Trash, OneTimeForEveryBookAndOneStep)
{
    Shelf s;
    std::vector<int64_t> ids;
    for (int i = 0; i < 5; ++i)
        ids.push_back(s.add("Book " + std::to_string(i)));
    // NULL is written as a dash because group_concat would skip it, and a change from or to NULL
    // would then go unseen.
    const std::string modified = s.q("SELECT group_concat(ifnull(modified_at, '-')) FROM books");
    auto out = ok(trash_books(s.h, ids, at(1700000000)));
    ASSERT_EQ(out.changed.size(), 5u);
    for (const auto& c : out.changed)
        EXPECT_EQ(c.kind, ChangeKind::trashed);
    EXPECT_EQ(s.q("SELECT count(DISTINCT trashed_at) FROM books"), "1");
    EXPECT_EQ(s.q("SELECT min(trashed_at) FROM books"), "2023-11-14T22:13:20.000Z");
    EXPECT_EQ(s.q("SELECT group_concat(ifnull(modified_at, '-')) FROM books"), modified);
    ASSERT_TRUE(out.undo_sequence);
    ASSERT_EQ(s.h.undo.undo.size(), 1u);
    EXPECT_EQ(s.h.undo.undo.back().kind, UndoKind::trash);
    EXPECT_EQ(s.h.undo.undo.back().after.size(), 5u);
}

TEST(Trash, BooksAlreadyInTheWantedStateAndUnknownIdsAreLeftAlone)
{
    Shelf s;
    const int64_t a = s.add("A"), b = s.add("B");
    ok(trash_books(s.h, { a }, at(1700000000)));
    const int64_t rev = s.revision(a);

    // The later clock would show up in trashed_at if the book were trashed a second time.
    auto again = ok(trash_books(s.h, { a, 999 }, at(1800000000)));
    EXPECT_TRUE(again.changed.empty());
    EXPECT_FALSE(again.undo_sequence);
    EXPECT_EQ(s.revision(a), rev);
    EXPECT_EQ(s.q("SELECT trashed_at FROM books WHERE id = " + std::to_string(a)), "2023-11-14T22:13:20.000Z");

    auto none = ok(trash_books(s.h, { 999 }));
    EXPECT_TRUE(none.changed.empty());

    const int64_t brev = s.revision(b);
    auto restore_live = ok(restore_books(s.h, { b }));
    EXPECT_TRUE(restore_live.changed.empty());
    EXPECT_EQ(s.revision(b), brev);
    // Still only the step of the first call, since calls that change nothing add none.
    EXPECT_EQ(s.h.undo.undo.size(), 1u);

    auto back = ok(restore_books(s.h, { a, b }));
    ASSERT_EQ(back.changed.size(), 1u);
    EXPECT_EQ(back.changed[0].book_id, a);
    EXPECT_EQ(back.changed[0].kind, ChangeKind::restored);
    // Exactly one higher than after trashing, so the skipped call in between did not count.
    EXPECT_EQ(back.changed[0].revision, rev + 1);
    EXPECT_EQ(s.q("SELECT count(*) FROM books WHERE trashed_at IS NOT NULL"), "0");
    EXPECT_EQ(s.h.undo.undo.back().kind, UndoKind::restore);
}
