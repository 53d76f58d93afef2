/*
 * Checks how a book record becomes database rows: cleaned text, generated or given identity and
 * times, the source noted for each field, and the place in the manual order. The tests insert
 * through one call and then read single columns as text, so they see what is stored and not what a
 * loader makes of it. Besides the current schema, an older one and one without a rating column are
 * built in memory, because the insert statement depends on the columns there are. The last tests
 * follow the sort positions as books are put between others.
 */
#include "library/Insert.h"

#include "library/BookReader.h"
#include "library/Library.h"
#include "library/Schema.h"

#include "Fixture.h"

#include <gtest/gtest.h>

#include <map>

using namespace library;
using namespace library::test;

namespace {

// Runs the first `version` migration steps on an empty database in memory, so 21 stops at schema
// 21. EXPECT is used because ASSERT cannot stand in a function that returns a value.
sql::Connection database_at(int64_t version)
{
    auto c = sql::Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    EXPECT_TRUE(configure_writer_connection(*c).ok());
    EXPECT_TRUE(run_migrations(*c, 0, migration_steps().subspan(0, static_cast<std::size_t>(version))).ok());
    return std::move(*c);
}

// A later schema whose books table lost its rating column.
sql::Connection database_without_rating()
{
    // The tables are made by hand without any migration, so the script also has to set
    // user_version itself.
    auto c = sql::Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    EXPECT_TRUE(configure_writer_connection(*c).ok());
    EXPECT_TRUE(c->exec(R"SQL(
CREATE TABLE books (id INTEGER PRIMARY KEY AUTOINCREMENT, uid TEXT NOT NULL UNIQUE, title TEXT NOT NULL, title_sort TEXT,
  subtitle TEXT, description TEXT, publisher TEXT, published TEXT, favourite INTEGER NOT NULL DEFAULT 0, added_at TEXT NOT NULL,
  modified_at TEXT NOT NULL, trashed_at TEXT, revision INTEGER NOT NULL DEFAULT 1, match_key TEXT, title_key BLOB,
  sort_pos REAL, kind TEXT NOT NULL DEFAULT 'book', comic_rtl INTEGER, comic_pages INTEGER, original_title TEXT,
  original_language TEXT);
CREATE TABLE authors (id INTEGER PRIMARY KEY, name TEXT NOT NULL, sort TEXT, name_key TEXT NOT NULL UNIQUE);
CREATE TABLE book_authors (book_id INTEGER, author_id INTEGER, role TEXT, position INTEGER, PRIMARY KEY (book_id, role, position));
CREATE TABLE series (id INTEGER PRIMARY KEY, name TEXT NOT NULL, sort TEXT, name_key TEXT NOT NULL UNIQUE);
CREATE TABLE book_series (book_id INTEGER, series_id INTEGER, idx REAL, position INTEGER, PRIMARY KEY (book_id, series_id));
CREATE TABLE tags (id INTEGER PRIMARY KEY, name TEXT NOT NULL, name_key TEXT NOT NULL UNIQUE);
CREATE TABLE book_tags (book_id INTEGER, tag_id INTEGER, PRIMARY KEY (book_id, tag_id));
CREATE TABLE book_languages (book_id INTEGER, code TEXT, position INTEGER, PRIMARY KEY (book_id, code));
CREATE TABLE identifiers (book_id INTEGER, type TEXT, value TEXT, PRIMARY KEY (book_id, type, value));
CREATE TABLE provenance (book_id INTEGER, field TEXT, source TEXT, source_id TEXT, at TEXT, PRIMARY KEY (book_id, field));
PRAGMA user_version = 26;
)SQL").ok());
    return std::move(*c);
}

// A record with many fields filled and several in need of cleaning. There is no description, which
// the provenance test depends on.
BookMeta rich_comic()
{
    BookMeta m;
    // The accent is a separate combining character (U+0301) after the e, and blanks surround the
    // title. The stored title is trimmed and holds the single character U+00E9.
    m.title = "  Cafe\xCC\x81 Nights ";
    m.subtitle = " \t ";
    m.publisher = " Harbour ";
    m.rating = 7;
    m.kind = BookKind::comic;
    m.authors = { { "Doe, Jane", PersonRole::author, std::string("Doe, Jane") }, { "Ann Roe", PersonRole::illustrator, {} } };
    m.series = { { "Night Harbour", 2.0 } };
    m.tags = { "Noir" };
    m.languages = { "en" };
    // These two lead to two provenance fields: the ISBN has one of its own beside the general
    // "identifiers".
    m.identifiers = { { "isbn", "9780000000001" }, { "uuid", "u-1" } };
    m.original = Original { "Nuits", std::string("fr") };
    return m;
}

// Keyed by field, so a comparison does not depend on row order.
std::map<std::string, std::string> provenance_of(sql::Connection& c, int64_t id)
{
    std::map<std::string, std::string> out;
    auto st = c.prepare("SELECT field, source FROM provenance WHERE book_id = ?1");
    st->bind(1, id);
    while (*st->step())
        out[st->text(0)] = st->text(1);
    return out;
}

std::optional<std::string> column_text(sql::Connection& c, const char* column, int64_t id)
{
    // A column name cannot be bound as a parameter, so it is joined into the statement; callers
    // pass literals. Numbers come back as text, so a REAL of 1024 reads "1024.0", and NULL gives
    // an empty optional.
    auto st = c.prepare(std::string("SELECT ") + column + " FROM books WHERE id = ?1");
    st->bind(1, id);
    EXPECT_TRUE(*st->step());
    return st->opt_text(0);
}

} // namespace

TEST(InsertBook, CurrentSchemaStoresEverything)
{
    TempDir dir;
    auto h = new_library(dir / "lib");
    InsertBookOptions options;
    options.comic_rtl = true;
    options.comic_pages = 24;
    // Overrides replace the general source for single fields. The one for description has no
    // effect, because the record has no description to give a source for.
    const std::vector<FieldSource> overrides = { { "title", ProvenanceSource::filename }, { "rating", ProvenanceSource::user },
        { "description", ProvenanceSource::calibre } };
    int64_t id = ok(insert_book(h.writer, rich_comic(), ProvenanceSource::file, overrides, options));

    EXPECT_EQ(column_text(h.writer, "title", id), "Caf\xC3\xA9 Nights");
    EXPECT_EQ(column_text(h.writer, "subtitle", id), std::nullopt);
    EXPECT_EQ(column_text(h.writer, "publisher", id), "Harbour");
    EXPECT_EQ(column_text(h.writer, "rating", id), "7");
    EXPECT_EQ(column_text(h.writer, "kind", id), "comic");
    EXPECT_EQ(column_text(h.writer, "comic_rtl", id), "1");
    EXPECT_EQ(column_text(h.writer, "comic_pages", id), "24");
    // Title and author are lowercased and joined by a bar, and the comma in "Doe, Jane" is
    // dropped. The illustrator takes no part.
    EXPECT_EQ(column_text(h.writer, "match_key", id), "caf\xC3\xA9 nights|doe jane");
    EXPECT_EQ(column_text(h.writer, "original_title", id), "Nuits");
    EXPECT_EQ(column_text(h.writer, "revision", id), "1");
    EXPECT_EQ(column_text(h.writer, "trashed_at", id), std::nullopt);
    EXPECT_TRUE(column_text(h.writer, "sort_pos", id));
    // A generated uid is 32 lowercase hexadecimal digits.
    auto uid = *column_text(h.writer, "uid", id);
    EXPECT_EQ(uid.size(), 32u);
    EXPECT_EQ(uid.find_first_not_of("0123456789abcdef"), std::string::npos);
    // When no times are given, both columns get the same moment and not two readings of the clock.
    EXPECT_EQ(column_text(h.writer, "added_at", id), column_text(h.writer, "modified_at", id));

    BookMeta back = ok(load_book_meta(h.writer, id));
    EXPECT_EQ(back.authors.size(), 2u);
    EXPECT_EQ(back.series.front().name, "Night Harbour");
    EXPECT_EQ(back.identifiers.size(), 2u);

    // The subtitle of blanks is a filled field of the record, though NULL is stored.
    const std::map<std::string, std::string> expected = { { "title", "filename" }, { "subtitle", "file" },
        { "publisher", "file" }, { "rating", "user" }, { "authors", "file" }, { "series", "file" }, { "tags", "file" },
        { "languages", "file" }, { "isbn", "file" }, { "identifiers", "file" }, { "original", "file" } };
    // Compares the whole map, so an extra row would fail as well. The kind and the comic options
    // are stored without a source.
    EXPECT_EQ(provenance_of(h.writer, id), expected);
}

TEST(InsertBook, GivenIdentityAndTimes)
{
    TempDir dir;
    auto h = new_library(dir / "lib");
    BookMeta m;
    m.title = "Plain";
    InsertBookOptions options;
    options.uid = "fixed-uid";
    options.added_at = "2020-01-01T00:00:00.000Z";
    options.modified_at = "2021-01-01T00:00:00.000Z";
    options.trashed_at = "2022-01-01T00:00:00.000Z";
    options.comic_pages = uint64_t(1) << 63; // beyond the signed range
    int64_t id = ok(insert_book(h.writer, m, ProvenanceSource::export_, {}, options));
    EXPECT_EQ(column_text(h.writer, "uid", id), "fixed-uid");
    EXPECT_EQ(column_text(h.writer, "added_at", id), "2020-01-01T00:00:00.000Z");
    EXPECT_EQ(column_text(h.writer, "modified_at", id), "2021-01-01T00:00:00.000Z");
    EXPECT_EQ(column_text(h.writer, "trashed_at", id), "2022-01-01T00:00:00.000Z");
    // 2^63 is one more than the largest signed 64-bit integer SQLite can hold. The page count
    // becomes NULL and the book is still inserted, so no negative number is stored.
    EXPECT_EQ(column_text(h.writer, "comic_pages", id), std::nullopt);
    EXPECT_EQ(column_text(h.writer, "rating", id), std::nullopt);
    // The title is the only field with a source; a given uid and given times are not noted.
    EXPECT_EQ(provenance_of(h.writer, id), (std::map<std::string, std::string> { { "title", "export" } }));
    // A used uid is the database's constraint error.
    auto again = insert_book(h.writer, m, ProvenanceSource::file, {}, options);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().kind, ErrorKind::internal);
}

TEST(InsertBook, RefusesBeforeWriting)
{
    TempDir dir;
    auto h = new_library(dir / "lib");
    struct Case {
        std::string title;
        std::optional<uint8_t> rating;
        const char* message;
    };
    // The first title is made of blanks only, among them a no-break space (U+00A0), which is
    // trimmed like the others. A rating of 11 is one above the highest allowed.
    for (const Case& k : { Case { " \xC2\xA0\t", std::nullopt, "empty title" }, Case { "T", 11, "rating out of range" } }) {
        BookMeta m;
        m.title = k.title;
        m.rating = k.rating;
        auto r = insert_book(h.writer, m, ProvenanceSource::file, {}, {});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, ErrorKind::invalid);
        EXPECT_EQ(r.error().message, k.message);
    }
    BookMeta edge;
    edge.title = "Edge";
    // Zero is accepted but means no rating, so NULL is stored; 10 is the upper end and is kept.
    edge.rating = 0;
    int64_t zero = ok(insert_book(h.writer, edge, ProvenanceSource::file, {}, {}));
    EXPECT_EQ(column_text(h.writer, "rating", zero), std::nullopt);
    edge.rating = 10;
    int64_t ten = ok(insert_book(h.writer, edge, ProvenanceSource::file, {}, {}));
    EXPECT_EQ(column_text(h.writer, "rating", ten), "10");
    // Only the two edge cases are there, so the refused records left no row.
    EXPECT_EQ(*sql::query_i64(h.writer, "SELECT count(*) FROM books"), 2);
}

TEST(InsertBook, StatementFormBySchema)
{
    // Schema 21: no kind, no comic fields, no rating stored, no manual order.
    {
        auto c = database_at(21);
        // The record holds a kind and a rating that this schema cannot store as given, and the
        // insert has to succeed all the same.
        auto r = insert_book(c, rich_comic(), ProvenanceSource::calibre, {}, {});
        ASSERT_TRUE(r) << display_library_error(r.error());
        int64_t id = *r;
        EXPECT_FALSE(*column_exists(c, "books", "kind"));
        EXPECT_FALSE(*column_exists(c, "books", "comic_rtl"));
        EXPECT_EQ(column_text(c, "title", id), "Caf\xC3\xA9 Nights");
        EXPECT_EQ(column_text(c, "match_key", id), "caf\xC3\xA9 nights|doe jane");
        // The source of the rating is noted although its value is not stored.
        EXPECT_EQ(provenance_of(c, id).at("rating"), "calibre");
    }
    // Schema 22 and later without a rating column: the rating is dropped.
    {
        auto c = database_without_rating();
        auto r = insert_book(c, rich_comic(), ProvenanceSource::file, {}, {});
        ASSERT_TRUE(r) << display_library_error(r.error());
        int64_t id = *r;
        EXPECT_EQ(column_text(c, "kind", id), "comic");
        EXPECT_EQ(column_text(c, "title", id), "Caf\xC3\xA9 Nights");
        // The first book of an empty library gets position 1024, and here that also shows that
        // this schema has the manual order.
        EXPECT_EQ(column_text(c, "sort_pos", id), "1024.0");
    }
}

TEST(InsertBook, ManualOrderPlacesBesideTheTitleBefore)
{
    TempDir dir;
    auto h = new_library(dir / "lib");
    auto add = [&](const char* title) {
        BookMeta m;
        m.title = title;
        return ok(insert_book(h.writer, m, ProvenanceSource::file, {}, {}));
    };
    // The titles come out of order on purpose. B starts at 1024, D goes after the last book at
    // 1024 + 1024 = 2048, C lands midway at (1024 + 2048) / 2 = 1536, and A goes before the first
    // at 1024 - 1024 = 0.
    int64_t b = add("B");
    int64_t d = add("D");
    int64_t c = add("C");
    int64_t a = add("A");
    auto pos = [&](int64_t id) { return *sql::query_text(h.writer, "SELECT sort_pos FROM books WHERE id = ?1", id); };
    EXPECT_EQ(pos(b), "1024.0");
    EXPECT_EQ(pos(d), "2048.0");
    EXPECT_EQ(pos(c), "1536.0");
    EXPECT_EQ(pos(a), "0.0");
}

TEST(InsertBook, ClosedGapOpensWithoutMovingTheWholeLibrary)
{
    TempDir dir;
    auto h = new_library(dir / "lib");
    auto add = [&](const std::string& title) {
        BookMeta m;
        m.title = title;
        return ok(insert_book(h.writer, m, ProvenanceSource::file, {}, {}));
    };
    // One transaction spans all the inserts, so they are not committed one by one. Queries on the
    // same connection still see the new rows.
    ASSERT_TRUE(h.writer.exec("BEGIN").ok());
    char t[16];
    for (int i = 0; i < 300; ++i) {
        // Even numbers from B000 to B598, already in title order, so each book is put after the
        // last.
        std::snprintf(t, sizeof t, "B%03d", i * 2);
        add(t);
    }
    // A trashed book inside the crowded spot keeps its place among the others.
    ASSERT_TRUE(h.writer.exec("UPDATE books SET trashed_at = '2024-01-01T00:00:00.000Z' WHERE title = 'B302'").ok());
    auto order = [&] {
        std::vector<std::string> out;
        // Title and id only settle equal positions, so the list shows the manual order itself.
        // Trashed books are included.
        auto st = h.writer.prepare("SELECT title FROM books ORDER BY sort_pos, title_key, id");
        while (*st->step())
            out.push_back(st->text(0));
        return out;
    };
    auto positions = [&] {
        std::map<std::string, double> out;
        auto st = h.writer.prepare("SELECT title, sort_pos FROM books");
        while (*st->step())
            out[st->text(0)] = st->real(1);
        return out;
    };
    auto before = positions();
    // Forty titles that all land just after B300 close the gap there more than once.
    for (int i = 40; i > 0; --i) {
        // Counting down makes each new title sort directly after B300 and before the one added
        // last, so every insert halves the same space. A gap of 1024 would be 1 wide after ten
        // inserts and soon too narrow, so positions nearby have to be spread out again.
        std::snprintf(t, sizeof t, "B300-%02d", i);
        add(t);
    }
    ASSERT_TRUE(h.writer.exec("COMMIT").ok());
    auto titles = order();
    std::vector<std::string> sorted = titles;
    // All titles are plain ASCII in one letter case, so byte order equals title order and can
    // serve as the expected result.
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(titles, sorted);
    auto after = positions();
    int moved = 0;
    for (const auto& [title, pos] : before)
        moved += after[title] != pos;
    // At least one move shows that the gap was really opened again. Fewer than 150 of 300 shows
    // that the change stayed local, and the two ends of the library kept their positions.
    EXPECT_GT(moved, 0);
    EXPECT_LT(moved, 150);
    EXPECT_EQ(after["B000"], before["B000"]);
    EXPECT_EQ(after["B598"], before["B598"]);
}
