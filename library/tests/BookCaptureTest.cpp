/*
 * Exercises remove_book_row, which deletes a book, returns a copy of its rows from the related
 * tables and moves references over to a successor book. The result has two lists: rows holds the
 * captured content per table, and references holds the keys of the rows that were repointed. Both
 * lists have a fixed order, and the tests address entries by position, so reordering the captured
 * tables changes what these indexes mean. The Lib helper supplies a fresh library for each test
 * and short ways to run and query SQL.
 */
#include "library/BookCapture.h"

#include "Fixture.h"

#include <gtest/gtest.h>

using namespace library;
using namespace library::test;

namespace {

struct Lib {
    TempDir dir;
    LibraryHandle h = new_library(dir / "lib");
    // A reference into h, so it has to be declared after h and is valid as long as this Lib
    // exists.
    sql::Connection& c = h.writer;
    // A failed ASSERT in a void helper returns from the helper alone; the calling test records the
    // failure and carries on.
    void run(const std::string& s) { ASSERT_TRUE(c.exec(s).ok()) << s; }
    // Turns a missing value into the text NULL, so results can be compared as plain strings.
    std::string q(const std::string& s) { return sql::query_text(c, s)->value_or("NULL"); }
};

} // namespace

TEST(BookCapture, BareBook)
{
    Lib lib;
    int64_t a = insert_book(lib.c, "Bare");
    int64_t b = insert_book(lib.c, "Successor");
    auto r = remove_book_row(lib.c, a, b);
    ASSERT_TRUE(r) << display_library_error(r.error());
    EXPECT_EQ(r->book_id, a);
    EXPECT_EQ(r->title, "Bare");
    EXPECT_EQ(r->cover, std::nullopt);
    // A table without rows for the book still gets an entry, so the count stays at 14 and
    // positions do not shift with the content.
    ASSERT_EQ(r->rows.size(), 14u);
    EXPECT_EQ(r->rows[0].table, "books");
    ASSERT_EQ(r->rows[0].rows.size(), 1u);
    // Cells are matched to column names by position, so both lists need the same length.
    EXPECT_EQ(r->rows[0].rows[0].size(), r->rows[0].columns.size());
    for (std::size_t i = 1; i < r->rows.size(); ++i)
        EXPECT_TRUE(r->rows[i].rows.empty()) << r->rows[i].table;
    EXPECT_EQ(r->references.size(), 5u);
    EXPECT_EQ(lib.q("SELECT count(*) FROM books"), "1");
}

TEST(BookCapture, RowsReferencesAndTypes)
{
    Lib lib;
    // Ids rise in insertion order, so low is below gone, and the pair inserted below has gone in
    // book_b. That is why entry 10 is empty and entry 11 has one row.
    int64_t low = insert_book(lib.c, "Low");
    int64_t gone = insert_book(lib.c, "Gone");
    int64_t keep = insert_book(lib.c, "Keep");
    lib.run("UPDATE books SET cover = '" + std::string(64, 'c') + "' WHERE id = " + std::to_string(gone));
    lib.run("INSERT INTO not_duplicates(book_a, book_b, created_at) VALUES (" + std::to_string(low) + ", " + std::to_string(gone)
        + ", 'now')");
    lib.run("INSERT INTO reading_state(book_id, status, progress, updated_at) VALUES (" + std::to_string(gone) + ", 'reading', 0.25, 'now')");
    lib.run("INSERT INTO reading_activity(day, book_id, kind, origin, seconds, updated_at) VALUES ('2024-05-01', " + std::to_string(gone)
        + ", 'read', 'here', 60, 'now')");
    lib.run("INSERT INTO import_jobs(id, state, created_at) VALUES (1, 'finished', 'now')");
    // Three cases: item 5 names the book in book_id, item 6 names it in other_book_id, and item 7
    // points to an unrelated book and must stay untouched.
    lib.run("INSERT INTO import_items(id, job_id, path, book_id, other_book_id) VALUES (5, 1, 'a', " + std::to_string(gone) + ", NULL), "
        "(6, 1, 'b', NULL, " + std::to_string(gone) + "), (7, 1, 'c', " + std::to_string(low) + ", NULL)");
    lib.run("INSERT INTO calibre_jobs(id, source, library_key, schema_version, state, created_at) VALUES (1, 's', 'k', 1, 'finished', 'now')");
    lib.run("INSERT INTO calibre_zerez(library_key, calibre_uuid, book_id, migrated_at) VALUES ('k', 'u1', " + std::to_string(gone)
        + ", 'now')");
    lib.run("INSERT INTO calibre_changes(job_id, book_id, calibre_uuid, fields, edited, meta, cover) VALUES (1, " + std::to_string(gone)
        + ", 'u1', '[]', '[]', '{}', CAST(x'00ff' AS BLOB))");

    auto r = remove_book_row(lib.c, gone, keep);
    ASSERT_TRUE(r) << display_library_error(r.error());
    EXPECT_EQ(r->cover, std::string(64, 'c'));
    EXPECT_TRUE(r->rows[10].rows.empty()) << "book_a side";
    EXPECT_EQ(r->rows[11].rows.size(), 1u) << "book_b side";
    EXPECT_EQ(r->rows[13].table, "reading_activity");
    EXPECT_EQ(r->rows[13].rows.size(), 1u);
    // A real stays a real, a blob a blob.
    const auto& state = r->rows[6];
    // Looks the column up by name, so the check does not depend on the column order of the table.
    auto progress = std::find(state.columns.begin(), state.columns.end(), "progress") - state.columns.begin();
    EXPECT_TRUE(std::holds_alternative<double>(state.rows[0][static_cast<std::size_t>(progress)]));
    const auto& changes = r->rows[9];
    auto cover = std::find(changes.columns.begin(), changes.columns.end(), "cover") - changes.columns.begin();
    EXPECT_EQ(std::get<std::vector<uint8_t>>(changes.rows[0][static_cast<std::size_t>(cover)]), (std::vector<uint8_t> { 0, 255 }));

    // Each referring column has its own entry: item 5 is found through book_id, item 6 through
    // other_book_id.
    EXPECT_EQ(r->references[0].key_rows, (std::vector<std::vector<SqlCell>> { { int64_t { 5 } } }));
    EXPECT_EQ(r->references[1].key_rows, (std::vector<std::vector<SqlCell>> { { int64_t { 6 } } }));
    // This table is identified by two columns, so a key row holds two cells in the same order as
    // key_columns.
    EXPECT_EQ(r->references[4].key_columns, (std::vector<std::string> { "library_key", "calibre_uuid" }));
    EXPECT_EQ(r->references[4].key_rows, (std::vector<std::vector<SqlCell>> { { std::string("k"), std::string("u1") } }));
    // Joining with NULL would make the whole text NULL, hence the dash for an empty side.
    EXPECT_EQ(lib.q("SELECT group_concat(coalesce(book_id, '-') || '/' || coalesce(other_book_id, '-')) FROM import_items ORDER BY id"),
        std::to_string(keep) + "/-,-/" + std::to_string(keep) + "," + std::to_string(low) + "/-");
    EXPECT_EQ(lib.q("SELECT book_id FROM calibre_zerez"), std::to_string(keep));
    EXPECT_EQ(lib.q("SELECT count(*) FROM reading_activity"), "0");
    EXPECT_EQ(lib.q("SELECT count(*) FROM not_duplicates"), "0");
}

TEST(BookCapture, Failures)
{
    Lib lib;
    // No book has id 42, and a missing book is an error, not an empty capture.
    auto r = remove_book_row(lib.c, 42, 1);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::internal);
    int64_t a = insert_book(lib.c, "A");
    int64_t b = insert_book(lib.c, "B");
    // The byte ff never occurs in UTF-8, and the cast stores it as text, so capturing this row has
    // to fail.
    lib.run("INSERT INTO provenance(book_id, field, source) VALUES (" + std::to_string(a) + ", CAST(x'ff' AS TEXT), 'file')");
    // The transaction lets the rollback below undo whatever the failed removal had already done,
    // which leaves both books in place.
    ASSERT_TRUE(lib.c.exec("BEGIN").ok());
    EXPECT_FALSE(remove_book_row(lib.c, a, b)) << "text that is not UTF-8";
    lib.c.rollback_if_open();
    EXPECT_EQ(lib.q("SELECT count(*) FROM books"), "2");
}
