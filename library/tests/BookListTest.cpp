/*
 * Checks the rows that a book list shows: which books come back and in what order, and how a row
 * is put together from the book, its people, series, files and reading state. The tests fill a
 * fresh library through the fixture, bend single columns with raw SQL where the fixture can't, and
 * read the rows back. Some load a lone row through a helper, others ask for many ids at once, and
 * one compares the two ways.
 */
#include "QueryFixture.h"

#include "library/BookList.h"

#include <gtest/gtest.h>

using namespace library;
using namespace library::test;

namespace {

// Throws instead of asserting, because the fatal gtest assertions return without a value and so
// can't be used in a function that returns one. An id without a row ends the test here rather than
// reading the front of an empty vector.
BookRow row_of(Shelf& lib, int64_t id)
{
    auto s = lib.sc();
    auto rows = load_book_rows(s, { id });
    if (!rows || rows->size() != 1)
        throw std::runtime_error("no row");
    return rows->front();
}

} // namespace

TEST(LoadBookRows, OrderRepeatsAndUnknownIds)
{
    Shelf lib;
    int64_t a = lib.add("A"), b = lib.add("B");
    lib.trash(b);
    auto s = lib.sc();
    // Rows follow the order of the ids asked for. The second b is dropped, the unknown 99 is
    // passed over without an error, and the trashed book is still loaded with its time, so leaving
    // out the Trash is up to the caller.
    auto rows = load_book_rows(s, { b, a, b, 99 });
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 2u);
    EXPECT_EQ((*rows)[0].id, b);
    EXPECT_EQ((*rows)[0].trashed_at, std::optional<std::string>("2024-06-01T00:00:00.000Z"));
    EXPECT_EQ((*rows)[1].id, a);
    EXPECT_TRUE(load_book_rows(s, {})->empty());
}

TEST(LoadBookRows, ColumnsOfOneBook)
{
    Shelf lib;
    // A name with one comma and text on both sides is turned round, so "Varga, Mila K." reads
    // "Mila K. Varga". Nothing follows the comma in "Quintus,", and "A, B, C" has two commas, so
    // both stay as stored. The translator added next must not show up among the authors.
    BookMeta m = meta_of("Title", { "Varga, Mila K.", "Quintus,", "A, B, C" });
    m.authors.push_back({ "Tom Tra", PersonRole::translator, std::nullopt });
    m.series = { { "First", std::nullopt }, { "Second", 3.0 } };
    m.languages = { "fr", "en" };
    m.rating = 10;
    int64_t id = lib.add(m);
    // The three files part the rules for path and cover. The epub is a missing original, the kepub
    // a present file derived from it, and the pdf a present original. The cover comes from the
    // epub and the path from the pdf, while the size adds up all three, the missing one included.
    int64_t orig = lib.file(id, "epub", "aaa", true);
    lib.file(id, "kepub", "bbb", false, orig);
    lib.file(id, "pdf", "ccc");
    lib.status(id, "reading");
    lib.exec("UPDATE reading_state SET progress = 0.5");
    BookRow r = row_of(lib, id);
    EXPECT_EQ(r.title, "Title");
    EXPECT_EQ(r.authors, (std::vector<std::string> { "Mila K. Varga", "Quintus,", "A, B, C" }));
    ASSERT_TRUE(r.series);
    EXPECT_EQ(r.series->name, "First");
    EXPECT_FALSE(r.series->index);
    EXPECT_EQ(r.formats, (std::vector<std::string> { "epub", "kepub", "pdf" }));
    EXPECT_EQ(r.present_formats, (std::vector<std::string> { "kepub", "pdf" }));
    EXPECT_EQ(r.size, 300);
    EXPECT_EQ(r.cover, std::optional<std::string>("aaa")) << "the first original file, missing or not";
    ASSERT_TRUE(r.path);
    EXPECT_EQ(lib.q("SELECT path FROM files WHERE id = (SELECT min(id) FROM files WHERE book_id = " + std::to_string(id)
                  + " AND derived_from IS NULL AND missing = 0)"),
        *r.path) << "originals before derived files, present before missing";
    EXPECT_EQ(r.languages, (std::vector<std::string> { "fr", "en" }));
    EXPECT_EQ(r.status, ReadingStatus::reading);
    EXPECT_EQ(r.progress, std::optional<double>(0.5));
    EXPECT_EQ(r.rating, std::optional<uint8_t>(10));
    EXPECT_EQ(r.kind, BookKind::book);
    EXPECT_TRUE(r.cover_crop);
}

TEST(LoadBookRows, EdgeValues)
{
    Shelf lib;
    int64_t bare = lib.add("Bare");
    BookRow r = row_of(lib, bare);
    EXPECT_TRUE(r.formats.empty());
    EXPECT_TRUE(r.present_formats.empty());
    EXPECT_EQ(r.size, 0);
    EXPECT_FALSE(r.path);
    EXPECT_FALSE(r.cover);
    EXPECT_EQ(r.status, ReadingStatus::unread);

    // A book whose single file is missing keeps its format and path; just the present formats are
    // empty.
    int64_t lone = lib.add("Lone");
    lib.file(lone, "epub", "ddd", true);
    r = row_of(lib, lone);
    EXPECT_EQ(r.formats, std::vector<std::string> { "epub" });
    EXPECT_TRUE(r.present_formats.empty());
    EXPECT_TRUE(r.path);

    struct RatingCase {
        const char* stored;
        std::optional<uint8_t> read;
    };
    lib.exec("PRAGMA ignore_check_constraints = 1"); // ratings outside 1..10 only get past the table's check so
    for (auto [stored, read] : { RatingCase { "0", std::nullopt }, RatingCase { "11", std::nullopt }, RatingCase { "10", 10 },
             RatingCase { "NULL", std::nullopt } }) {
        lib.exec(std::string("UPDATE books SET rating = ") + stored + " WHERE id = " + std::to_string(bare));
        EXPECT_EQ(row_of(lib, bare).rating, read) << stored;
    }
    // The status is matched by exact case, so "Reading" is unknown and falls back to unread. The
    // check constraints must still be off here for the odd value to be stored.
    lib.status(bare, "Reading");
    EXPECT_EQ(row_of(lib, bare).status, ReadingStatus::unread);
    lib.exec("PRAGMA ignore_check_constraints = 0");

    // Cover crop: false only with an own cover, a cover provenance row and a fit other than crop.
    lib.exec("UPDATE books SET cover = 'own' WHERE id = " + std::to_string(lone));
    // The steps build on each other: an own cover alone still crops, the provenance row turns
    // cropping off, and the fit 'crop' turns it on again. The own cover also wins over the one
    // taken from the file.
    EXPECT_TRUE(row_of(lib, lone).cover_crop);
    lib.exec("INSERT INTO provenance(book_id, field, source) VALUES (" + std::to_string(lone) + ", 'cover', 'user')");
    EXPECT_FALSE(row_of(lib, lone).cover_crop);
    EXPECT_EQ(row_of(lib, lone).cover, std::optional<std::string>("own"));
    lib.exec("UPDATE books SET cover_fit = 'crop' WHERE id = " + std::to_string(lone));
    EXPECT_TRUE(row_of(lib, lone).cover_crop);
}

TEST(LoadBookRows, OlderSchemaColumns)
{
    Shelf lib;
    BookMeta m = meta_of("Comic");
    m.kind = BookKind::comic;
    m.rating = 7;
    int64_t id = lib.add(m);
    lib.exec("UPDATE books SET comic_rtl = 1, comic_pages = 24");
    BookRow now = row_of(lib, id);
    EXPECT_EQ(now.kind, BookKind::comic);
    EXPECT_EQ(now.comic_rtl, std::optional<bool>(true));
    EXPECT_EQ(now.comic_pages, std::optional<int64_t>(24));
    // The columns are in the database and filled, but the connection is told that no optional
    // feature exists. The reader must then give defaults instead of the stored comic kind, reading
    // direction and rating of 7.
    SchemaFeatures none;
    SchemaConn old(lib.c(), &none);
    auto rows = load_book_rows(old, { id });
    ASSERT_TRUE(rows);
    EXPECT_EQ((*rows)[0].kind, BookKind::book);
    EXPECT_FALSE((*rows)[0].comic_rtl);
    EXPECT_FALSE((*rows)[0].rating);
}

TEST(ListZerez, PageOfRowsInListOrder)
{
    Shelf lib;
    // Added out of title order, so a list in order of ids would start with C. With a window of 2
    // from offset 0, C falls outside.
    int64_t c = lib.add("C"), a = lib.add("A"), b = lib.add("B");
    auto s = lib.sc();
    BookQuery q;
    auto rows = list_zerez(s, q, 0, 2);
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 2u);
    EXPECT_EQ((*rows)[0].id, a);
    EXPECT_EQ((*rows)[1].id, b);
    (void)c;
}

// Rows are read in passes over all asked books; a book's authors, series,
// files and languages must never leak into another's row.
TEST(LoadBookRows, BooksReadTogetherMatchBooksReadAlone)
{
    Shelf lib;
    BookMeta first = meta_of("First", { "Ana Arde", "Bo Berg" });
    first.series = { { "Saga", 2.5 } };
    first.languages = { "de" };
    const int64_t a = lib.add(first);
    // The pdf format is held by a missing original and by a present one. It is listed once, and
    // counts as present because of the second file. The formats come out in alphabetical order,
    // not in the order the files were added.
    const int64_t a_orig = lib.file(a, "pdf", "p1", true);
    lib.file(a, "epub", "e1", false, a_orig);
    lib.file(a, "pdf", "p2");
    BookMeta second = meta_of("Second", { "Cy Cole" });
    second.series = { { "Other", 1.0 }, { "Saga", 1.0 } };
    second.languages = { "en", "fr" };
    const int64_t b = lib.add(second);
    lib.file(b, "cbz", "c1");
    lib.status(b, "finished");
    const int64_t bare = lib.add("Bare");
    const int64_t derived_only = lib.add("Derived");
    const int64_t d_orig = lib.file(derived_only, "azw3", "z1", true);
    lib.file(derived_only, "epub", "z2", true, d_orig);

    auto s = lib.sc();
    // The ids are neither ascending nor in order of creation, and the book with no links stands
    // first. A reader that matched links to rows by position instead of by book id would shift
    // them and fail the comparison below.
    const std::vector<int64_t> ids { bare, b, derived_only, a };
    auto together = load_book_rows(s, ids);
    ASSERT_TRUE(together);
    ASSERT_EQ(together->size(), ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) {
        EXPECT_EQ((*together)[i].id, ids[i]);
        EXPECT_EQ((*together)[i], row_of(lib, ids[i])) << "book " << ids[i];
    }
    const BookRow& ra = (*together)[3];
    EXPECT_EQ(ra.authors, (std::vector<std::string> { "Ana Arde", "Bo Berg" }));
    EXPECT_EQ(ra.formats, (std::vector<std::string> { "epub", "pdf" }));
    EXPECT_EQ(ra.present_formats, (std::vector<std::string> { "epub", "pdf" }));
    EXPECT_EQ(ra.cover, std::optional<std::string>("p1"));
    EXPECT_EQ(ra.series->index, std::optional<double>(2.5));
    const BookRow& rb = (*together)[1];
    EXPECT_EQ(rb.series->name, "Other") << "the first series by position";
    EXPECT_EQ(rb.languages, (std::vector<std::string> { "en", "fr" }));
    EXPECT_EQ(rb.status, ReadingStatus::finished);
    const BookRow& rd = (*together)[2];
    EXPECT_EQ(rd.cover, std::optional<std::string>("z1")) << "an original before a derived file, both missing";
    EXPECT_TRUE(rd.present_formats.empty());
}
