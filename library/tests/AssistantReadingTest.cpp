/*
 * Drives set_reading_state against a library in a temporary folder and reads the effects back
 * through its writer connection. A call takes a list of book and state pairs. The tests compare
 * the stored state, the book's revision, the returned undo_sequence and the changed list, because
 * a call that alters nothing must leave no trace in them. Rejected input comes back as an error
 * value, so those tests inspect the result itself instead of unwrapping it with must.
 */
#include "library/AssistantReading.h"

#include <gtest/gtest.h>

#include <cmath>

#include "ReadingFixture.h"
#include "library/BookReader.h"
#include "library/Names.h"

using namespace library;
using namespace library::test;

namespace {

using S = ReadingStatus;
const std::string T1 = "2024-05-01T10:00:00.000Z";

class AssistantReadingTest : public ::testing::Test {
protected:
    // Declaration order matters: the library is created inside dir, the books need h.writer, and
    // destruction in reverse order ends h before dir.
    TempDir dir;
    LibraryHandle h = new_library(dir / "lib");
    int64_t a = insert_book(h.writer, "A");
    int64_t b = insert_book(h.writer, "B");

    static ReadingState state(S s, std::optional<double> p = std::nullopt)
    {
        ReadingState r;
        r.status = s;
        r.progress = p;
        r.started_at = T1;
        return r;
    }
    std::optional<ReadingState> stored(int64_t id) { return must(load_reading_state(h.writer, id)); }
    int64_t revision(int64_t id) { return must(book_revision(h.writer, id)); }
};

} // namespace

TEST_F(AssistantReadingTest, ProgressIsNormalised)
{
    struct Case {
        double in;
        std::optional<double> out;
    };
    // Values outside 0 to 1 are clamped, so 1.7 is stored as 1.0 and -0.2 as 0.0, while NaN has no
    // nearest bound and becomes no progress.
    for (const Case& c : { Case { 1.7, 1.0 }, Case { -0.2, 0.0 }, Case { std::nan(""), std::nullopt }, Case { 0.4, 0.4 } }) {
        must(set_reading_state(h, { { a, state(S::reading, c.in) } }));
        EXPECT_EQ(stored(a)->progress, c.out) << c.in;
    }
    // Written as given: the start time exactly, no activity, origin cleaned.
    ReadingState s = state(S::finished);
    s.started_at.reset();
    s.origin = { ReadingOrigin::device, " dev\x01 ", "Name" };
    must(set_reading_state(h, { { a, s } }));
    EXPECT_FALSE(stored(a)->started_at);
    EXPECT_EQ(stored(a)->origin, (ReadingOrigin { ReadingOrigin::device, "dev", "Name" }));
    EXPECT_EQ(must(sql::query_i64(h.writer, "SELECT count(*) FROM reading_activity")), std::optional<int64_t>(0));
}

TEST_F(AssistantReadingTest, UnreadAndEqualStatesChangeNothing)
{
    int64_t rev = revision(a);
    auto out = must(set_reading_state(h, { { a, state(S::unread, 0.5) } }));
    EXPECT_FALSE(out.undo_sequence);
    EXPECT_EQ(revision(a), rev);
    must(set_reading_state(h, { { a, state(S::reading, 0.5) } }));
    rev = revision(a);
    out = must(set_reading_state(h, { { a, state(S::reading, 0.5) } }));
    EXPECT_FALSE(out.undo_sequence);
    EXPECT_EQ(revision(a), rev);
    out = must(set_reading_state(h, { { a, std::nullopt } }));
    EXPECT_TRUE(out.undo_sequence);
    EXPECT_FALSE(stored(a));
    EXPECT_EQ(revision(a), rev + 1);
    EXPECT_EQ(h.undo.undo.back().kind, UndoKind::edit);
}

TEST_F(AssistantReadingTest, LaterEntryWinsAndTrashIsSkipped)
{
    must(sql::execute(h.writer, "UPDATE books SET trashed_at = ?1 WHERE id = ?2", T1, b));
    int64_t rev = revision(a);
    // Book a is listed twice: its last entry, finished at 1.0, is what gets stored, and the two
    // entries count as one change and one revision step.
    auto out = must(set_reading_state(h, { { a, state(S::reading, 0.2) }, { b, state(S::reading) }, { a, state(S::finished, 1.0) } }));
    ASSERT_EQ(out.changed.size(), 1u);
    EXPECT_EQ(out.changed[0].book_id, a);
    EXPECT_EQ(stored(a)->status, S::finished);
    EXPECT_EQ(revision(a), rev + 1);
    EXPECT_FALSE(stored(b));
    auto none = must(set_reading_state(h, { { b, state(S::reading) }, { 999, state(S::reading) } }));
    EXPECT_FALSE(none.undo_sequence);
    EXPECT_TRUE(none.changed.empty());
}

TEST_F(AssistantReadingTest, BadTimesFailTheWholeCall)
{
    for (const char* bad : { "2024-05-01T10:00:00.00Z", "2024-05-01T10:00:00.000+01:00" }) {
        ReadingState s = state(S::reading, 0.5);
        s.finished_at = bad;
        // The entry for a is valid by itself, yet it must stay unstored because the finish time of
        // b is refused.
        auto r = set_reading_state(h, { { a, state(S::reading, 0.3) }, { b, s } });
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, "invalid reading timestamp");
        EXPECT_FALSE(stored(a));
    }
    // Repeating one book shows that the limit counts entries before duplicates are merged.
    std::vector<ReadingStateEntry> many(MAX_BOOK_IDS + 1, ReadingStateEntry { a, std::nullopt });
    EXPECT_EQ(set_reading_state(h, many).error().message, "too many books");
}
