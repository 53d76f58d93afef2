/*
 * Checks how a batch of tidy changes, meaning merges and splits of authors, tags and series, is
 * refused or carried out. The first test shows that a bad batch is turned down as a whole before a
 * book or the undo history changes. The others apply good batches and read the books back from the
 * database. A batch works on books of one kind, and what it changes becomes a single undo step; a
 * batch that changes nothing leaves no step.
 */
#include "QueryFixture.h"

#include "library/BookReader.h"
#include "library/TidyApply.h"

#include <gtest/gtest.h>

using namespace library;
using namespace library::test;

namespace {

// Loads the book afresh on each call and joins name and role, so one comparison covers the people,
// their roles and their order.
std::vector<std::string> people_of(Shelf& lib, int64_t id)
{
    const BookMeta meta = *load_book_meta(lib.c(), id);
    std::vector<std::string> out;
    for (const auto& p : meta.authors)
        out.push_back(p.name + "/" + role_word(p.role));
    return out;
}

// Success gives an empty text, so comparing with a message also proves that the call was refused.
std::string error_of(const LibResult<ChangeOutcome>& r) { return r ? "" : r.error().message; }

} // namespace

TEST(TidyApply, RefusalsBeforeAnythingIsWritten)
{
    Shelf lib;
    lib.add("B", { "A1", "A2", "A3" }, { "t1", "t2" });
    const int64_t a1 = lib.id_of("authors", "A1"), a2 = lib.id_of("authors", "A2"), a3 = lib.id_of("authors", "A3");
    struct Case {
        const char* name;
        std::vector<TidyChange> changes;
        const char* message;
    };
    // An id may play one part in a batch. In the chain, a2 is merged away by the first change and
    // kept by the second, so the result would depend on the order. The parts of a split are
    // compared after trimming and folding case: X and " x " are one person, which leaves too few.
    // A part that names the author being split, or only blanks, has its own message.
    const std::vector<Case> cases = {
        { "chain", { MergeAuthors { a1, { a2 } }, MergeAuthors { a2, { a3 } } }, "an author or tag in two changes" },
        { "same id twice", { MergeAuthors { a1, { a2, a2 } } }, "an author or tag in two changes" },
        { "merged and split", { MergeAuthors { a1, { a2 } }, SplitAuthor { a2, { { std::nullopt, "X" }, { std::nullopt, "Y" } } } },
            "an author or tag in two changes" },
        { "split target of a merge", { MergeAuthors { a1, { a2 } }, SplitAuthor { a1, { { std::nullopt, "X" }, { std::nullopt, "Y" } } } },
            "an author or tag in two changes" },
        { "split twice", { SplitAuthor { a3, { { std::nullopt, "X" }, { std::nullopt, "Y" } } },
              SplitAuthor { a3, { { std::nullopt, "P" }, { std::nullopt, "Q" } } } },
            "an author or tag in two changes" },
        { "split of one", { SplitAuthor { a3, { { std::nullopt, "X" } } } }, "a split names 2 or more people" },
        { "split into one person", { SplitAuthor { a3, { { std::nullopt, "X" }, { std::nullopt, " x " } } } },
            "a split names 2 or more people" },
        { "split into itself", { SplitAuthor { a3, { { a3, "" }, { std::nullopt, "X" } } } }, "a split names no one, or itself" },
        { "split into nobody", { SplitAuthor { a3, { { std::nullopt, "  " }, { std::nullopt, "X" } } } }, "a split names no one, or itself" },
        { "split into a split", { SplitAuthor { a3, { { a2, "" }, { std::nullopt, "X" } } }, SplitAuthor { a2, { { std::nullopt, "P" }, { std::nullopt, "Q" } } } },
            "a split into an author split too" },
        { "missing author", { MergeAuthors { a1, { 999 } } }, "no such author" },
        { "missing tag", { MergeTags { 1, { 999 } } }, "no such tag" },
        { "missing series", { MergeSeries { 998, { 999 } } }, "no such series" },
        { "tag chain", { MergeTags { 1, { 2 } }, MergeTags { 2, { 1 } } }, "an author or tag in two changes" },
        { "too many", std::vector<TidyChange>(10001, MergeTags { 1, { 1 } }), "too many changes" },
    };
    for (const auto& c : cases) {
        auto r = apply_tidy_changes(lib.h, c.changes, BookKind::book);
        EXPECT_EQ(error_of(r), c.message) << c.name;
    }
    // No refused case may leave a step behind or touch the book's authors.
    EXPECT_TRUE(lib.h.undo.undo.empty());
    EXPECT_EQ(people_of(lib, 1), (std::vector<std::string> { "A1/author", "A2/author", "A3/author" }));
    // 10000 changes is the largest batch taken; the case above fails with 10001. Merging a tag
    // into itself alone is no change, so naming tag 1 in each of them is not a clash either, and
    // no undo step results.
    EXPECT_FALSE(apply_tidy_changes(lib.h, std::vector<TidyChange>(10000, MergeTags { 1, { 1 } }), BookKind::book)->undo_sequence);
    EXPECT_FALSE(apply_tidy_changes(lib.h, {}, BookKind::book)->undo_sequence);
}

TEST(TidyApply, MergesAndSplitsRewriteTheBooksOfOneKind)
{
    Shelf lib;
    BookMeta m = meta_of("One", { "Keep", "Gone" }, { "sf", "SciFi" });
    // B has no number and A has 2.0. When A is merged into B, the book keeps one entry, B, and
    // takes over the number 2.0.
    m.series = { { "B", std::nullopt }, { "A", 2.0 } };
    int64_t one = lib.add(m);
    m = meta_of("Two", { "Gone" });
    // Keep is already on this book in another role. The merge turns Gone into a second Keep, and
    // both entries stay because their roles differ.
    m.authors.push_back({ "Keep", PersonRole::illustrator, std::nullopt });
    int64_t two = lib.add(m);
    int64_t pair = lib.add(meta_of("Three", { "Ann and Bob" }));
    m = meta_of("Comic", { "Gone" }, { "sf" });
    m.kind = BookKind::comic;
    int64_t comic = lib.add(m);
    int64_t trashed = lib.add(meta_of("Trashed", {}, { "sf" }));
    // Trashed books still take part, so that one restored later does not bring the old tag back.
    lib.trash(trashed);
    const int64_t keep = lib.id_of("authors", "Keep"), gone = lib.id_of("authors", "Gone"), both = lib.id_of("authors", "Ann and Bob");
    const int64_t scifi = lib.id_of("tags", "SciFi"), sf = lib.id_of("tags", "sf");
    const int64_t sa = lib.id_of("series", "A"), sb = lib.id_of("series", "B");
    // All four changes act together. The keep may appear in its own merge list, where it has no
    // effect. The part " gone " is trimmed and matched without case to Gone, which this same batch
    // merges into Keep, so the split book ends up with Ann and Keep and not with Gone.
    auto out = apply_tidy_changes(lib.h,
        { MergeAuthors { keep, { keep, gone } }, MergeTags { scifi, { sf } }, MergeSeries { sb, { sa } },
            SplitAuthor { both, { { std::nullopt, "Ann" }, { std::nullopt, " gone " } } } },
        BookKind::book);
    ASSERT_TRUE(out) << error_of(out);
    EXPECT_EQ(lib.h.undo.undo.back().kind, UndoKind::edit);
    // The four are one, two, pair and the trashed book; the comic has Gone and sf as well but is
    // of the other kind.
    EXPECT_EQ(out->changed.size(), 4u);
    // Both of the book's authors became Keep in the same role, so they collapse into one entry.
    EXPECT_EQ(people_of(lib, one), std::vector<std::string> { "Keep/author" });
    EXPECT_EQ(people_of(lib, two), (std::vector<std::string> { "Keep/author", "Keep/illustrator" }));
    EXPECT_EQ(people_of(lib, pair), (std::vector<std::string> { "Ann/author", "Keep/author" })) << "a part named like a merged author is its keep";
    const BookMeta after = *load_book_meta(lib.c(), one);
    EXPECT_EQ(after.tags, std::vector<std::string> { "SciFi" });
    EXPECT_EQ(after.series, (std::vector<SeriesRef> { { "B", 2.0 } }));
    EXPECT_EQ(load_book_meta(lib.c(), trashed)->tags, std::vector<std::string> { "SciFi" }) << "trashed books are rewritten";
    EXPECT_EQ(people_of(lib, comic), std::vector<std::string> { "Gone/author" }) << "the other kind is untouched";
    EXPECT_EQ(load_book_meta(lib.c(), comic)->tags, std::vector<std::string> { "sf" });
    // The comic still uses this author, so the row has to outlive the merge.
    EXPECT_EQ(lib.q("SELECT name FROM authors WHERE id = " + std::to_string(gone)), "Gone") << "name rows stay";
}

TEST(TidyApply, OtherScriptNamesBecomeOtherNamesOfTheKeep)
{
    Shelf lib;
    lib.add("1", { "Mila Varga" });
    lib.add("2", { "Мила Варга" });
    // Differs from the first name only by a second space, so it is a separate author row in the
    // same script.
    lib.add("3", { "Mila  Varga" });
    const int64_t latin = lib.id_of("authors", "Mila Varga"), cyr = lib.id_of("authors", "Мила Варга");
    const int64_t spaced = lib.id_of("authors", "Mila  Varga");
    // No comic has these authors, so the merge succeeds without doing anything and gives no undo
    // number.
    auto none = apply_tidy_changes(lib.h, { MergeAuthors { latin, { cyr } } }, BookKind::comic);
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->undo_sequence);
    EXPECT_EQ(lib.q("SELECT count(*) FROM author_names"), "0") << "no affected book of the kind, no other name";
    auto out = apply_tidy_changes(lib.h, { MergeAuthors { latin, { cyr, spaced } } }, BookKind::book);
    ASSERT_TRUE(out) << error_of(out);
    // Only the name in the other script is kept as another name; the spaced spelling would add
    // nothing and is left out.
    EXPECT_EQ(lib.q("SELECT group_concat(name) FROM author_names WHERE author_id = " + std::to_string(latin)), "Мила Варга");
    const UndoStep& step = lib.h.undo.undo.back();
    ASSERT_EQ(step.side_records.size(), 1u);
    // The added name lives outside the book rows, so the step carries a record for taking it away
    // again. Its three books include the one that had the kept author from the start.
    const auto& r = std::get<RemoveOtherNames>(step.side_records[0]);
    EXPECT_EQ(r.author_id, latin);
    EXPECT_EQ(r.book_ids.size(), 3u);
}
