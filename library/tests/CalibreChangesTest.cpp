/*
 * Checks how stored Calibre change rows are read back and how a user's edit of a book's metadata
 * is saved. The first test writes job and change rows by SQL, then reads them through the shared
 * query and row reader. The second loads the metadata, alters it and saves it, looking at the
 * stored title, its provenance and the snapshot flag. Refused edits must leave the stored title
 * alone.
 */
#include <gtest/gtest.h>

#include "Fixture.h"
#include "library/BookReader.h"
#include "library/CalibreChanges.h"

using namespace library;
using namespace library::test;

namespace {

class CalibreChanges : public ::testing::Test {
protected:
    TempDir dir;
    LibraryHandle h = new_library(dir / "lib");

    // ASSERT_TRUE leaves only this helper, so the test body goes on after a failed statement.
    void exec(const std::string& sql)
    {
        auto r = h.writer.exec(sql);
        ASSERT_TRUE(r) << r.error().message;
    }
};

TEST_F(CalibreChanges, RowsReadWithTheirListsAndBadListsReadEmpty)
{
    auto book = insert_book(h.writer, "Title");
    insert_file(h, book, "A/t.epub", "bytes");
    // The job goes in first because the change row names it as job 1.
    exec("INSERT INTO calibre_jobs(id, source, library_key, schema_version, state, created_at) "
         "VALUES (1, 's', 'k', 1, 'finished', 'x')");
    // One row holds both cases: a valid list with spaces around it, and text that is not JSON and
    // must read as an empty list, not as an error.
    exec("INSERT INTO calibre_changes(job_id, book_id, calibre_uuid, fields, edited, meta, applied) VALUES "
         "(1, " + std::to_string(book) + ", 'u', ' [\"title\",\"cover\"] ', 'not json', '{}', 1)");
    auto st = h.writer.prepare(CALIBRE_CHANGES_SQL);
    ASSERT_TRUE(st);
    st->bind_all(int64_t(1), CALIBRE_CHANGES_LIMIT);
    auto rows = ok(read_calibre_change_rows(*st));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].title, "Title");
    EXPECT_TRUE(rows[0].sha256);
    EXPECT_EQ(rows[0].fields, (std::vector<std::string> { "title", "cover" }));
    EXPECT_TRUE(rows[0].edited.empty());
    EXPECT_TRUE(rows[0].applied);
    EXPECT_EQ(first_field_besides_cover({ "cover", "tags" }), "tags");
    EXPECT_TRUE(fields_have_cover(rows[0].fields));
    EXPECT_FALSE(fields_have_authors(rows[0].fields));

    EXPECT_EQ(ok(count_for_id(h.writer, "SELECT count(*) FROM calibre_changes WHERE job_id = ?1", 1)), 1);
    EXPECT_FALSE(count_for_id(h.writer, "SELECT count(*) FROM calibre_changes", 1)) << "one parameter is required";
}

TEST_F(CalibreChanges, UserEditWritesProvenanceAndRefusesEmptyTitles)
{
    auto book = insert_book(h.writer, "Old");
    auto meta = ok(load_book_meta(h.writer, book));
    meta.title = "New";
    ok(edit_book_meta_as_user(h, book, meta));
    EXPECT_EQ(ok(load_book_meta(h.writer, book)).title, "New");
    auto src = sql::query_text(h.writer, "SELECT source FROM provenance WHERE book_id = ?1 AND field = 'title'", book);
    // The outer check catches a failed query, the inner one a missing value.
    ASSERT_TRUE(src && *src);
    EXPECT_EQ(**src, "user");
    EXPECT_TRUE(h.snapshot.due);

    // The bytes are U+2003, an em space, so trimming only ASCII blanks would leave a title that is
    // not empty.
    meta.title = " \xE2\x80\x83 ";
    auto r = edit_book_meta_as_user(h, book, meta);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::invalid);
    EXPECT_EQ(ok(load_book_meta(h.writer, book)).title, "New");

    // Comes last because the handle refuses edits from here on. The new title is valid, so
    // read-only mode is the only ground for refusal.
    switch_to_read_only(h, "damaged");
    meta.title = "Other";
    EXPECT_EQ(edit_book_meta_as_user(h, book, meta).error().kind, ErrorKind::read_only);
}

} // namespace
