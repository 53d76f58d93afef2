/*
 * Applies imported lists to books already in a library and checks what reaches the collections,
 * book details, reading states and undo history. The fixture opens a library with two books and
 * builds a request with a fixed time; a test then fills in enrichments or updates keyed by book id
 * and passes it to apply_list_import. Revisions and row counts taken before and after show whether
 * a repeated or refused import really left things alone.
 */
#include "library/ListImport.h"

#include <gtest/gtest.h>

#include "ReadingFixture.h"
#include "library/BookReader.h"
#include "library/BookRows.h"
#include "library/Names.h"

using namespace library;
using namespace library::test;

namespace {

// T1 is a day before T2, and both precede the request's own time, so an update at T2 is newer than
// a state read at T1.
const std::string T1 = "2024-05-01T10:00:00.000Z";
const std::string T2 = "2024-05-02T10:00:00.000Z";

// Members are built in the order written and destroyed in reverse: the zone is set before the
// library exists, the folder exists before the library opens, and the handle closes before the
// folder goes. Keep that order when adding members.
class ListImportTest : public ::testing::Test {
protected:
    ZoneScope zone { "UTC" };
    TempDir dir;
    LibraryHandle h = new_library(dir / "lib");
    int64_t a = insert_book(h.writer, "A");
    int64_t b = insert_book(h.writer, "B");

    ListImportRequest request(std::vector<int64_t> ids)
    {
        ListImportRequest r;
        r.book_ids = std::move(ids);
        r.origin = { ReadingOrigin::service, "gr", "Goodreads" };
        // Days since 1970 times 86400 gives the Unix second of midnight on 1 June 2024. It must
        // name the same moment as now_text below.
        r.now_ticks = unix_seconds_to_ticks(days_from_civil(2024, 6, 1) * 86400);
        r.now_text = "2024-06-01T00:00:00.000Z";
        return r;
    }
    ListEnrichment shelves(std::vector<std::string> names)
    {
        ListEnrichment e;
        e.collections = std::move(names);
        return e;
    }
    // A query that gives no value becomes -1, which cannot be mistaken for a real count of 0.
    int64_t count(const std::string& sql) { return must(sql::query_i64(h.writer, sql)).value_or(-1); }
    BookMeta meta(int64_t id) { return must(load_book_meta(h.writer, id)); }
};

} // namespace

TEST_F(ListImportTest, ShelvesAreMadeOncePerKind)
{
    int64_t comic = insert_book(h.writer, "Comic");
    must(sql::execute(h.writer, "UPDATE books SET kind = 'comic' WHERE id = ?1", comic));
    // Book a is listed twice but is handled once, which is why changed holds three books and not
    // four.
    auto r = request({ a, b, comic, a });
    // Names are trimmed, and one of 501 characters is skipped while one of 500 is kept.
    r.enrichments[a] = shelves({ "  To Read ", std::string(501, 'x'), std::string(500, 'y') });
    // Joins the "To Read" shelf made for a, since names match without regard to case. The first
    // spelling seen is the one stored.
    r.enrichments[b] = shelves({ "to read" });
    r.enrichments[comic] = shelves({ "TO READ", "" });
    auto out = must(apply_list_import(h, r));
    EXPECT_EQ(out.changed.size(), 3u);
    // "To Read" and the 500-character name for books, plus "TO READ" for comics. A comic gets its
    // own shelf even when the name matches; the empty name makes none.
    EXPECT_EQ(count("SELECT count(*) FROM collections"), 3);
    EXPECT_EQ(count("SELECT count(*) FROM collections WHERE name = 'To Read' AND book_kind = 'book'"), 1);
    EXPECT_EQ(count("SELECT count(*) FROM collections WHERE name = 'TO READ' AND book_kind = 'comic'"), 1);
    // Two memberships for a, one for b and one for the comic.
    EXPECT_EQ(count("SELECT count(*) FROM collection_zerez"), 4);
    EXPECT_EQ(count("SELECT count(*) FROM collections WHERE length(name) = 500"), 1);
    const UndoStep& step = h.undo.undo.back();
    EXPECT_EQ(step.kind, UndoKind::list_import);
    EXPECT_EQ(step.side_records.size(), 3u); // the collections made

    // Again: already members, nothing else to do.
    const int64_t rev = must(book_revision(h.writer, b));
    auto again = must(apply_list_import(h, r));
    EXPECT_TRUE(again.changed.empty());
    EXPECT_FALSE(again.undo_sequence);
    EXPECT_EQ(must(book_revision(h.writer, b)), rev);
}

TEST_F(ListImportTest, RatingsFavouritesAndTags)
{
    int64_t c = insert_book(h.writer, "C");
    // Book a starts with its own rating, to show that an import fills gaps and does not replace a
    // rating.
    must(sql::execute(h.writer, "UPDATE books SET rating = 6, favourite = 1 WHERE id = ?1", a));
    auto r = request({ a, b, c });
    r.source_addon = "app.zolva.lists";
    ListEnrichment rated;
    rated.rating = 8;
    rated.tags = { "imported" };
    // The identifier with a blank type is dropped and the other is kept.
    rated.identifiers = { { "isbn", "978" }, { " ", "x" } };
    r.enrichments[a] = rated;
    r.enrichments[b] = rated;
    ListEnrichment zero;
    // Zero means unrated, so book c ends with no rating instead of a stored 0.
    zero.rating = 0;
    r.enrichments[c] = zero;
    must(apply_list_import(h, r));
    EXPECT_EQ(meta(a).rating, std::optional<uint8_t>(6));
    EXPECT_TRUE(meta(a).favourite);
    EXPECT_EQ(meta(b).rating, std::optional<uint8_t>(8));
    EXPECT_EQ(meta(b).tags, (std::vector<std::string> { "imported" }));
    EXPECT_EQ(meta(b).identifiers, (std::vector<Identifier> { { "isbn", "978" } }));
    EXPECT_FALSE(meta(c).rating);
    // With source_addon set, the imported rating is recorded as coming from that add-on, under its
    // id.
    EXPECT_EQ(count("SELECT count(*) FROM provenance WHERE field = 'rating' AND source = 'addon' AND source_id = 'app.zolva.lists' "
                    "AND book_id = " + std::to_string(b)),
        1);

    auto bad = request({ c });
    ListEnrichment high;
    high.rating = 11;
    bad.enrichments[c] = high;
    EXPECT_EQ(apply_list_import(h, bad).error().message, "rating out of range");
}

TEST_F(ListImportTest, ReadingUpdatesFollowThePlanningRules)
{
    ReadingState finished;
    finished.status = ReadingStatus::finished;
    finished.progress = 1.0;
    finished.read_at = T1;
    finished.finished_at = T1;
    must(write_reading_state(h.writer, a, finished, true));
    auto r = request({ a, b });
    // Newer than the stored state, yet a finished book is not put back to reading by an ordinary
    // import.
    r.updates[a] = ReadingUpdate { a, ReadingStatus::reading, 0.3, T2, {}, {} };
    r.updates[b] = ReadingUpdate { b, ReadingStatus::reading, 0.3, T2, {}, {} };
    // Taken after the finished state was written, so that write is not counted in the comparison.
    const int64_t rev = must(book_revision(h.writer, a));
    must(apply_list_import(h, r));
    EXPECT_EQ(must(load_reading_state(h.writer, a))->status, ReadingStatus::finished);
    EXPECT_EQ(must(book_revision(h.writer, a)), rev);
    EXPECT_EQ(must(load_reading_state(h.writer, b))->status, ReadingStatus::reading);
    EXPECT_EQ(count("SELECT count(*) FROM reading_activity WHERE origin = 'service:gr'"), 1);

    // Naming a book here lets the import replace its state even when the usual rules would keep
    // it. The update for b is sent again too, and adds no second activity row.
    r.overwrite = { a };
    must(apply_list_import(h, r));
    EXPECT_EQ(must(load_reading_state(h.writer, a))->status, ReadingStatus::reading);
    EXPECT_EQ(must(book_revision(h.writer, a)), rev + 1);
    EXPECT_EQ(count("SELECT count(*) FROM reading_activity"), 1); // overwrites log nothing
}

TEST_F(ListImportTest, GoneBooksAndFailures)
{
    // When none of the requested books exist the import fails, whereas an empty request below
    // succeeds and leaves no undo step.
    EXPECT_EQ(apply_list_import(h, request({ 998, 999 })).error().kind, ErrorKind::book_not_found);
    auto empty = must(apply_list_import(h, request({})));
    EXPECT_FALSE(empty.undo_sequence);

    // A temporary trigger is seen only by the connection that made it, so it is created on the
    // writer. RAISE(ABORT) undoes just the failing statement, so taking back the earlier work for
    // book a is up to the import itself.
    must(h.writer.exec("CREATE TEMP TRIGGER fail_b BEFORE INSERT ON collection_zerez WHEN new.book_id = " + std::to_string(b)
        + " BEGIN SELECT RAISE(ABORT, 'boom'); END"));
    auto r = request({ a, b });
    r.enrichments[a] = shelves({ "New" });
    r.enrichments[a].tags = { "t" };
    r.enrichments[b] = shelves({ "New" });
    EXPECT_FALSE(apply_list_import(h, r));
    // The shelf shared by both books and a's tag are gone, so the import is applied as a whole or
    // not at all.
    EXPECT_EQ(count("SELECT count(*) FROM collections"), 0);
    EXPECT_TRUE(meta(a).tags.empty());
}
