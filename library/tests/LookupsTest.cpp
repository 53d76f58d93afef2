/*
 * Covers small read queries over a library's books and files: cover lookups by hash, collection
 * names, counts, the next comic in a series and saved reading positions. The tests fill a Shelf
 * with rows, then query it directly or through its schema-aware connection. Flags and positions
 * are changed with plain SQL between calls, so later expectations depend on the steps before them.
 */
#include "QueryFixture.h"

#include "library/Lookups.h"

#include <gtest/gtest.h>

using namespace library;
using namespace library::test;

TEST(Lookups, CoverKeys)
{
    Shelf lib;
    int64_t a = lib.add("A");
    int64_t orig = lib.file(a, "epub", "orig");
    // The last argument links this file to the one it was made from. The sibling lookup below
    // starts at the derived hash and returns both, with the original first.
    lib.file(a, "kepub", "derived", false, orig);
    int64_t t = lib.add("T");
    lib.file(t, "epub", "trashed");
    lib.trash(t);
    int64_t own = lib.add("Own");
    lib.exec("UPDATE books SET cover = 'named' WHERE id = " + std::to_string(own));
    EXPECT_EQ(*sibling_file_hashes(lib.c(), "derived"), (std::vector<std::string> { "orig", "derived" }));
    EXPECT_TRUE(sibling_file_hashes(lib.c(), "none")->empty());

    auto s = lib.sc();
    EXPECT_TRUE(*hash_in_live_library(s, "orig", std::nullopt));
    EXPECT_FALSE(*hash_in_live_library(s, "trashed", std::nullopt));
    EXPECT_TRUE(*hash_in_live_library(s, "named", std::nullopt)) << "a live book's cover name";
    EXPECT_TRUE(*hash_in_live_library(s, "orig", BookKind::book));
    EXPECT_FALSE(*hash_in_live_library(s, "orig", BookKind::comic));
    // Stands for a schema with no optional features. Books then have no kind to test, so asking
    // for comics finds nothing and asking for books finds the hash.
    SchemaFeatures none;
    SchemaConn old(lib.c(), &none);
    EXPECT_FALSE(*hash_in_live_library(old, "orig", BookKind::comic));
    EXPECT_TRUE(*hash_in_live_library(old, "orig", BookKind::book));

    EXPECT_FALSE(*cover_source_path(lib.c(), "orig")) << "no file holds a cover";
    // Marks the trashed book's file too, yet its cover is still not offered below.
    lib.exec("UPDATE files SET has_cover = 1");
    EXPECT_EQ(*cover_source_path(lib.c(), "derived"), lib.q("SELECT path FROM files WHERE sha256 = 'derived'")) << "its own file first";
    EXPECT_EQ(*cover_source_path(lib.c(), "orig"), lib.q("SELECT path FROM files WHERE sha256 = 'orig'"));
    EXPECT_FALSE(*cover_source_path(lib.c(), "trashed"));
    // "named" is a book's cover name and not a file hash, so the lookup goes through that book to
    // a file of its own that holds a cover.
    int64_t f = lib.file(own, "pdf", "ownfile");
    lib.exec("UPDATE files SET has_cover = 1 WHERE id = " + std::to_string(f));
    EXPECT_EQ(*cover_source_path(lib.c(), "named"), lib.q("SELECT path FROM files WHERE id = " + std::to_string(f)));
    // A file marked missing cannot supply a cover, and this book has no other.
    lib.exec("UPDATE files SET missing = 1 WHERE id = " + std::to_string(f));
    EXPECT_FALSE(*cover_source_path(lib.c(), "named"));
}

TEST(Lookups, CountsAndCollectionNames)
{
    Shelf lib;
    int64_t a = lib.add("A"), b = lib.add("B");
    auto s = lib.sc();
    // The repeated id counts once and the unknown 99 not at all. An empty list gives 0 and does
    // not mean the whole library.
    EXPECT_EQ(*count_ids_matching_query(s, BookQuery {}, { a, a, b, 99 }), 2);
    EXPECT_EQ(*count_ids_matching_query(s, BookQuery {}, {}), 0);
    int64_t second = lib.collection("Second"), first = lib.collection("First");
    // Positions run against the order of creation, so getting First before Second shows that
    // position decides.
    lib.exec("UPDATE collections SET position = 2 WHERE id = " + std::to_string(second));
    lib.exec("UPDATE collections SET position = 1 WHERE id = " + std::to_string(first));
    lib.member(second, a);
    lib.member(first, a);
    int64_t smart = lib.collection("Smart", "{}");
    // The smart collection's member row is ignored, which leaves b out of the map altogether
    // instead of giving it an empty list.
    lib.member(smart, b);
    auto names = *collection_names_for_zerez(s, { a, b });
    EXPECT_EQ(names.at(a), (std::vector<std::string> { "First", "Second" }));
    EXPECT_EQ(names.count(b), 0u);
    EXPECT_TRUE(collection_names_for_zerez(s, {})->empty());
}

TEST(Lookups, NextComicAndPositions)
{
    Shelf lib;
    // Adds one volume of the same series. Without a number it has no index, and without cbz it has
    // no file at all.
    auto volume = [&](const std::string& title, std::optional<double> idx, bool cbz, BookKind kind = BookKind::comic) {
        BookMeta m = meta_of(title);
        m.kind = kind;
        m.series = { { "Saga", idx } };
        int64_t id = lib.add(m);
        if (cbz)
            lib.file(id, "CBZ");
        return id;
    };
    int64_t v1 = volume("V1", 1.0, true), v2 = volume("V2", 2.0, false), v3 = volume("V3", 3.0, true);
    int64_t loose = volume("Loose", std::nullopt, true);
    int64_t novel = volume("Novel", 0.5, true, BookKind::book);
    auto s = lib.sc();
    auto next = *next_comic_in_series(s, v1);
    ASSERT_TRUE(next);
    // From volume 1, volume 2 has no file, so the answer is volume 3.
    EXPECT_EQ(next->id, v3) << "a volume without a present CBZ is passed over";
    EXPECT_EQ(next->title, "V3");
    EXPECT_EQ((*next_comic_in_series(s, v3))->id, loose) << "unnumbered volumes come last";
    EXPECT_FALSE(*next_comic_in_series(s, loose));
    // The comics numbered above 0.5 do not follow a novel, even though the series name is the
    // same.
    EXPECT_FALSE(*next_comic_in_series(s, novel));
    (void)v2;

    int64_t f = lib.file(v1, "cbz");
    // No saved position is an empty value and not an error. The outer dereference takes the
    // query's result, and the check is on what it holds.
    EXPECT_FALSE(*load_file_position(lib.c(), f));
    lib.exec("INSERT INTO file_positions(file_id, locator, fraction, updated_at) VALUES (" + std::to_string(f) + ", 'p5', 1, 'at')");
    EXPECT_EQ(*load_file_position(lib.c(), f), (ResumePosition { "p5", 1.0, "at" }));
}
