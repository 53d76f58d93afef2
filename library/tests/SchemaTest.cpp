// The schema a library ends with, checked against the column lists written
// out here (not against the statements that make it), for a new library and
// for libraries migrated from older versions.

#include "Fixture.h"

#include "library/Schema.h"
#include "library/TextFunctions.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <vector>

using namespace library;
using namespace library::test;

namespace {

struct Col {
    const char* name;
    // The declared type; empty for the column of zerez_search, since an FTS5 table declares none.
    const char* type;
    int notnull; // 1 NOT NULL, 0 nullable, -1 not stated (primary key parts)
    const char* dflt;
    // The place within the primary key, counted from 1, or 0 outside it. It follows the key and
    // not the column order: in book_authors, role is the third column but has 2, because author_id
    // before it is not part of the key.
    int pk;
};

// Every table of the current schema, columns in order.
const std::vector<std::pair<std::string, std::vector<Col>>> EXPECTED = {
    { "meta", { { "key", "TEXT", -1, nullptr, 1 }, { "value", "TEXT", 1, nullptr, 0 } } },
    { "settings", { { "key", "TEXT", -1, nullptr, 1 }, { "value", "TEXT", 1, nullptr, 0 } } },
    { "books",
        { { "id", "INTEGER", -1, nullptr, 1 }, { "uid", "TEXT", 1, nullptr, 0 }, { "title", "TEXT", 1, nullptr, 0 },
            { "title_sort", "TEXT", 0, nullptr, 0 }, { "subtitle", "TEXT", 0, nullptr, 0 },
            { "description", "TEXT", 0, nullptr, 0 }, { "publisher", "TEXT", 0, nullptr, 0 },
            { "published", "TEXT", 0, nullptr, 0 }, { "favourite", "INTEGER", 1, "0", 0 },
            { "added_at", "TEXT", 1, nullptr, 0 }, { "modified_at", "TEXT", 1, nullptr, 0 },
            { "trashed_at", "TEXT", 0, nullptr, 0 }, { "revision", "INTEGER", 1, "1", 0 },
            { "match_key", "TEXT", 0, nullptr, 0 }, { "title_key", "BLOB", 0, nullptr, 0 },
            { "author_key", "BLOB", 0, nullptr, 0 }, { "series_key", "BLOB", 0, nullptr, 0 },
            { "series_idx", "REAL", 0, nullptr, 0 }, { "last_read_at", "TEXT", 0, nullptr, 0 },
            { "cover", "TEXT", 0, nullptr, 0 }, { "cover_fit", "TEXT", 0, nullptr, 0 },
            { "original_title", "TEXT", 0, nullptr, 0 }, { "original_language", "TEXT", 0, nullptr, 0 },
            { "sort_pos", "REAL", 0, nullptr, 0 }, { "kind", "TEXT", 1, "'book'", 0 },
            { "comic_rtl", "INTEGER", 0, nullptr, 0 }, { "comic_pages", "INTEGER", 0, nullptr, 0 },
            { "rating", "INTEGER", 0, nullptr, 0 } } },
    { "files",
        { { "id", "INTEGER", -1, nullptr, 1 }, { "uid", "TEXT", 1, nullptr, 0 }, { "book_id", "INTEGER", 1, nullptr, 0 },
            { "format", "TEXT", 1, nullptr, 0 }, { "path", "TEXT", 1, nullptr, 0 }, { "path_key", "TEXT", 1, nullptr, 0 },
            { "stem_key", "TEXT", 1, nullptr, 0 }, { "size", "INTEGER", 1, nullptr, 0 },
            { "mtime_ms", "INTEGER", 1, nullptr, 0 }, { "sha256", "TEXT", 1, nullptr, 0 },
            { "origin_path", "TEXT", 0, nullptr, 0 }, { "derived_from", "INTEGER", 0, nullptr, 0 },
            { "missing", "INTEGER", 1, "0", 0 }, { "added_at", "TEXT", 1, nullptr, 0 },
            { "changed_size", "INTEGER", 0, nullptr, 0 }, { "changed_mtime_ms", "INTEGER", 0, nullptr, 0 },
            { "drm", "INTEGER", 1, "0", 0 }, { "has_cover", "INTEGER", 1, "0", 0 },
            { "page_count", "INTEGER", 0, nullptr, 0 }, { "word_count", "INTEGER", 0, nullptr, 0 },
            { "pdf_reflowable", "INTEGER", 0, nullptr, 0 } } },
    { "authors",
        { { "id", "INTEGER", -1, nullptr, 1 }, { "name", "TEXT", 1, nullptr, 0 }, { "sort", "TEXT", 0, nullptr, 0 },
            { "name_key", "TEXT", 1, nullptr, 0 } } },
    { "book_authors",
        { { "book_id", "INTEGER", 1, nullptr, 1 }, { "author_id", "INTEGER", 1, nullptr, 0 },
            { "role", "TEXT", 1, "'author'", 2 }, { "position", "INTEGER", 1, nullptr, 3 } } },
    { "series",
        { { "id", "INTEGER", -1, nullptr, 1 }, { "name", "TEXT", 1, nullptr, 0 }, { "sort", "TEXT", 0, nullptr, 0 },
            { "name_key", "TEXT", 1, nullptr, 0 } } },
    { "book_series",
        { { "book_id", "INTEGER", 1, nullptr, 1 }, { "series_id", "INTEGER", 1, nullptr, 2 },
            { "idx", "REAL", 0, nullptr, 0 }, { "position", "INTEGER", 1, nullptr, 0 } } },
    { "tags", { { "id", "INTEGER", -1, nullptr, 1 }, { "name", "TEXT", 1, nullptr, 0 }, { "name_key", "TEXT", 1, nullptr, 0 } } },
    { "book_tags", { { "book_id", "INTEGER", 1, nullptr, 1 }, { "tag_id", "INTEGER", 1, nullptr, 2 } } },
    { "collections",
        { { "id", "INTEGER", -1, nullptr, 1 }, { "uid", "TEXT", 1, nullptr, 0 }, { "name", "TEXT", 1, nullptr, 0 },
            { "kind", "TEXT", 1, "'manual'", 0 }, { "query", "TEXT", 0, nullptr, 0 }, { "position", "INTEGER", 0, nullptr, 0 },
            { "created_at", "TEXT", 1, nullptr, 0 }, { "revision", "INTEGER", 1, "1", 0 }, { "cloth", "INTEGER", 0, nullptr, 0 },
            { "glyph", "TEXT", 0, nullptr, 0 }, { "book_kind", "TEXT", 1, "'book'", 0 } } },
    { "collection_zerez",
        { { "collection_id", "INTEGER", 1, nullptr, 1 }, { "book_id", "INTEGER", 1, nullptr, 2 },
            { "position", "INTEGER", 0, nullptr, 0 } } },
    { "book_languages",
        { { "book_id", "INTEGER", 1, nullptr, 1 }, { "code", "TEXT", 1, nullptr, 2 }, { "position", "INTEGER", 1, nullptr, 0 } } },
    { "identifiers",
        { { "book_id", "INTEGER", 1, nullptr, 1 }, { "type", "TEXT", 1, nullptr, 2 }, { "value", "TEXT", 1, nullptr, 3 } } },
    { "file_positions",
        { { "file_id", "INTEGER", -1, nullptr, 1 }, { "locator", "TEXT", 1, nullptr, 0 }, { "fraction", "REAL", 0, nullptr, 0 },
            { "updated_at", "TEXT", 1, nullptr, 0 } } },
    { "rename_jobs",
        { { "id", "INTEGER", -1, nullptr, 1 }, { "file_id", "INTEGER", 1, nullptr, 0 }, { "to_path", "TEXT", 0, nullptr, 0 },
            { "attempts", "INTEGER", 1, "0", 0 }, { "last_error", "TEXT", 0, nullptr, 0 },
            { "next_try_at", "TEXT", 0, nullptr, 0 }, { "created_at", "TEXT", 1, nullptr, 0 } } },
    { "import_jobs",
        { { "id", "INTEGER", -1, nullptr, 1 }, { "state", "TEXT", 1, nullptr, 0 }, { "created_at", "TEXT", 1, nullptr, 0 },
            { "finished_at", "TEXT", 0, nullptr, 0 } } },
    { "import_items",
        { { "id", "INTEGER", -1, nullptr, 1 }, { "job_id", "INTEGER", 1, nullptr, 0 }, { "path", "TEXT", 1, nullptr, 0 },
            { "state", "TEXT", 1, "'pending'", 0 }, { "code", "TEXT", 0, nullptr, 0 }, { "book_id", "INTEGER", 0, nullptr, 0 },
            { "other_book_id", "INTEGER", 0, nullptr, 0 } } },
    { "zerez_text", { { "id", "INTEGER", -1, nullptr, 1 }, { "text", "TEXT", 1, nullptr, 0 } } },
    { "zerez_search", { { "text", "", 0, nullptr, 0 } } },
    { "calibre_jobs",
        { { "id", "INTEGER", -1, nullptr, 1 }, { "source", "TEXT", 1, nullptr, 0 }, { "library_key", "TEXT", 1, nullptr, 0 },
            { "schema_version", "INTEGER", 1, nullptr, 0 }, { "state", "TEXT", 1, nullptr, 0 },
            { "not_migrated", "TEXT", 1, "'[]'", 0 }, { "created_at", "TEXT", 1, nullptr, 0 },
            { "finished_at", "TEXT", 0, nullptr, 0 }, { "last_run", "TEXT", 0, nullptr, 0 },
            { "unchanged", "INTEGER", 1, "0", 0 }, { "gone", "INTEGER", 1, "0", 0 }, { "gone_titles", "TEXT", 1, "'[]'", 0 },
            { "smart_collections", "TEXT", 1, "'[]'", 0 } } },
    { "calibre_items",
        { { "id", "INTEGER", -1, nullptr, 1 }, { "job_id", "INTEGER", 1, nullptr, 0 }, { "calibre_id", "INTEGER", 1, nullptr, 0 },
            { "calibre_uuid", "TEXT", 1, nullptr, 0 }, { "title", "TEXT", 1, nullptr, 0 }, { "state", "TEXT", 1, "'pending'", 0 },
            { "code", "TEXT", 0, nullptr, 0 }, { "notes", "TEXT", 0, nullptr, 0 }, { "book_id", "INTEGER", 0, nullptr, 0 },
            { "other_book_id", "INTEGER", 0, nullptr, 0 }, { "payload", "TEXT", 0, nullptr, 0 } } },
    { "calibre_zerez",
        { { "library_key", "TEXT", 1, nullptr, 1 }, { "calibre_uuid", "TEXT", 1, nullptr, 2 },
            { "book_id", "INTEGER", 0, nullptr, 0 }, { "migrated_at", "TEXT", 1, nullptr, 0 }, { "fields", "TEXT", 0, nullptr, 0 } } },
    { "calibre_changes",
        { { "id", "INTEGER", -1, nullptr, 1 }, { "job_id", "INTEGER", 1, nullptr, 0 }, { "book_id", "INTEGER", 1, nullptr, 0 },
            { "calibre_uuid", "TEXT", 1, nullptr, 0 }, { "fields", "TEXT", 1, nullptr, 0 }, { "edited", "TEXT", 1, nullptr, 0 },
            { "meta", "TEXT", 1, nullptr, 0 }, { "cover", "TEXT", 0, nullptr, 0 }, { "applied", "INTEGER", 1, "0", 0 } } },
    { "not_duplicates",
        { { "book_a", "INTEGER", 1, nullptr, 1 }, { "book_b", "INTEGER", 1, nullptr, 2 }, { "created_at", "TEXT", 1, nullptr, 0 } } },
    { "aside", { { "temp", "TEXT", -1, nullptr, 1 }, { "path", "TEXT", 1, nullptr, 0 } } },
    { "stray_copies", { { "file_id", "INTEGER", -1, nullptr, 1 } } },
    { "bookmarks",
        { { "id", "INTEGER", -1, nullptr, 1 }, { "file_id", "INTEGER", 1, nullptr, 0 }, { "locator", "TEXT", 1, nullptr, 0 },
            { "fraction", "REAL", 0, nullptr, 0 }, { "excerpt", "TEXT", 1, "''", 0 }, { "created_at", "TEXT", 1, nullptr, 0 } } },
    { "author_names",
        { { "author_id", "INTEGER", 1, nullptr, 1 }, { "name", "TEXT", 1, nullptr, 0 }, { "name_key", "TEXT", 1, nullptr, 2 },
            { "language", "TEXT", 0, nullptr, 0 } } },
    { "reading_state",
        { { "book_id", "INTEGER", -1, nullptr, 1 }, { "status", "TEXT", 1, "'unread'", 0 }, { "progress", "REAL", 0, nullptr, 0 },
            { "last_opened_at", "TEXT", 0, nullptr, 0 }, { "updated_at", "TEXT", 1, nullptr, 0 },
            { "finished_at", "TEXT", 0, nullptr, 0 }, { "origin", "TEXT", 1, "'here'", 0 }, { "origin_id", "TEXT", 0, nullptr, 0 },
            { "origin_name", "TEXT", 0, nullptr, 0 }, { "read_at", "TEXT", 0, nullptr, 0 }, { "started_at", "TEXT", 0, nullptr, 0 } } },
    { "provenance",
        { { "book_id", "INTEGER", 1, nullptr, 1 }, { "field", "TEXT", 1, nullptr, 2 }, { "source", "TEXT", 1, nullptr, 0 },
            { "source_id", "TEXT", 0, nullptr, 0 }, { "at", "TEXT", 0, nullptr, 0 } } },
    { "calibre_smart_collections",
        { { "library_key", "TEXT", 1, nullptr, 1 }, { "source_kind", "TEXT", 1, nullptr, 2 }, { "name", "TEXT", 1, nullptr, 3 },
            { "collection_id", "INTEGER", 0, nullptr, 0 }, { "migrated_at", "TEXT", 1, nullptr, 0 } } },
    { "reading_activity",
        { { "day", "TEXT", 1, nullptr, 1 }, { "book_id", "INTEGER", 1, nullptr, 2 }, { "kind", "TEXT", 1, nullptr, 3 },
            { "origin", "TEXT", 1, "'here'", 4 }, { "seconds", "INTEGER", 1, "0", 0 }, { "events", "INTEGER", 1, "1", 0 },
            { "narrator", "TEXT", 0, nullptr, 0 }, { "updated_at", "TEXT", 1, nullptr, 0 } } },
    { "device_events",
        { { "id", "INTEGER", -1, nullptr, 1 }, { "at", "TEXT", 1, nullptr, 0 }, { "kind", "TEXT", 1, nullptr, 0 },
            { "device_key", "TEXT", 1, nullptr, 0 }, { "device_name", "TEXT", 1, nullptr, 0 },
            { "zerez_count", "INTEGER", 1, "0", 0 } } },
    { "chapter_digests",
        { { "file_id", "INTEGER", 1, nullptr, 1 }, { "chapter_key", "TEXT", 1, nullptr, 2 }, { "model", "TEXT", 1, nullptr, 0 },
            { "prompt_version", "TEXT", 1, nullptr, 0 }, { "text_sha256", "TEXT", 1, nullptr, 0 },
            { "digest", "TEXT", 1, nullptr, 0 }, { "created_at", "TEXT", 1, nullptr, 0 }, { "updated_at", "TEXT", 1, nullptr, 0 } } },
    // Rebuilt last, for its wider source check.
    { "annotations",
        { { "id", "INTEGER", -1, nullptr, 1 }, { "book_id", "INTEGER", 1, nullptr, 0 }, { "file_id", "INTEGER", 0, nullptr, 0 },
            { "cfi", "TEXT", 0, nullptr, 0 }, { "text_excerpt", "TEXT", 1, nullptr, 0 },
            { "context_before", "TEXT", 1, "''", 0 }, { "context_after", "TEXT", 1, "''", 0 },
            { "color", "TEXT", 1, "'amber'", 0 }, { "note", "TEXT", 1, "''", 0 }, { "chapter", "TEXT", 1, "''", 0 },
            { "source", "TEXT", 1, "'reader'", 0 }, { "external_key", "TEXT", 0, nullptr, 0 },
            { "created_at", "TEXT", 1, nullptr, 0 }, { "updated_at", "TEXT", 1, nullptr, 0 } } },
};

// expect_current_schema uses this set in two ways. The SQL of a table must say WITHOUT ROWID
// exactly when its name is here, and the notnull flags of such a table are left out of the
// comparison, since SQLite makes its key columns NOT NULL by itself.
const std::set<std::string> WITHOUT_ROWID = { "meta", "settings", "book_authors", "book_series", "book_tags", "collection_zerez",
    "book_languages", "identifiers", "calibre_zerez", "not_duplicates", "author_names", "provenance", "calibre_smart_collections",
    "chapter_digests" };

// (name, table, unique, partial) of the 50 named indexes.
struct Idx {
    const char* name;
    const char* table;
    bool unique;
    // Tells only that the index has a WHERE clause, not which one. A unique partial index such as
    // files_one_copy restricts just the rows that its WHERE lets in.
    bool partial;
    std::vector<std::string> columns; // "" for an expression
};
// The entries may stand in any order, as each is looked up by name, but their number must agree
// with the total asserted in expect_current_schema, so a new index means changing both. The order
// inside a column list does count: zerez_by_author begins with an expression, hence the empty
// string before author_key.
const std::vector<Idx> INDEXES = {
    { "zerez_live", "books", false, true, { "id" } },
    { "zerez_live_kind", "books", false, true, { "kind", "id" } },
    { "zerez_trashed_kind", "books", false, true, { "kind", "id" } },
    { "zerez_match", "books", false, true, { "match_key" } },
    { "zerez_match_kind", "books", false, true, { "kind", "match_key", "id" } },
    { "zerez_by_title", "books", false, true, { "title_key", "id" } },
    { "zerez_by_author", "books", false, true, { "", "author_key", "series_key", "series_idx", "title_key", "id" } },
    { "zerez_by_series", "books", false, true, { "", "series_key", "series_idx", "title_key", "id" } },
    { "zerez_by_added", "books", false, true, { "added_at", "id" } },
    { "zerez_by_read", "books", false, true, { "", "last_read_at", "id" } },
    { "zerez_by_custom", "books", false, true, { "sort_pos", "id" } },
    { "zerez_by_title_kind", "books", false, true, { "kind", "title_key", "id" } },
    { "zerez_by_author_kind", "books", false, true, { "kind", "", "author_key", "series_key", "series_idx", "title_key", "id" } },
    { "zerez_by_series_kind", "books", false, true, { "kind", "", "series_key", "series_idx", "title_key", "id" } },
    { "zerez_by_added_kind", "books", false, true, { "kind", "added_at", "id" } },
    { "zerez_by_read_kind", "books", false, true, { "kind", "", "last_read_at", "id" } },
    { "zerez_by_custom_kind", "books", false, true, { "kind", "sort_pos", "id" } },
    { "zerez_by_rating_kind", "books", false, true, { "kind", "", "title_key", "id" } },
    { "zerez_favourites", "books", false, true, { "id" } },
    { "zerez_favourites_kind", "books", false, true, { "kind", "id" } },
    { "zerez_no_cover", "books", false, true, { "id" } },
    { "zerez_cover", "books", false, true, { "cover" } },
    { "zerez_no_cover_kind", "books", false, true, { "kind", "id" } },
    { "zerez_no_description", "books", false, true, { "id" } },
    { "zerez_no_description_kind", "books", false, true, { "kind", "id" } },
    { "zerez_no_series", "books", false, true, { "id" } },
    { "zerez_no_series_kind", "books", false, true, { "kind", "id" } },
    { "files_book", "files", false, false, { "book_id" } },
    { "files_sha", "files", false, false, { "sha256" } },
    { "files_stem", "files", false, false, { "stem_key" } },
    { "files_format", "files", false, false, { "format", "book_id" } },
    { "files_has_cover", "files", false, true, { "book_id" } },
    { "files_one_copy", "files", true, true, { "book_id", "format" } },
    { "book_authors_author", "book_authors", false, false, { "author_id" } },
    { "book_series_series", "book_series", false, false, { "series_id" } },
    { "book_tags_tag", "book_tags", false, false, { "tag_id" } },
    { "collection_zerez_book", "collection_zerez", false, false, { "book_id" } },
    { "collections_kind", "collections", false, false, { "kind", "position", "id" } },
    { "collections_book_kind", "collections", false, false, { "book_kind", "position", "id" } },
    { "identifiers_value", "identifiers", false, false, { "type", "value" } },
    { "import_items_job", "import_items", false, false, { "job_id", "state" } },
    { "calibre_items_job", "calibre_items", false, false, { "job_id", "state" } },
    { "calibre_zerez_book", "calibre_zerez", false, false, { "book_id" } },
    { "calibre_changes_job", "calibre_changes", false, false, { "job_id" } },
    { "not_duplicates_b", "not_duplicates", false, false, { "book_b" } },
    { "reading_state_status", "reading_state", false, true, { "status", "book_id" } },
    { "annotations_book", "annotations", false, false, { "book_id", "created_at", "id" } },
    { "annotations_file", "annotations", false, true, { "file_id" } },
    { "annotations_external", "annotations", true, true, { "book_id", "external_key" } },
    { "idx_reading_activity_day", "reading_activity", false, false, { "day" } },
    { "idx_device_events_at", "device_events", false, false, { "at" } },
};

// Compared as a set, so the order of creation is free, but one trigger too many or too few fails.
// Only names are listed here; the Triggers test exercises what some of them do.
const std::set<std::string> TRIGGERS = { "zerez_text_insert", "zerez_text_delete", "zerez_index_insert", "zerez_index_text",
    "zerez_index_title", "zerez_index_delete", "book_authors_index_link", "book_authors_index_unlink", "authors_index_rename",
    "book_series_index_link", "book_series_index_unlink", "book_series_index_move", "series_index_rename",
    "book_tags_index_link", "book_tags_index_unlink", "tags_index_rename", "identifiers_index_link",
    "identifiers_index_unlink", "identifiers_index_change", "author_names_index_add", "author_names_index_remove",
    "author_names_index_change", "reading_state_last_read", "reading_state_last_read_change", "reading_state_last_read_gone" };

// Collects the first column of a query in the order the rows arrive; no rows give an empty vector.
// The order is up to the caller's SQL, and the trigger query can do without one because its names
// go into a set.
std::vector<std::string> names_of(sql::Connection& c, const char* sql)
{
    std::vector<std::string> out;
    auto st = c.prepare(sql);
    while (*st->step())
        out.push_back(st->text(0));
    return out;
}

void expect_current_schema(sql::Connection& c)
{
    EXPECT_EQ(*sql::query_i64(c, "PRAGMA application_id"), 0x5A4F424B);
    // user_version counts the migration steps applied, as the migration tests below rely on, so a
    // finished schema must carry SCHEMA_VERSION whichever version it started from.
    EXPECT_EQ(*sql::query_i64(c, "PRAGMA user_version"), SCHEMA_VERSION);

    // Tables in the order the finished schema lists them; FTS5 shadow tables aside.
    std::vector<std::string> tables = names_of(c,
        "SELECT name FROM sqlite_schema WHERE type = 'table' AND name NOT LIKE 'sqlite_%' AND name NOT LIKE 'zerez_search_%' ORDER BY rowid");
    // The LIKE patterns above need at least one character after the prefix, as the underscore
    // stands for any single one. zerez_search itself therefore stays in the list, while a shadow
    // table such as zerez_search_data drops out, and so does SQLite's own sqlite_sequence.
    std::vector<std::string> expected_tables;
    for (const auto& [t, cols] : EXPECTED)
        expected_tables.push_back(t);
    // The order is part of the check. A table that a migration drops and creates again gets a new
    // row at the end of sqlite_schema, so its entry in EXPECTED has to move as well.
    EXPECT_EQ(tables, expected_tables);

    for (const auto& [table, cols] : EXPECTED) {
        auto st = c.prepare("SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info(?1) ORDER BY cid");
        st->bind(1, table);
        std::size_t i = 0;
        while (*st->step()) {
            // Has to be an ASSERT: with an extra column, i equals cols.size() and the next line
            // would read past the end of the vector.
            ASSERT_LT(i, cols.size()) << table << ": extra column " << st->text(0);
            const Col& e = cols[i];
            EXPECT_EQ(st->text(0), e.name) << table << " column " << i;
            EXPECT_EQ(st->text(1), e.type) << table << "." << e.name;
            // Columns marked -1 are skipped, and so is each column of a WITHOUT ROWID table. In
            // books, uid has 1 and is compared, while id has -1 and is not.
            if (e.notnull >= 0 && !WITHOUT_ROWID.count(table))
                EXPECT_EQ(st->i64(2), e.notnull) << table << "." << e.name;
            EXPECT_EQ(st->opt_text(3), e.dflt ? std::optional<std::string>(e.dflt) : std::nullopt) << table << "." << e.name;
            EXPECT_EQ(st->i64(4), e.pk) << table << "." << e.name;
            ++i;
        }
        // Catches missing columns, which the loop alone would pass over: a table with three of
        // four expected columns leaves i at 3. A table that does not exist leaves it at 0.
        EXPECT_EQ(i, cols.size()) << table;
        // No column flag tells how a table is stored, so its CREATE statement is searched. The
        // check works both ways, for tables in the set and for the rest. The search minds letter
        // case, so the schema statements have to write the words in capitals.
        auto sql_text = *table_sql(c, table);
        EXPECT_EQ(sql_text->find("WITHOUT ROWID") != std::string::npos, WITHOUT_ROWID.count(table) == 1) << table;
    }

    // Indexes that SQLite makes by itself for UNIQUE and PRIMARY KEY constraints have NULL in the
    // sql column and are left out here.
    std::vector<std::string> index_names = names_of(c, "SELECT name FROM sqlite_schema WHERE type = 'index' AND sql IS NOT NULL ORDER BY name");
    // Together with the lookups below, this rules out an index that nobody listed: there are 51
    // rows, and each of the 51 different names in INDEXES must be found among them.
    EXPECT_EQ(index_names.size(), 51u);
    for (const auto& idx : INDEXES) {
        auto st = c.prepare("SELECT tbl_name, sql FROM sqlite_schema WHERE type = 'index' AND name = ?1");
        st->bind(1, idx.name);
        ASSERT_TRUE(*st->step()) << idx.name;
        EXPECT_EQ(st->text(0), idx.table) << idx.name;
        auto list = c.prepare("SELECT \"unique\", partial FROM pragma_index_list(?1) WHERE name = ?2");
        list->bind(1, idx.table).bind(2, idx.name);
        ASSERT_TRUE(*list->step()) << idx.name;
        EXPECT_EQ(list->i64(0) != 0, idx.unique) << idx.name;
        EXPECT_EQ(list->i64(1) != 0, idx.partial) << idx.name;
        // Gives one row for each key column, in key order. The name is NULL where the key is an
        // expression, and coalesce turns that into the empty string used in INDEXES, so
        // zerez_by_read yields an empty string, last_read_at and id.
        auto cols = c.prepare("SELECT coalesce(name, '') FROM pragma_index_info(?1) ORDER BY seqno");
        cols->bind(1, idx.name);
        std::vector<std::string> got;
        while (*cols->step())
            got.push_back(cols->text(0));
        EXPECT_EQ(got, idx.columns) << idx.name;
    }
    // For these two the whole definition is compared, including the WHERE that the partial flag
    // only hints at. The loop above has already returned if either index was absent, so the inner
    // star has a text to take. Spacing and letter case may differ from the constants, as
    // LiveIndexCheck shows.
    EXPECT_TRUE(same_index_definition(**index_sql(c, "zerez_live"), ZEREZ_LIVE_SQL));
    EXPECT_TRUE(same_index_definition(**index_sql(c, "zerez_live_kind"), ZEREZ_LIVE_KIND_SQL));

    auto triggers = names_of(c, "SELECT name FROM sqlite_schema WHERE type = 'trigger'");
    EXPECT_EQ(std::set<std::string>(triggers.begin(), triggers.end()), TRIGGERS);
    auto views = names_of(c, "SELECT name FROM sqlite_schema WHERE type = 'view' ORDER BY name");
    EXPECT_EQ(views, (std::vector<std::string> { "zerez_search_source", "zerez_sort_source" }));
    // The tokenizer of a virtual table appears only in its CREATE statement. With trigram, MATCH
    // finds a run of three or more characters anywhere in the text, not just whole words.
    auto fts = *table_sql(c, "zerez_search");
    EXPECT_NE(fts->find("tokenize='trigram'"), std::string::npos);
}

// Gives a private, empty database that vanishes with its connection. A new SQLite database has
// user_version 0, which is why the tests pass 0 as the starting version to their first
// run_migrations. Unlike new_library it applies no steps, so each test can stop at the version it
// needs.
sql::Connection memory_db()
{
    auto c = sql::Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    // Not an ASSERT, because that would return without a value, which does not compile in a
    // function that returns a connection.
    EXPECT_TRUE(configure_writer_connection(*c).ok());
    return std::move(*c);
}

} // namespace

// Runs the same check as the migrated libraries in the next test, so a new library and an old one
// cannot drift apart unnoticed.
TEST(Schema, NewLibraryHasTheCurrentSchema)
{
    TempDir dir;
    auto h = new_library(dir / "lib");
    expect_current_schema(h.writer);
}

// Makes each old library by running only the first steps of the current list, then brings it up to
// date. With from at 3, subspan(0, 3) applies three steps and user_version becomes 3; the second
// run starts there and must end with the same schema as a new library.
TEST(Schema, OlderLibrariesMigrateToTheSameSchema)
{
    for (int64_t from : { 1, 3, 7, 8, 13, 15, 20, 24, 25, 26 }) {
        // Adds the starting version to each failure message of this round, including those raised
        // inside expect_current_schema.
        SCOPED_TRACE(from);
        auto c = memory_db();
        ASSERT_TRUE(run_migrations(c, 0, migration_steps().subspan(0, static_cast<std::size_t>(from))).ok());
        EXPECT_EQ(*sql::query_i64(c, "PRAGMA user_version"), from);
        // The second run gets the full list together with the starting version, not just the
        // remaining steps, so the count of steps to pass over comes from the from argument. It has
        // to agree with user_version, as checked just before.
        auto r = run_migrations(c, from, migration_steps());
        // GoogleTest evaluates the streamed part only when the assertion fails, so error() is not
        // called on a successful result.
        ASSERT_TRUE(r.ok()) << display_library_error(r.error());
        expect_current_schema(c);
        // The library's own triggers and views must pass this check; ForeignTriggersAreRefused
        // covers the objects that must not.
        EXPECT_TRUE(check_schema_objects(c, 26).ok());
    }
}

// Starts at version 7, where books already has a rating column, and follows the values through the
// later steps. Ratings 9 and 8 turn into favourite 1 and rating 5 into 0, so the cut lies above 5
// and no higher than 8. In all three rows the old rating is cleared afterwards.
TEST(Schema, RatingsBecomeFavourites)
{
    auto c = memory_db();
    ASSERT_TRUE(run_migrations(c, 0, migration_steps().subspan(0, 7)).ok());
    // The rating also serves as the uid, which gives the three books different ones.
    for (int r : { 9, 8, 5 })
        ASSERT_TRUE(sql::execute(c, "INSERT INTO books(uid, title, added_at, modified_at, rating) VALUES (?1, 't', 'x', 'x', ?2)",
            std::to_string(r), r).ok());
    ASSERT_TRUE(run_migrations(c, 7, migration_steps()).ok());
    auto st = c.prepare("SELECT favourite, rating FROM books ORDER BY id");
    std::vector<std::pair<int64_t, bool>> got;
    // The second half of the pair tells whether rating is NULL, so true for each row means that no
    // old number is left in the column.
    while (*st->step())
        got.emplace_back(st->i64(0), st->is_null(1));
    EXPECT_EQ(got, (std::vector<std::pair<int64_t, bool>> { { 1, true }, { 1, true }, { 0, true } }));
}

// SQLite cannot change a CHECK on an existing column in place, so the table has to be rebuilt to
// accept more sources. The test looks for what a rebuild can lose: the rows with their ids, the
// counter for new ids, the indexes, the CHECK itself and valid foreign keys.
TEST(Schema, AnnotationSourcesWidenWithoutLosingRows)
{
    auto c = memory_db();
    ASSERT_TRUE(run_migrations(c, 0, migration_steps().subspan(0, 26)).ok());
    ASSERT_TRUE(c.exec("INSERT INTO books(uid, title, added_at, modified_at) VALUES ('b', 't', 'x', 'x');"
                       "INSERT INTO annotations(book_id, text_excerpt, note, source, external_key, created_at, updated_at) VALUES"
                       " (1, 'one', 'n1', 'kobo', 'k1', 'T1', 'T1'), (1, 'two', '', 'reader', NULL, 'T2', 'T2'),"
                       " (1, 'three', '', 'koreader', 'k3', 'T3', 'T3');"
                       "DELETE FROM annotations WHERE id = 3;")
                    .ok());
    // Shows that version 26 refuses this source, so that the same insert passing after the
    // migration means something. The refused statement stores nothing and uses up no id.
    EXPECT_FALSE(c.exec("INSERT INTO annotations(book_id, text_excerpt, source, created_at, updated_at) VALUES (1, 'p', 'pocketbook', 'T', 'T')")
                     .ok());
    ASSERT_TRUE(run_migrations(c, 26, migration_steps()).ok());

    // The external key may be NULL and is shown as a dash. The second row has an empty note, which
    // is why the expected text has two spaces before reader.
    auto st = c.prepare("SELECT id, text_excerpt, note, source, coalesce(external_key, '-') FROM annotations ORDER BY id");
    std::vector<std::string> rows;
    while (*st->step())
        rows.push_back(std::to_string(st->i64(0)) + " " + st->text(1) + " " + st->text(2) + " " + st->text(3) + " " + st->text(4));
    EXPECT_EQ(rows, (std::vector<std::string> { "1 one n1 kobo k1", "2 two  reader -" }));

    // Ids are not reused: the deleted third one stays taken.
    ASSERT_TRUE(c.exec("INSERT INTO annotations(book_id, text_excerpt, source, created_at, updated_at) VALUES (1, 'p', 'pocketbook', 'T', 'T')")
                    .ok());
    // Only ids 1 and 2 are left in the table, so counting on from the highest one would give 3.
    // Getting 4 proves that the counter was carried over to the rebuilt table.
    EXPECT_EQ(c.last_insert_rowid(), 4);
    // The list of sources was widened, not dropped: an unknown one is still refused.
    EXPECT_FALSE(c.exec("INSERT INTO annotations(book_id, text_excerpt, source, created_at, updated_at) VALUES (1, 'q', 'nook', 'T', 'T')")
                     .ok());
    // Book 1 already has an annotation with key k1, so this row breaks the unique index on book_id
    // and external_key. Dropping a table drops its indexes too, so the rebuild has to create them
    // again. The source is left out and falls back to its default.
    EXPECT_FALSE(c.exec("INSERT INTO annotations(book_id, text_excerpt, external_key, created_at, updated_at) VALUES (1, 'r', 'k1', 'T', 'T')")
                     .ok())
        << "the external-key index is back";
    EXPECT_EQ(*sql::query_i64(c, "SELECT count(*) FROM pragma_foreign_key_check('annotations')"), 0);
}

// The books are there before the last steps run, so the index has to cover rows that are older
// than itself. One book has a cover and the other has NULL.
TEST(Schema, BooksAreFoundByTheirCoverThroughAnIndex)
{
    auto c = memory_db();
    ASSERT_TRUE(run_migrations(c, 0, migration_steps().subspan(0, 27)).ok());
    ASSERT_TRUE(c.exec("INSERT INTO books(uid, title, added_at, modified_at, cover) VALUES ('b', 't', 'x', 'x', 'c1'),"
                       " ('d', 'u', 'x', 'x', NULL)")
                    .ok());
    ASSERT_TRUE(run_migrations(c, 27, migration_steps()).ok());
    // EXPLAIN QUERY PLAN does not run the query, so the parameter can stay unbound. SQLite uses a
    // partial index only if the conditions of the query imply the WHERE of the index, so the
    // trashed_at term belongs to what is tested and should not be dropped as needless.
    auto plan = c.prepare("EXPLAIN QUERY PLAN SELECT id FROM books WHERE cover = ?1 AND trashed_at IS NULL");
    ASSERT_TRUE(plan);
    std::string detail;
    // A plan can have several rows; the readable description is the fourth column, and all of them
    // are joined so that a failure prints the whole plan.
    while (*plan->step())
        detail += plan->text(3) + ";";
    EXPECT_NE(detail.find("zerez_cover"), std::string::npos) << detail;
    EXPECT_EQ(*sql::query_i64(c, "SELECT id FROM books WHERE cover = 'c1'"), 1);
}

// Version 8 still accepts two kepub files made from the same epub, but files_one_copy later allows
// a book one such copy for each format. The migration has to settle this before the index can
// hold: file 2 keeps its link to file 1, while file 3 loses it and is listed in stray_copies.
// Neither row is deleted.
TEST(Schema, StrayConvertedCopiesAreListed)
{
    auto c = memory_db();
    ASSERT_TRUE(run_migrations(c, 0, migration_steps().subspan(0, 8)).ok());
    ASSERT_TRUE(c.exec("INSERT INTO books(uid, title, added_at, modified_at) VALUES ('b', 't', 'x', 'x');"
                       "INSERT INTO files(uid, book_id, format, path, path_key, stem_key, size, mtime_ms, sha256, added_at) VALUES"
                       " ('f1', 1, 'epub', 'a.epub', 'a.epub', 'a', 1, 1, 's', 'x'),"
                       " ('f2', 1, 'kepub', 'a.kepub.epub', 'a.kepub.epub', 'a', 1, 1, 's', 'x'),"
                       " ('f3', 1, 'kepub', 'b.kepub.epub', 'b.kepub.epub', 'b', 1, 1, 's', 'x');"
                       "UPDATE files SET derived_from = 1 WHERE id IN (2, 3);").ok());
    ASSERT_TRUE(run_migrations(c, 8, migration_steps()).ok());
    // With a single row, group_concat gives the text 3, which is read as the number 3. File 2 must
    // not be listed.
    EXPECT_EQ(*sql::query_i64(c, "SELECT group_concat(file_id) FROM stray_copies"), 3);
    EXPECT_EQ(*sql::query_i64(c, "SELECT derived_from FROM files WHERE id = 2"), 1);
    // Asks for IS NULL inside the SQL, so that the answer is a 1 or 0 that query_i64 can return.
    EXPECT_EQ(*sql::query_i64(c, "SELECT derived_from IS NULL FROM files WHERE id = 3"), 1);
}

// A migration that fails must leave the database as it was, so that it can still be used at its
// old version or tried again. The test compares the version number, the text of the table being
// rebuilt and a column that only later versions have.
TEST(Schema, FailedStepLeavesDatabaseUnchanged)
{
    auto c = memory_db();
    ASSERT_TRUE(run_migrations(c, 0, migration_steps().subspan(0, 15)).ok());
    // A status the rebuilt table refuses makes step 16 fail while copying back.
    ASSERT_TRUE(c.exec("INSERT INTO books(uid, title, added_at, modified_at) VALUES ('b', 't', 'x', 'x');"
                       "PRAGMA ignore_check_constraints = ON;"
                       "INSERT INTO reading_state(book_id, status, updated_at) VALUES (1, 'bogus', 'x');"
                       "PRAGMA ignore_check_constraints = OFF;").ok());
    auto before = *table_sql(c, "reading_state");
    auto r = run_migrations(c, 15, migration_steps());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(*sql::query_i64(c, "PRAGMA user_version"), 15);
    EXPECT_EQ(*table_sql(c, "reading_state"), before);
    // Version 15 has no has_cover column, so finding it here would mean that part of the work had
    // stayed behind.
    EXPECT_EQ(*sql::query_i64(c, "SELECT count(*) FROM pragma_table_info('files') WHERE name = 'has_cover'"), 0);
}

// Adding a column that already exists is an error in SQLite, so the steps have to cope with one
// that is present. The ALTER statements do not touch user_version: the database still counts as
// version 15 though it has three columns of later versions.
TEST(Schema, ExistingLaterColumnsAreNotAddedTwice)
{
    auto c = memory_db();
    ASSERT_TRUE(run_migrations(c, 0, migration_steps().subspan(0, 15)).ok());
    ASSERT_TRUE(c.exec("ALTER TABLE files ADD COLUMN has_cover INTEGER NOT NULL DEFAULT 0 CHECK (has_cover IN (0, 1));"
                       "ALTER TABLE books ADD COLUMN sort_pos REAL;"
                       "ALTER TABLE books ADD COLUMN kind TEXT NOT NULL DEFAULT 'book' CHECK (kind IN ('book', 'comic'));").ok());
    auto r = run_migrations(c, 15, migration_steps());
    EXPECT_TRUE(r.ok()) << (r ? "" : display_library_error(r.error()));
}

// Covers both sides of the repair: an index that matches in all but its spelling is left alone,
// and one that has the right name but the wrong definition is replaced.
TEST(Schema, LiveIndexCheck)
{
    auto c = memory_db();
    ASSERT_TRUE(run_migrations(c, 0, migration_steps()).ok());
    // Re-spaced, upper-cased text is the same definition; one without its WHERE is not.
    ASSERT_TRUE(c.exec("DROP INDEX zerez_live; CREATE INDEX zerez_live ON BOOKS ( id )   WHERE trashed_at IS NULL").ok());
    // SQLite keeps the text of an index much as it was written, odd spacing included. If
    // ensure_live_indexes had dropped and remade the index, the stored text would differ from this
    // copy.
    auto kept = *index_sql(c, "zerez_live");
    ASSERT_TRUE(ensure_live_indexes(c).ok());
    EXPECT_EQ(*index_sql(c, "zerez_live"), kept);
    ASSERT_TRUE(c.exec("DROP INDEX zerez_live_kind; CREATE INDEX zerez_live_kind ON books(kind, id)").ok());
    // An index of this name exists, on the right columns, but it lacks its WHERE and so counts as
    // wrong. After ensure_live_indexes the same call answers true.
    EXPECT_FALSE(*ensure_zerez_live_kind_index(c));
    ASSERT_TRUE(ensure_live_indexes(c).ok());
    EXPECT_TRUE(*ensure_zerez_live_kind_index(c));
    // IF NOT EXISTS, letter case and the spaces around the brackets all drop out of the
    // comparison.
    EXPECT_TRUE(same_index_definition("CREATE INDEX IF NOT EXISTS a ON b(c)", "create index a on b ( c )"));
}

// A trigger stored in a library file runs on ordinary writes, so one that the library did not make
// could change or delete data: here, adding a tag would empty books. check_schema_objects
// therefore refuses objects it does not know.
TEST(Schema, ForeignTriggersAreRefused)
{
    auto c = memory_db();
    ASSERT_TRUE(run_migrations(c, 0, migration_steps()).ok());
    // Passing first shows that the refusal below comes from the added trigger and not from
    // something the migration left.
    EXPECT_TRUE(check_schema_objects(c, 26).ok());
    ASSERT_TRUE(c.exec("CREATE TRIGGER sneaky AFTER INSERT ON tags BEGIN DELETE FROM books; END").ok());
    auto r = check_schema_objects(c, 26);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, ErrorKind::foreign);
    ASSERT_TRUE(c.exec("DROP TRIGGER sneaky; DROP VIEW zerez_sort_source;"
                       "CREATE VIEW zerez_sort_source(id, title_key, author_key, series_key, series_idx) AS SELECT 1, 2, 3, 4, 5").ok());
    // The foreign trigger is gone by now, so only the view can cause this. It has a known name and
    // plausible columns but another body, which shows that names alone are not enough to pass.
    EXPECT_FALSE(check_schema_objects(c, 26).ok());
}

// Follows one book through its life using plain SQL for most writes, so that changes in the search
// text, the sort keys and last_read_at can only come from triggers. The library is new, so the
// first book, author and name get the id 1 that the statements use.
TEST(Schema, Triggers)
{
    TempDir dir;
    auto h = new_library(dir / "lib");
    auto& c = h.writer;
    int64_t id = insert_book(c, "Ärger im Café");
    // The title is stored folded: capitals become small letters and accents go, so Ärger turns
    // into arger. The line breaks after it are all that remains of the parts this book lacks, such
    // as authors, series and tags.
    EXPECT_EQ(*sql::query_text(c, "SELECT text FROM zerez_text WHERE id = ?1", id), "arger im cafe\n\n\n\n\n");
    EXPECT_EQ(*sql::query_i64(c, "SELECT title_key IS NOT NULL AND author_key IS NULL AND series_key IS NULL FROM books WHERE id = ?1", id), 1);

    ASSERT_TRUE(c.exec("INSERT INTO authors(name, name_key) VALUES ('Lev Tolstoy', 'lev tolstoy');"
                       "INSERT INTO book_authors(book_id, author_id, role, position) VALUES (1, 1, 'author', 0);"
                       "INSERT INTO author_names(author_id, name, name_key) VALUES (1, 'Лев Толстой', 'лев толстой');").ok());
    // The book is found by a piece of its author's name in a second script, although only
    // author_names holds that form. The rowid in the index is the id of the book.
    EXPECT_EQ(*sql::query_i64(c, "SELECT rowid FROM zerez_search WHERE zerez_search MATCH 'толс'"), id);
    // This key was NULL when the book was added; linking the author filled it in without an update
    // to books here.
    EXPECT_EQ(*sql::query_i64(c, "SELECT author_key IS NOT NULL FROM books WHERE id = 1"), 1);

    ASSERT_TRUE(c.exec("INSERT INTO reading_state(book_id, status, last_opened_at, updated_at) VALUES (1, 'reading', 'T1', 'T1')").ok());
    EXPECT_EQ(*sql::query_text(c, "SELECT last_read_at FROM books WHERE id = 1"), "T1");
    ASSERT_TRUE(c.exec("DELETE FROM reading_state").ok());
    // With its reading state gone, the book goes back to having no reading time; NULL is returned
    // as nullopt.
    EXPECT_EQ(*sql::query_text(c, "SELECT last_read_at FROM books WHERE id = 1"), std::nullopt);

    // Links keep a person in place; a deleted book takes its text and index entry along.
    EXPECT_FALSE(c.exec("DELETE FROM authors WHERE id = 1").ok());
    ASSERT_TRUE(c.exec("DELETE FROM books WHERE id = 1").ok());
    EXPECT_EQ(*sql::query_i64(c, "SELECT count(*) FROM zerez_text"), 0);
    EXPECT_EQ(*sql::query_i64(c, "SELECT count(*) FROM zerez_search WHERE zerez_search MATCH 'cafe'"), 0);
    // The author outlives the only linked book, so deleting a book does not clean up the people it
    // named.
    EXPECT_EQ(*sql::query_i64(c, "SELECT count(*) FROM authors"), 1);
}

// Tries rows that the database itself must refuse, whatever code writes them. The two books get
// ids 1 and 2, and the statements below refer to those.
TEST(Schema, Constraints)
{
    TempDir dir;
    auto h = new_library(dir / "lib");
    auto& c = h.writer;
    insert_book(c, "a");
    insert_book(c, "b");
    EXPECT_FALSE(c.exec("INSERT INTO provenance(book_id, field, source) VALUES (1, 'title', 'addon')").ok());
    // The refused row above stored nothing, so the key of book 1 and title is still free for this
    // one.
    EXPECT_TRUE(c.exec("INSERT INTO provenance(book_id, field, source, at) VALUES (1, 'title', 'user', 'T')").ok());
    // Both books exist, so it is the order that is refused: the smaller id has to come first. This
    // leaves one possible row for a pair, and the same pair cannot be stored again the other way
    // round.
    EXPECT_FALSE(c.exec("INSERT INTO not_duplicates(book_a, book_b, created_at) VALUES (2, 1, 'T')").ok());
    ASSERT_TRUE(c.exec("INSERT INTO files(uid, book_id, format, path, path_key, stem_key, size, mtime_ms, sha256, added_at) VALUES"
                       " ('f1', 1, 'epub', 'a.epub', 'a.epub', 'a', 1, 1, 's', 'x'),"
                       " ('f2', 1, 'kepub', 'a.kepub.epub', 'a.kepub.epub', 'a', 1, 1, 's', 'x');"
                       "UPDATE files SET derived_from = 1 WHERE id = 2;").ok());
    // The uid and path are new, but book 1 already has a converted kepub in file 2, so this second
    // one breaks files_one_copy on the pair of book_id and format.
    EXPECT_FALSE(c.exec("INSERT INTO files(uid, book_id, format, path, path_key, stem_key, size, mtime_ms, sha256, added_at, derived_from)"
                        " VALUES ('f3', 1, 'kepub', 'b.kepub.epub', 'b.kepub.epub', 'b', 1, 1, 's', 'x', 1)").ok());
}

// The same database is probed at version 15 and again when finished. The old version has
// zerez_live already but neither books.kind nor files.has_cover, and without kind there can be no
// matching zerez_live_kind index either.
TEST(SchemaFeatures, ProbesOnOldAndNew)
{
    auto c = memory_db();
    ASSERT_TRUE(run_migrations(c, 0, migration_steps().subspan(0, 15)).ok());
    ReadContext old_ctx(c);
    EXPECT_FALSE(old_ctx.has(Feature::zerez_kind));
    EXPECT_FALSE(old_ctx.has(Feature::files_has_cover));
    EXPECT_TRUE(old_ctx.has(Feature::zerez_live_ok));
    EXPECT_FALSE(old_ctx.has(Feature::zerez_live_kind_ok));
    ASSERT_TRUE(run_migrations(c, 15, migration_steps()).ok());
    // Probes afresh, because old_ctx was made for the schema as it stood before the migration.
    auto f = *probe_schema_features(c);
    for (bool b : f.flags)
        EXPECT_TRUE(b);
}
