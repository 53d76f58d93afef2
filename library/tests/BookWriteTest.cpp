/*
 * Checks how edits, links, provenance and reading states are written to a library, and how they
 * read back. An edit goes through one call that takes book ids, the changes and a clock; the tests
 * then look at its result, at the revision and side tables, and at the undo list and snapshot flag
 * kept in the handle. Later tests call the lower writing functions directly, or store odd and old
 * data with raw SQL to see what the reader makes of it. The last two cover the plans for writing
 * into files and for naming them.
 */
#include "Fixture.h"

#include "library/BookReader.h"
#include "library/BookRows.h"
#include "library/BookWrite.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace library;
using namespace library::test;

namespace {

// Fixed clocks an hour apart, so written times can be compared exactly. T1_TEXT and T2_TEXT are
// the same moments as the database stores them: 1714555800 seconds is 09:30, and 3600 more is
// 10:30. A test that sets up with T1 and edits with T2 can tell which write left a time behind.
const Clock T1 = [] { return unix_seconds_to_ticks(1714555800); };
const Clock T2 = [] { return unix_seconds_to_ticks(1714559400); };
const std::string T1_TEXT = "2024-05-01T09:30:00.000Z", T2_TEXT = "2024-05-01T10:30:00.000Z";

// The order of the members matters. The directory is made before the library inside it and, as
// members are destroyed in reverse, removed after the handle is gone. The connection is a
// reference into the handle and must come after it.
struct Lib {
    TempDir dir;
    LibraryHandle h = new_library(dir / "lib", LibraryNames { "Unknown", "Untitled" });
    sql::Connection& c = h.writer;

    // The setup is applied when it holds authors, tags, identifiers or series; one with other
    // fields alone is silently ignored. It runs as a real edit, so it leaves provenance and a
    // higher revision behind. Tests therefore read the revision after this call.
    int64_t book(const std::string& title, const BookEdit& setup = {})
    {
        int64_t id = insert_book(c, title);
        if (setup.authors || setup.tags || setup.identifiers || setup.series)
            EXPECT_TRUE(apply_book_edit_now(h, { id }, setup, T1).ok());
        return id;
    }
    int64_t revision(int64_t id) { return *book_revision(c, id); }
    // The -1 for a query without a value can't be mistaken for a real count, so a comparison with
    // 0 fails instead of passing by accident.
    int64_t jobs() { return sql::query_i64(c, "SELECT count(*) FROM rename_jobs")->value_or(-1); }
    int64_t provenance_rows(int64_t id) { return sql::query_i64(c, "SELECT count(*) FROM provenance WHERE book_id = ?1", id)->value_or(-1); }
};

BookEdit title_edit(const std::string& t)
{
    BookEdit e;
    e.title = t;
    return e;
}

} // namespace

TEST(ApplyBookEdit, UnchangedBookWritesNothing)
{
    Lib lib;
    int64_t id = lib.book("Same");
    int64_t rev = lib.revision(id);
    // The title is trimmed before it is compared, so " Same " equals what is stored. The edit then
    // leaves no trace: no revision, no provenance and no undo step.
    auto out = apply_book_edit_now(lib.h, { id }, title_edit(" Same "), T1);
    ASSERT_TRUE(out);
    EXPECT_TRUE(out->changed.empty());
    EXPECT_FALSE(out->undo_sequence);
    EXPECT_EQ(lib.revision(id), rev);
    EXPECT_EQ(lib.provenance_rows(id), 0);
    EXPECT_TRUE(lib.h.undo.undo.empty());
}

TEST(ApplyBookEdit, ChangeCountsRevisionProvenanceUndo)
{
    Lib lib;
    int64_t a = lib.book("A"), b = lib.book("B");
    int64_t rev = lib.revision(a);
    // The unknown 999 and the second a are dropped, which leaves two changes in the order asked.
    // The revision must rise by exactly 1 although a is named twice.
    auto out = apply_book_edit_now(lib.h, { a, 999, b, a }, title_edit("New"), T2);
    ASSERT_TRUE(out) << display_library_error(out.error());
    ASSERT_EQ(out->changed.size(), 2u);
    EXPECT_EQ(out->changed[0], (BookChange { a, rev + 1, ChangeKind::changed }));
    EXPECT_EQ(out->changed[1].book_id, b);
    // The first undo step of this library, as both books were made without a setup edit. One step
    // holds the earlier state of both books, so undoing it takes back the whole edit.
    EXPECT_EQ(out->undo_sequence, 1u);
    EXPECT_EQ(lib.h.undo.undo.back().before.size(), 2u);
    auto rec = *load_book(lib.c, a);
    EXPECT_EQ(rec.book_meta.title, "New");
    EXPECT_EQ(rec.modified_at, T2_TEXT);
    ASSERT_EQ(rec.provenance.size(), 1u);
    EXPECT_EQ(rec.provenance[0], (ProvenanceEntry { "title", ProvenanceSource::user, std::nullopt, T2_TEXT }));
    EXPECT_TRUE(lib.h.snapshot.due);
    // Unknown ids are passed over while at least one book is found, but become an error when none
    // is. An empty list is neither: it succeeds with no changes.
    auto missing = apply_book_edit_now(lib.h, { 998, 999 }, title_edit("X"), T2);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, ErrorKind::book_not_found);
    EXPECT_TRUE(apply_book_edit_now(lib.h, {}, title_edit("X"), T2)->changed.empty());
}

TEST(ApplyBookEdit, FavouriteAloneHasNoProvenance)
{
    Lib lib;
    int64_t id = lib.book("A");
    // A favourite mark counts as a change and moves the modified time, but is the reader's own
    // choice and leaves no record of where a value came from.
    BookEdit e;
    e.favourite = true;
    auto out = apply_book_edit_now(lib.h, { id }, e, T2);
    ASSERT_EQ(out->changed.size(), 1u);
    EXPECT_EQ(lib.provenance_rows(id), 0);
    EXPECT_EQ(*sql::query_text(lib.c, "SELECT modified_at FROM books WHERE id = ?1", id), T2_TEXT);
}

TEST(ApplyBookEdit, SortFormsAreNotReplaced)
{
    Lib lib;
    BookEdit setup;
    setup.authors = std::vector<Contributor> { { "Ada Lovelace", PersonRole::author, std::string("Lovelace, Ada") } };
    int64_t id = lib.book("A", setup);
    // Same name and role, different sort form. The sort form belongs to the author row, which is
    // already there, so the new one is not taken over. The edit still writes the book, so a higher
    // revision alone does not prove that a change is reported.
    BookEdit again;
    again.authors = std::vector<Contributor> { { "Ada Lovelace", PersonRole::author, std::string("Other") } };
    int64_t rev = lib.revision(id);
    auto out = apply_book_edit_now(lib.h, { id }, again, T2);
    ASSERT_TRUE(out);
    EXPECT_EQ(lib.revision(id), rev + 1) << "the row is written";
    EXPECT_TRUE(out->changed.empty()) << "but the snapshot is unchanged";
    EXPECT_EQ(*sql::query_text(lib.c, "SELECT sort FROM authors"), "Lovelace, Ada");
}

TEST(ApplyBookEdit, RenamesFollowTheLocationPlan)
{
    Lib lib;
    int64_t id = lib.book("Title");
    // Both files lie where the naming plan puts a book without an author, with "Unknown" as the
    // folder. Just a change of the plan can then queue a rename.
    insert_file(lib.h, id, "Unknown/Title.epub", "x");
    int64_t gone = insert_file(lib.h, id, "Unknown/Title.pdf", "y", "pdf");
    ASSERT_TRUE(sql::execute(lib.c, "UPDATE files SET missing = 1 WHERE id = ?1", gone).ok());
    BookEdit tags;
    // Tags and description have no part in the path, so no job is queued. The new title does
    // change it and queues one job, not two, because the missing pdf has nothing on disk to move.
    tags.tags = std::vector<std::string> { "x" };
    tags.description = std::optional<std::string>("d");
    ASSERT_TRUE(apply_book_edit_now(lib.h, { id }, tags, T1).ok());
    EXPECT_EQ(lib.jobs(), 0);
    ASSERT_TRUE(apply_book_edit_now(lib.h, { id }, title_edit("Other"), T1).ok());
    EXPECT_EQ(lib.jobs(), 1);
    // With the setting off the title may change without a rename. The earlier job is deleted
    // first, so the count of 0 speaks for this edit alone.
    ASSERT_TRUE(sql::execute(lib.c, "UPDATE settings SET value = '0' WHERE key = 'keep_in_order'").ok());
    ASSERT_TRUE(sql::execute(lib.c, "DELETE FROM rename_jobs").ok());
    ASSERT_TRUE(apply_book_edit_now(lib.h, { id }, title_edit("Third"), T1).ok());
    EXPECT_EQ(lib.jobs(), 0);
}

TEST(ApplyBookEdit, StatusOnlyKeepsModifiedAt)
{
    Lib lib;
    int64_t id = lib.book("A");
    auto before = *sql::query_text(lib.c, "SELECT modified_at FROM books WHERE id = ?1", id);
    int64_t rev = lib.revision(id);
    BookEdit e;
    // The reading status is not part of the book's own data: the revision rises so that others
    // notice, but the modified time stays as it was.
    e.status = ReadingStatus::finished;
    auto out = apply_book_edit_now(lib.h, { id }, e, T2);
    ASSERT_EQ(out->changed.size(), 1u);
    EXPECT_EQ(lib.revision(id), rev + 1);
    EXPECT_EQ(*sql::query_text(lib.c, "SELECT modified_at FROM books WHERE id = ?1", id), before);
    // Both kinds of change in one edit still count one revision.
    BookEdit both;
    both.title = "B";
    both.status = ReadingStatus::reading;
    ASSERT_TRUE(apply_book_edit_now(lib.h, { id }, both, T2).ok());
    EXPECT_EQ(lib.revision(id), rev + 2);
}

TEST(ApplyBookEdit, RefusesReadOnlyAndInvalid)
{
    Lib lib;
    int64_t id = lib.book("A");
    EXPECT_EQ(apply_book_edit_now(lib.h, { id }, title_edit(" "), T1).error().message, "empty title");
    // The list repeats one book 100001 times. It is refused all the same, so the limit is checked
    // against the ids as given, before repeats are dropped.
    std::vector<int64_t> many(100001, id);
    EXPECT_EQ(apply_book_edit_now(lib.h, many, title_edit("B"), T1).error().message, "too many books");
    // Comes last because the handle stays read-only from here on. The title is a valid one, so the
    // error can't come from the checks tested above.
    switch_to_read_only(lib.h, "test");
    EXPECT_EQ(apply_book_edit_now(lib.h, { id }, title_edit("B"), T1).error().kind, ErrorKind::read_only);
}

TEST(ApplyBookEdit, IsbnKeepsItsSource)
{
    Lib lib;
    BookEdit setup;
    setup.identifiers = std::vector<Identifier> { { "isbn", "978" }, { "asin", "B0" } };
    int64_t id = lib.book("A", setup);
    // The setup edit has recorded the user as the source. That is wiped and replaced by a record
    // from a file, the state the rest of the test starts from.
    ASSERT_TRUE(sql::execute(lib.c, "DELETE FROM provenance").ok());
    ASSERT_TRUE(record_provenance(lib.c, id, { "identifiers", ProvenanceSource::file, std::nullopt, std::nullopt }).ok());
    BookEdit e;
    // The asin changes and the isbn does not. The identifiers as a whole now come from the user,
    // and the isbn gets a row of its own that keeps the file as its source. Without that row the
    // untouched isbn would look like the user's entry.
    e.identifiers = std::vector<Identifier> { { "isbn", "978" }, { "asin", "B1" } };
    ASSERT_TRUE(apply_book_edit_now(lib.h, { id }, e, T2).ok());
    auto rows = *load_provenance(lib.c, id);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].field, "identifiers");
    EXPECT_EQ(rows[0].source, ProvenanceSource::user);
    EXPECT_EQ(rows[1].field, "isbn");
    EXPECT_EQ(rows[1].source, ProvenanceSource::file);
}

TEST(Provenance, Writes)
{
    Lib lib;
    int64_t id = lib.book("A");
    ASSERT_TRUE(record_provenance(lib.c, id, { "title", ProvenanceSource::file, std::string("x"), std::string("T") }).ok());
    // A second record for the same field replaces the first, time included. For the title, an
    // entry from an addon reads back as the user's with no source id, whereas the tags below keep
    // both the addon and its id.
    ASSERT_TRUE(record_provenance(lib.c, id, { "title", ProvenanceSource::addon, std::string("app.zolva.x"), std::nullopt }).ok());
    auto rows = *load_provenance(lib.c, id);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], (ProvenanceEntry { "title", ProvenanceSource::user, std::nullopt, std::nullopt }));
    ASSERT_TRUE(record_provenance(lib.c, id, { "tags", ProvenanceSource::addon, std::string("app.zolva.x"), T1_TEXT }).ok());
    // Two rows exist by now. They are ordered by field name, which puts "tags" before "title" at
    // index 0.
    EXPECT_EQ((*load_provenance(lib.c, id))[0].source_id, "app.zolva.x");
}

TEST(BookLinks, PositionsAndSkips)
{
    Lib lib;
    int64_t id = lib.book("A");
    BookMeta m;
    m.title = "A";
    // The blank name is skipped and takes no position, so the two that follow get 0 and 1. The
    // same person may appear twice when the roles differ.
    m.authors = { { " ", PersonRole::author, std::nullopt }, { "Ann", PersonRole::author, std::nullopt },
        { "Ann", PersonRole::translator, std::nullopt } };
    m.series = { { "S", std::numeric_limits<double>::infinity() } };
    // Here the repeat leaves a gap: the second "en" is not stored, but "fr" keeps position 2 from
    // the list. Code that reads languages may sort by position but can't count on an unbroken run.
    m.languages = { "en", "en", "fr" };
    ASSERT_TRUE(write_book_links(lib.c, id, m).ok());
    auto st = lib.c.prepare("SELECT role, position FROM book_authors WHERE book_id = 1 ORDER BY position");
    std::vector<std::pair<std::string, int64_t>> got;
    while (*st->step())
        got.emplace_back(st->text(0), st->i64(1));
    EXPECT_EQ(got, (std::vector<std::pair<std::string, int64_t>> { { "author", 0 }, { "translator", 1 } }));
    EXPECT_EQ(*sql::query_i64(lib.c, "SELECT idx IS NULL FROM book_series"), 1);
    EXPECT_EQ(*sql::query_i64(lib.c, "SELECT position FROM book_languages WHERE code = 'fr'"), 2);
    BookMeta bare;
    bare.title = "A";
    // Writing the links replaces the old ones, so a record without authors and languages empties
    // both tables.
    ASSERT_TRUE(write_book_links(lib.c, id, bare).ok());
    EXPECT_EQ(*sql::query_i64(lib.c, "SELECT (SELECT count(*) FROM book_authors) + (SELECT count(*) FROM book_languages)"), 0);
    // A blank original title drops the whole entry: the language "ru" is not stored either, though
    // it was given.
    m.original = Original { " ", std::string("ru") };
    ASSERT_TRUE(write_book_original(lib.c, id, m).ok());
    EXPECT_EQ(*sql::query_i64(lib.c, "SELECT original_title IS NULL AND original_language IS NULL FROM books"), 1);
}

TEST(ReadingStateRules, Table)
{
    Lib lib;
    int64_t id = lib.book("A");
    // Never opened, no positions: unread writes nothing.
    EXPECT_FALSE(*apply_status_rule(lib.c, id, ReadingStatus::unread, T1));

    // The rule returns whether it wrote anything. Finishing sets progress to 1.0 and the time;
    // finishing again an hour later returns false and so does not move it.
    ASSERT_TRUE(apply_status_rule(lib.c, id, ReadingStatus::finished, T1).value());
    auto s = **load_reading_state(lib.c, id);
    EXPECT_EQ(s.progress, 1.0);
    EXPECT_EQ(s.finished_at, T1_TEXT);
    EXPECT_FALSE(*apply_status_rule(lib.c, id, ReadingStatus::finished, T2));

    // A new reading of a finished book.
    ASSERT_TRUE(apply_status_rule(lib.c, id, ReadingStatus::reading, T2).value());
    s = **load_reading_state(lib.c, id);
    EXPECT_EQ(s.started_at, T2_TEXT);
    EXPECT_FALSE(s.progress);
    EXPECT_FALSE(s.finished_at);
    EXPECT_EQ(s.read_at, T1_TEXT);

    ASSERT_TRUE(sql::execute(lib.c, "UPDATE reading_state SET progress = 0.4").ok());
    ASSERT_TRUE(apply_status_rule(lib.c, id, ReadingStatus::set_aside, T2).value());
    EXPECT_EQ((**load_reading_state(lib.c, id)).progress, 0.4);
    ASSERT_TRUE(apply_status_rule(lib.c, id, ReadingStatus::reading, T2).value());
    EXPECT_EQ((**load_reading_state(lib.c, id)).progress, 0.4);

    // A stored position is what makes the final step more than deleting a state. Marking the book
    // unread removes the state row and the positions in its files, so the book next opens as if it
    // had not been read.
    int64_t file = insert_file(lib.h, id, "a.epub", "x");
    ASSERT_TRUE(sql::execute(lib.c, "INSERT INTO file_positions(file_id, locator, updated_at) VALUES (?1, 'l', 'T')", file).ok());
    ASSERT_TRUE(apply_status_rule(lib.c, id, ReadingStatus::unread, T2).value());
    EXPECT_FALSE(*load_reading_state(lib.c, id));
    EXPECT_EQ(*sql::query_i64(lib.c, "SELECT count(*) FROM file_positions"), 0);
}

TEST(ReadingStateWrite, ClampsAndDerivesStart)
{
    Lib lib;
    int64_t id = lib.book("A");
    ReadingState s;
    s.status = ReadingStatus::reading;
    // Progress is held to at most 1.0, so 1.7 is stored as 1. NaN, tried below, is stored as no
    // value, not as 0 or 1.
    s.progress = 1.7;
    // For a book being read without a start time, the last opening is taken as the start. The
    // second book has neither, so the clock supplies the time.
    s.last_opened_at = "L";
    ASSERT_TRUE(write_reading_state(lib.c, id, s, false, T1).ok());
    auto got = **load_reading_state(lib.c, id);
    EXPECT_EQ(got.progress, 1.0);
    EXPECT_EQ(got.started_at, "L");
    s.progress = std::nan("");
    ASSERT_TRUE(write_reading_state(lib.c, id, s, false, T1).ok());
    EXPECT_FALSE((**load_reading_state(lib.c, id)).progress);
    int64_t other = lib.book("B");
    ReadingState fresh;
    fresh.status = ReadingStatus::reading;
    ASSERT_TRUE(write_reading_state(lib.c, other, fresh, false, T1).ok());
    EXPECT_EQ((**load_reading_state(lib.c, other)).started_at, T1_TEXT);
    fresh.origin = ReadingOrigin { ReadingOrigin::device, "k1", "Kobo" };
    ASSERT_TRUE(write_reading_state(lib.c, other, fresh, true, T1).ok());
    got = **load_reading_state(lib.c, other);
    EXPECT_FALSE(got.started_at) << "exact start writes NULL as given";
    EXPECT_EQ(got.origin, fresh.origin);
}

TEST(BookReader, ReadsOddValuesAndOlderSchemas)
{
    Lib lib;
    int64_t id = lib.book("A");
    // The SQL names ids directly, which works because the library is new: the first book is 1, the
    // one inserted here is 2 and the author is 1. The check constraints are switched off to store
    // "Comic" and "Reading", and stay off for the ratings in the loop below.
    ASSERT_TRUE(lib.c.exec("PRAGMA ignore_check_constraints = ON; UPDATE books SET rating = 10, kind = 'comic' WHERE id = 1;"
                           "INSERT INTO books(uid, title, added_at, modified_at, kind) VALUES ('u2', 'B', 'x', 'x', 'Comic');"
                           "INSERT INTO authors(name, name_key) VALUES ('N', 'n');"
                           "INSERT INTO book_authors(book_id, author_id, role, position) VALUES (2, 1, 'editor', 0);"
                           "INSERT INTO reading_state(book_id, status, origin, updated_at) VALUES (2, 'Reading', 'device', 'x');"
                           "INSERT INTO provenance(book_id, field, source, at) VALUES (2, 'title', 'user', 'T');").ok());
    auto a = *load_book(lib.c, id);
    EXPECT_EQ(a.book_meta.rating, 10);
    EXPECT_EQ(a.book_meta.kind, BookKind::comic);
    EXPECT_FALSE(a.reading_state);
    EXPECT_TRUE(a.files.empty());
    EXPECT_TRUE(a.cover_crop);
    auto b = *load_book(lib.c, 2);
    // Words are matched by exact case. "Comic" and "Reading" are unknown and fall back to book and
    // unread, and a device origin without an id gives an empty id instead of an error.
    EXPECT_EQ(b.book_meta.kind, BookKind::book);
    EXPECT_EQ(b.book_meta.authors[0].role, PersonRole::editor);
    EXPECT_EQ(b.reading_state->status, ReadingStatus::unread);
    EXPECT_EQ(b.reading_state->origin.kind, ReadingOrigin::device);
    EXPECT_EQ(b.reading_state->origin.id, "");
    EXPECT_EQ(b.provenance[0].at, "T");
    EXPECT_EQ(load_book(lib.c, 77).error().kind, ErrorKind::book_not_found);
    for (int r : { 0, 11, -3 }) {
        ASSERT_TRUE(sql::execute(lib.c, "UPDATE books SET rating = ?1 WHERE id = 2", r).ok());
        EXPECT_FALSE(load_book_meta(lib.c, 2)->rating) << r;
    }
}

TEST(BookReader, OlderSchemaFallbacks)
{
    auto c = sql::Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE).value();
    ASSERT_TRUE(configure_writer_connection(c).ok());
    // Runs just the first 12 migration steps, so the newer columns are truly absent from the
    // tables and not merely hidden. The reader must find this out and fill in defaults rather than
    // fail on an unknown column.
    ASSERT_TRUE(run_migrations(c, 0, migration_steps().subspan(0, 12)).ok());
    ASSERT_TRUE(c.exec("INSERT INTO books(uid, title, added_at, modified_at) VALUES ('u', 'Old', 'a', 'm');"
                       "INSERT INTO files(uid, book_id, format, path, path_key, stem_key, size, mtime_ms, sha256, added_at)"
                       " VALUES ('f', 1, 'epub', 'a.epub', 'a.epub', 'a', 1, 1, 's', 'x');"
                       "INSERT INTO reading_state(book_id, status, progress, last_opened_at, updated_at) VALUES (1, 'reading', 0.5, 'L', 'U');"
                       "INSERT INTO provenance(book_id, field, source) VALUES (1, 'title', 'file');").ok());
    auto b = load_book(c, 1);
    ASSERT_TRUE(b) << display_library_error(b.error());
    EXPECT_FALSE(b->book_meta.rating);
    EXPECT_EQ(b->book_meta.kind, BookKind::book);
    EXPECT_FALSE(b->files[0].has_cover);
    EXPECT_FALSE(b->files[0].pdf_reflowable);
    // With no read time in the old table, the last opening "L" stands in for it, not the time of
    // the update "U".
    EXPECT_EQ(b->reading_state->read_at, "L");
    EXPECT_FALSE(b->comic_rtl);
}

TEST(BookReader, EmbedPlan)
{
    Lib lib;
    int64_t a = lib.book("A"), t = lib.book("T");
    insert_file(lib.h, a, "a.epub", "1");
    int64_t drm = insert_file(lib.h, a, "a.fb2.zip", "2", "fb2.zip");
    insert_file(lib.h, a, "a.pdf", "3", "pdf");
    int64_t gone = insert_file(lib.h, a, "b.EPUB", "4", "EPUB");
    insert_file(lib.h, t, "t.epub", "5");
    // This file is both protected and missing, and is counted as missing. The skip counts take a
    // file once, under one reason, so that they and the writable file add up: 1 + 1 + 1 + 1 = 4.
    ASSERT_TRUE(sql::execute(lib.c, "UPDATE files SET drm = 1, missing = 1 WHERE id = ?1", gone).ok());
    ASSERT_TRUE(sql::execute(lib.c, "UPDATE files SET drm = 1 WHERE id = ?1", drm).ok());
    ASSERT_TRUE(sql::execute(lib.c, "UPDATE books SET trashed_at = 'x' WHERE id = ?1", t).ok());
    // Book a is asked for twice and t is in the Trash. The total of 4 shows that repeats add
    // nothing and that the trashed book's file is left out.
    auto plan = *list_book_files(lib.c, { a, a, t }, std::nullopt);
    EXPECT_EQ(plan.total_files, 4u);
    EXPECT_EQ(plan.writable_files, 1u);
    EXPECT_EQ(plan.skipped_drm, 1u);
    EXPECT_EQ(plan.skipped_unsupported, 1u);
    EXPECT_EQ(plan.skipped_missing, 1u);
    // A second argument that matches none of the book's files gives an empty plan, not an error.
    EXPECT_EQ(list_book_files(lib.c, { a }, 999)->total_files, 0u);
}

TEST(Location, Plans)
{
    BookMeta comic;
    comic.title = "Dawn";
    comic.kind = BookKind::comic;
    comic.series = { { "Saga", 2.0 } };
    comic.authors = { { "Vaughan, Brian", PersonRole::author, std::nullopt } };
    auto p = book_location_plan(comic, std::nullopt);
    // A comic in a series is filed under the series, with its number before the title; without
    // one, the author's name in reading order takes the folder's place. The escapes are the UTF-8
    // bytes of a dash. The space after the last one matters, since a hex escape goes on over hex
    // digits and the D of "Dawn" is one.
    EXPECT_EQ(p, (LocationPlan { { "Comics", "Saga" }, "2 \xE2\x80\x94 Dawn" }));
    comic.series.clear();
    EXPECT_EQ(book_location_plan(comic, std::nullopt), (LocationPlan { { "Comics", "Brian Vaughan" }, "Dawn" }));
    BookMeta bare;
    bare.title = "X";
    // Without an author there is no folder name, so no plan can be made unless placeholders are
    // given. Even then the real title is used and just the folder is filled in.
    EXPECT_FALSE(book_location_plan(bare, std::nullopt));
    EXPECT_EQ(book_location_plan(bare, Placeholders { "Unknown", "Untitled" }), (LocationPlan { { "Unknown" }, "X" }));
    // A whole number loses its decimal part, so 3.0 gives "3" in a file name, while 2.5 keeps it.
    EXPECT_EQ(series_index_text(2.5), "2.5");
    EXPECT_EQ(series_index_text(3.0), "3");
}
