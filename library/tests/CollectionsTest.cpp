/*
 * Tests collections from the name rule through membership to deletion and the undo steps these
 * leave behind. Each library test builds a Shelf, changes it through the collection calls, and
 * compares the returned outcome with the rows, book revisions and undo list. A call that changes
 * nothing must succeed without an undo step, while a refused one must leave no member row. The
 * name and glyph checks need no library.
 */
#include "QueryFixture.h"

#include "library/Collections.h"

#include <gtest/gtest.h>

using namespace library;
using namespace library::test;

namespace {

// Joins n copies of a whole string, so a character of several bytes stays intact. Zero or a
// negative n gives an empty string.
std::string repeat(const std::string& s, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

} // namespace

TEST(CollectionName, TrimsNormalisesAndBounds)
{
    EXPECT_EQ(*check_collection_name("  Sci-Fi \t"), "Sci-Fi");
    // An e followed by the combining acute accent U+0301 becomes the single character U+00E9.
    EXPECT_EQ(*check_collection_name("Cafe\xCC\x81"), "Caf\xC3\xA9");
    // 500 of these take 1000 bytes in UTF-8 and still pass, so the limit counts characters, not
    // bytes. One more, in the cases below, is too long.
    EXPECT_TRUE(check_collection_name(repeat("é", 500)));
    struct Case {
        std::string name;
        const char* message;
    };
    for (const auto& c : { Case { "   ", "empty collection name" }, Case { repeat("é", 501), "collection name too long" } }) {
        auto r = check_collection_name(c.name);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, ErrorKind::invalid);
        EXPECT_EQ(r.error().message, c.message);
    }
}

TEST(Collections, InsertReadAndMembersInOrder)
{
    Shelf lib;
    // Cleared first, so that the flag seen below can only come from the insert.
    lib.h.snapshot.due = false;
    int64_t id = *insert_collection(lib.h, "  Picks ", false);
    EXPECT_TRUE(lib.h.snapshot.due);
    auto row = *read_collection_row(lib.c(), id);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->name, "Picks");
    EXPECT_EQ(row->kind, "manual");
    EXPECT_EQ(row->uid.size(), 32u);
    EXPECT_FALSE(row->for_comics);
    EXPECT_TRUE((*read_collection_row(lib.c(), *insert_collection(lib.h, "Comics", true)))->for_comics);
    // The star unwraps the result: reading an unknown id succeeds and yields an empty optional,
    // not an error.
    EXPECT_FALSE(*read_collection_row(lib.c(), 999));

    int64_t a = lib.add("A"), b = lib.add("B"), c = lib.add("C");
    // C joins before A, yet A is expected first, so the order of joining does not decide.
    lib.member(id, c);
    lib.member(id, a);
    // Position 0 is given on purpose: even the lowest position sorts after members that have none.
    lib.exec("INSERT INTO collection_zerez(collection_id, book_id, position) VALUES (" + std::to_string(id) + ", " + std::to_string(b)
        + ", 0)");
    EXPECT_EQ(**collection_book_ids(lib.h, id), (std::vector<int64_t> { a, c, b })) << "members without a position come first";
    EXPECT_FALSE(*collection_book_ids(lib.h, 999));
    // An existing collection without members gives an empty list, while the unknown id above gives
    // no list at all.
    EXPECT_TRUE((**collection_book_ids(lib.h, *insert_collection(lib.h, "Empty", false))).empty());
}

TEST(Collections, AddAndRemoveRecordSteps)
{
    Shelf lib;
    int64_t id = *insert_collection(lib.h, "Picks", false);
    int64_t a = lib.add("A"), b = lib.add("B");
    // Taken before the add, so the test can tell a single step up from two.
    int64_t rev = lib.revision(a);
    // The list repeats a and holds the unknown id 999. Both are dropped, which leaves two changes,
    // and a's revision rises by one, not two. An unknown id is an error only when no listed book
    // exists, as the "no book" case in RefusalsChangeNothing shows.
    auto added = add_zerez_to_collection(lib.h, id, { a, b, a, 999 });
    ASSERT_TRUE(added) << display_library_error(added.error());
    ASSERT_EQ(added->changed.size(), 2u);
    EXPECT_EQ(added->changed[0], (ChangedBook { a, rev + 1, BookChangeKind::changed }));
    EXPECT_EQ(lib.h.undo.undo.back().kind, UndoKind::collection_add);
    EXPECT_EQ(lib.h.undo.undo.back().after[0].collection_ids, std::vector<int64_t> { id });

    // Adding a member again succeeds but reports no change, makes no undo step and leaves the
    // revision where it was.
    auto again = add_zerez_to_collection(lib.h, id, { a });
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->changed.empty());
    EXPECT_FALSE(again->undo_sequence);
    EXPECT_EQ(lib.revision(a), rev + 1);

    auto removed = remove_zerez_from_collection(lib.h, id, { b });
    ASSERT_TRUE(removed);
    ASSERT_EQ(removed->changed.size(), 1u);
    EXPECT_EQ(lib.h.undo.undo.back().kind, UndoKind::collection_remove);
    // b left in the call before, so this removal has nothing to do and makes no step.
    auto not_member = remove_zerez_from_collection(lib.h, id, { b });
    ASSERT_TRUE(not_member);
    EXPECT_FALSE(not_member->undo_sequence);
    auto nothing = add_zerez_to_collection(lib.h, id, {});
    ASSERT_TRUE(nothing);
    EXPECT_FALSE(nothing->undo_sequence);
}

TEST(Collections, RefusalsChangeNothing)
{
    Shelf lib;
    int64_t books = *insert_collection(lib.h, "Books", false);
    int64_t book = lib.add("Book");
    BookMeta m = meta_of("Comic");
    m.kind = BookKind::comic;
    int64_t comic = lib.add(m);
    int64_t smart = lib.collection("Smart", "{}");
    struct Case {
        const char* name;
        LibResult<ChangeOutcome> result;
        ErrorKind kind;
        const char* message;
    };
    // The calls run while the cases are being pushed, and only their results are kept. By the time
    // the loop starts all six have run, so the row count and undo check after it cover them
    // together.
    std::vector<Case> cases;
    // The collection is still empty, so the clash lies within the list itself. The whole call
    // fails, and the book, which would fit alone, is not added either.
    cases.push_back({ "mixing", add_zerez_to_collection(lib.h, books, { book, comic }), ErrorKind::invalid,
        "cannot add books and comics to the same collection" });
    cases.push_back({ "smart add", add_zerez_to_collection(lib.h, smart, { book }), ErrorKind::invalid, "smart collection" });
    cases.push_back({ "smart remove", remove_zerez_from_collection(lib.h, smart, { book }), ErrorKind::invalid, "smart collection" });
    cases.push_back({ "unknown", add_zerez_to_collection(lib.h, 999, { book }), ErrorKind::invalid, "no such collection" });
    cases.push_back({ "unknown delete", delete_collection(lib.h, 999), ErrorKind::invalid, "no such collection" });
    cases.push_back({ "no book", add_zerez_to_collection(lib.h, books, { 777 }), ErrorKind::book_not_found, "" });
    for (const auto& c : cases) {
        ASSERT_FALSE(c.result) << c.name;
        EXPECT_EQ(c.result.error().kind, c.kind) << c.name;
        EXPECT_EQ(c.result.error().message, c.message) << c.name;
    }
    EXPECT_EQ(lib.q("SELECT count(*) FROM collection_zerez"), "0");
    // The successful insert_collection above left no undo step either.
    EXPECT_TRUE(lib.h.undo.undo.empty());
    // Must follow the other cases, since the handle takes no more writes after it.
    switch_to_read_only(lib.h, "test");
    auto ro = insert_collection(lib.h, "Late", false);
    ASSERT_FALSE(ro);
    EXPECT_EQ(ro.error().kind, ErrorKind::read_only);
    EXPECT_EQ(insert_collection(lib.h, "  ", false).error().message, "empty collection name") << "the name rule comes first";
}

TEST(Collections, DeleteReportsMembersAndKeepsTheRowForUndo)
{
    Shelf lib;
    int64_t id = *insert_collection(lib.h, "Picks", false);
    int64_t a = lib.add("A"), b = lib.add("B"), c = lib.add("C");
    ASSERT_TRUE(add_zerez_to_collection(lib.h, id, { a, b, c }));
    // Read before the delete, because the undo record is compared with the row as it was then.
    auto before = *read_collection_row(lib.c(), id);
    auto out = delete_collection(lib.h, id);
    ASSERT_TRUE(out) << display_library_error(out.error());
    ASSERT_EQ(out->changed.size(), 3u);
    // The reported revisions must be the stored ones after the delete, not those from before it.
    for (const auto& ch : out->changed)
        EXPECT_EQ(ch.revision, lib.revision(ch.book_id));
    // This refers into the undo list itself, so it is used only before the next delete adds a
    // step.
    const UndoStep& step = lib.h.undo.undo.back();
    EXPECT_EQ(step.kind, UndoKind::collection_delete);
    ASSERT_EQ(step.side_records.size(), 1u);
    // The record pairs the old image of the row with an empty one, which marks that nothing is
    // left of it.
    EXPECT_EQ(step.side_records[0], UndoSideRecord(CollectionRecord { id, collection_image(*before), std::nullopt }));
    EXPECT_EQ(lib.q("SELECT count(*) FROM collection_zerez"), "0");

    // With no members there are no changed books to record, which singles out the collection's own
    // record.
    int64_t empty = *insert_collection(lib.h, "Empty", false);
    lib.h.snapshot.due = false;
    auto gone = delete_collection(lib.h, empty);
    ASSERT_TRUE(gone);
    EXPECT_TRUE(gone->undo_sequence) << "the side record alone makes a step";
    EXPECT_TRUE(lib.h.snapshot.due);
}

TEST(Collections, GlyphsAndCloths)
{
    EXPECT_EQ(parse_collection_glyph(8, std::string("biography")), (CollectionMark { 8, std::string("biography") }));
    // Cloth 8 passes above, so 9 is the first value over the top and 0 is just under the range. A
    // bad cloth reads as empty and is no error.
    for (int64_t cloth : { 0, 9, 256 })
        EXPECT_FALSE(parse_collection_glyph(cloth, std::nullopt).cloth) << cloth;
    // Glyph names must match exactly: a capital, a trailing space, an empty name and an unknown
    // one each read as empty.
    for (const char* g : { "Biography", "biography ", "", "stars" })
        EXPECT_FALSE(parse_collection_glyph(3, std::string(g)).glyph) << g;
    // A glyph is accepted without a cloth, so the two are judged separately.
    for (const char* g : { "art", "next", "heart", "horror", "fantasy", "cooking" })
        EXPECT_TRUE(parse_collection_glyph(std::nullopt, std::string(g)).glyph) << g;
}
