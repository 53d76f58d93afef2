/*
 * Changes the names of tags, series and authors and follows the effect into the books that carry
 * them, trashed ones included. The tests add books through the shelf fixture, look up the id of a
 * name row by its text, run the change, and then read back metadata, name rows and the undo stack.
 * Names are compared by a key and not by their spelling, and this ties the operations together: a
 * rename to a key that another row holds moves the books to that row. A source row stays in its
 * table after a merge, so its id remains valid with no books behind it.
 */
#include "QueryFixture.h"

#include "library/BookReader.h"
#include "library/BookRows.h"
#include "library/NameMerges.h"
#include "library/NameTables.h"
#include "library/Names.h"
#include "library/Renames.h"
#include "library/Store.h"
#include "library/TagChanges.h"

#include <gtest/gtest.h>

using namespace library;
using namespace library::test;

namespace {

// The result is taken without a check, so the book has to exist.
std::vector<std::string> tags_of(Shelf& lib, int64_t id) { return load_book_meta(lib.c(), id)->tags; }

// Joins name and role, because one person may stand on a book twice under different roles and the
// name alone would hide that.
std::vector<std::string> people_of(Shelf& lib, int64_t id)
{
    std::vector<std::string> out;
    // The metadata needs a local of its own: looping over a member of the temporary result would
    // leave the loop reading a destroyed object.
    const BookMeta meta = *load_book_meta(lib.c(), id);
    for (const auto& p : meta.authors)
        out.push_back(p.name + "/" + role_word(p.role));
    return out;
}

// Success gives an empty text, so the helper can be both streamed into an assertion and compared
// with a message.
std::string error_of(const LibResult<ChangeOutcome>& r) { return r ? "" : r.error().message; }

} // namespace

// Seven books yield four author rows. Case and outer spaces don't count, and \xC3\x89 falls
// together with E plus a combining accent, but Ё and Е stay two names. The row keeps the spelling
// that came first.
TEST(NameKeys, OneRowPerKey)
{
    Shelf lib;
    lib.add("1", { "Ida Brennan" });
    lib.add("2", { "IDA BRENNAN" });
    lib.add("3", { " ida brennan " });
    lib.add("4", { "\xC3\x89mile" });
    lib.add("5", { "E\xCC\x81mile" });
    lib.add("6", { "Ёжик" });
    lib.add("7", { "Ежик" });
    EXPECT_EQ(lib.q("SELECT group_concat(name, '|') FROM (SELECT name FROM authors ORDER BY id)"), "Ida Brennan|\xC3\x89mile|Ёжик|Ежик");
    EXPECT_EQ(make_name_key("ΟΔΟΣ"), "οδοσ") << "no final sigma";
    EXPECT_EQ(make_name_key("\xC4\xB0"), "i\xCC\x87");
    // Punctuation is part of the key; initials with and without dots are different people.
    EXPECT_NE(make_name_key("M.K. Varga"), make_name_key("MK Varga"));
}

// Covers the lookups for ids without a row and the shared cleaning of id lists, which sorts them
// and removes duplicates.
TEST(NameTables, ReadersAndLimits)
{
    Shelf lib;
    lib.add("1", { "Ann" }, { "x" });
    EXPECT_EQ(*read_tag_name(lib.c(), 1), "x");
    EXPECT_EQ(read_tag_name(lib.c(), 9).error().message, "no such tag");
    EXPECT_EQ(author_name_and_sort(lib.c(), 9).error().message, "no such author");
    EXPECT_EQ(series_name_and_sort(lib.c(), 9).error().message, "no such series");
    EXPECT_EQ(read_series_name(lib.c(), 9).error().message, "no such series");
    EXPECT_EQ(*unique_tag_ids({ 7, 3, 7, -1 }), (std::vector<int64_t> { -1, 3, 7 }));
    // The limit applies to the list as given, before duplicates go: 10001 copies of a single id
    // are refused although one distinct id would remain.
    EXPECT_TRUE(unique_tag_ids(std::vector<int64_t>(10000, 1)));
    EXPECT_EQ(unique_tag_ids(std::vector<int64_t>(10001, 1)).error().message, "too many tags");
    EXPECT_EQ(unique_name_ids(std::vector<int64_t>(10001, 1)).error().message, "too many names");
}

// Takes three tags through a merge, a rename onto an existing tag and a deletion. Each stage
// builds on the one before, so the number of changed books grows from three to four.
TEST(TagChanges, MergeRenameOntoAndDelete)
{
    Shelf lib;
    int64_t a = lib.add("A", {}, { "sf", "scifi" }), b = lib.add("B", {}, { "sf" }), c = lib.add("C", {}, { "other" });
    int64_t t = lib.add("T", {}, { "sf" });
    lib.trash(t);
    const int64_t sf = lib.id_of("tags", "sf"), scifi = lib.id_of("tags", "scifi"), other = lib.id_of("tags", "other");
    // The list names sf twice and also contains the target itself; neither may disturb the result.
    // Books A, B and the trashed T change, and A, which had both tags, ends up with one.
    auto out = change_tags_on_zerez(lib.h, UndoKind::tag_merge, { sf, sf, scifi }, scifi);
    ASSERT_TRUE(out) << error_of(out);
    EXPECT_EQ(out->changed.size(), 3u) << "trashed books are edited too";
    EXPECT_EQ(tags_of(lib, a), std::vector<std::string> { "scifi" });
    EXPECT_EQ(tags_of(lib, b), std::vector<std::string> { "scifi" });
    EXPECT_EQ(tags_of(lib, t), std::vector<std::string> { "scifi" });
    EXPECT_EQ(lib.h.undo.undo.back().kind, UndoKind::tag_merge);
    EXPECT_EQ(lib.q("SELECT count(*) FROM tags WHERE id = " + std::to_string(sf)), "1") << "name rows are never deleted";

    const std::size_t steps = lib.h.undo.undo.size();
    // The row of sf still exists but no book carries it any more, so the call succeeds without
    // making an undo step.
    auto nothing = change_tags_on_zerez(lib.h, UndoKind::tag_merge, { sf }, scifi);
    ASSERT_TRUE(nothing);
    EXPECT_FALSE(nothing->undo_sequence);
    EXPECT_TRUE(change_tags_on_zerez(lib.h, UndoKind::tag_merge, { scifi }, scifi)->changed.empty());
    // The target is looked up even when there are no sources to merge.
    EXPECT_EQ(error_of(change_tags_on_zerez(lib.h, UndoKind::tag_merge, {}, 999)), "no such tag");
    // One unknown id refuses the whole request, so the valid tag beside it stays on book C.
    EXPECT_EQ(error_of(change_tags_on_zerez(lib.h, UndoKind::tag_merge, { other, 999 }, scifi)), "no such tag");
    EXPECT_EQ(tags_of(lib, c), std::vector<std::string> { "other" });
    // None of the empty or refused calls above may add a step.
    EXPECT_EQ(lib.h.undo.undo.size(), steps);

    auto renamed = rename_tag(lib.h, other, "SCIFI");
    ASSERT_TRUE(renamed) << error_of(renamed);
    EXPECT_EQ(lib.h.undo.undo.back().kind, UndoKind::tag_rename) << "a rename onto another tag is a rename step";
    // "SCIFI" has the key of the existing tag, and the book takes over that tag's stored spelling,
    // not the one typed.
    EXPECT_EQ(tags_of(lib, c), std::vector<std::string> { "scifi" });

    auto deleted = delete_tags(lib.h, { scifi });
    ASSERT_TRUE(deleted) << error_of(deleted);
    // Book C joined the other three through the rename, hence four.
    EXPECT_EQ(deleted->changed.size(), 4u);
    EXPECT_TRUE(tags_of(lib, a).empty());
    EXPECT_EQ(lib.h.undo.undo.back().kind, UndoKind::tag_delete);
}

// Merges series A into B where books have both, in either order and with or without a number, so
// that the two entries must collapse into one.
TEST(NameMerges, SeriesKeepOnePlaceAndTheFirstNumber)
{
    Shelf lib;
    BookMeta m = meta_of("One");
    m.series = { { "A", 2.0 }, { "B", std::nullopt } };
    int64_t one = lib.add(m);
    m.title = "Two";
    m.series = { { "B", 3.0 }, { "A", 2.0 } };
    int64_t two = lib.add(m);
    m.title = "Plain";
    m.series = { { "C", 1.0 } };
    int64_t plain = lib.add(m);
    const int64_t sa = lib.id_of("series", "A"), sb = lib.id_of("series", "B"), sc = lib.id_of("series", "C");
    auto out = merge_series_into(lib.h, { sa, sa, sb }, sb);
    ASSERT_TRUE(out) << error_of(out);
    EXPECT_EQ(out->changed.size(), 2u);
    // B had no number here, so the 2 from A is taken over. In the second book B comes first with
    // 3, and that number stays.
    EXPECT_EQ(load_book_meta(lib.c(), one)->series, (std::vector<SeriesRef> { { "B", 2.0 } }));
    EXPECT_EQ(load_book_meta(lib.c(), two)->series, (std::vector<SeriesRef> { { "B", 3.0 } }));
    EXPECT_EQ(lib.h.undo.undo.back().kind, UndoKind::series_merge);
    EXPECT_EQ(lib.q("SELECT name FROM series WHERE id = " + std::to_string(sa)), "A") << "the source row stays";
    const std::size_t steps = lib.h.undo.undo.size();
    EXPECT_FALSE(merge_series_into(lib.h, { sc }, sc)->undo_sequence) << "a merge into itself is a merge of nothing";
    EXPECT_FALSE(merge_series_into(lib.h, { sa }, sc)->undo_sequence) << "a source without books";
    EXPECT_EQ(lib.h.undo.undo.size(), steps);
    EXPECT_EQ(error_of(merge_series_into(lib.h, { 999 }, sc)), "no such series");
    // Refused by length alone; the list repeats one id that does exist.
    EXPECT_EQ(error_of(merge_series_into(lib.h, std::vector<int64_t>(10001, sa), sc)), "too many names");
    (void)plain;
}

// Merges one author into another on two books. After the change, entries are duplicates only if
// both person and role agree.
TEST(NameMerges, AuthorsByKeyAndRole)
{
    Shelf lib;
    BookMeta m = meta_of("One", { "Src", "Target" });
    int64_t both = lib.add(m);
    m = meta_of("Two", { "Src" });
    m.authors.push_back({ "Target", PersonRole::editor, std::nullopt });
    int64_t roles = lib.add(m);
    // Sets the sort form on the target row directly, so that the check further down can show it
    // reaching a book that had the source author.
    lib.exec("UPDATE authors SET sort = 'T, S' WHERE name = 'Target'");
    const int64_t src = lib.id_of("authors", "Src"), target = lib.id_of("authors", "Target");
    // The match key is derived from the metadata, so losing an author has to change it.
    const std::string key_before = lib.q("SELECT match_key FROM books WHERE id = " + std::to_string(both));
    auto out = merge_authors_into(lib.h, { src }, target);
    ASSERT_TRUE(out) << error_of(out);
    EXPECT_EQ(people_of(lib, both), std::vector<std::string> { "Target/author" });
    // The former Src is now Target as author, while Target as editor stays beside it because the
    // role differs.
    EXPECT_EQ(people_of(lib, roles), (std::vector<std::string> { "Target/author", "Target/editor" }));
    EXPECT_NE(lib.q("SELECT match_key FROM books WHERE id = " + std::to_string(both)), key_before);
    EXPECT_EQ(load_book_meta(lib.c(), roles)->authors[0].sort, std::optional<std::string>("T, S"));
    EXPECT_EQ(lib.h.undo.undo.back().kind, UndoKind::author_merge);
    EXPECT_EQ(lib.q("SELECT count(*) FROM book_authors WHERE author_id = " + std::to_string(src)), "0");
}

// Renames an author to a spelling with the same key, so the row itself changes and nothing is
// merged. Every place that repeats the name has to follow: revision, match key, provenance, search
// text and the undo record.
TEST(Renames, RenameStampsBooksAndRecordsTheRow)
{
    Shelf lib;
    BookMeta m = meta_of("Book", { "ann lee" });
    int64_t a = lib.add(m), b = lib.add(meta_of("Other", { "ann lee" }));
    int64_t t = lib.add(meta_of("Trashed", { "ann lee" }));
    lib.trash(t);
    const int64_t ann = lib.id_of("authors", "ann lee");
    // A sort form made for the old name must not outlive it; the rename below is expected to clear
    // it.
    lib.exec("UPDATE authors SET sort = 'lee ann' WHERE id = " + std::to_string(ann));
    const int64_t rev = lib.revision(a);
    EXPECT_FALSE(rename_author(lib.h, ann, "ann lee")->undo_sequence) << "the same text does nothing";
    auto out = rename_author(lib.h, ann, "  Ann Lee ");
    ASSERT_TRUE(out) << error_of(out);
    EXPECT_EQ(out->changed.size(), 3u);
    // One rename stamps the book once, however many of its derived values are rewritten.
    EXPECT_EQ(lib.revision(a), rev + 1);
    EXPECT_EQ(lib.q("SELECT name || '|' || coalesce(sort, 'NULL') FROM authors WHERE id = " + std::to_string(ann)), "Ann Lee|NULL");
    const UndoStep& step = lib.h.undo.undo.back();
    EXPECT_EQ(step.kind, UndoKind::author_rename);
    ASSERT_EQ(step.side_records.size(), 1u);
    // The record holds both sides, old name and sort followed by new name and an empty sort.
    EXPECT_EQ(step.side_records[0], UndoSideRecord(AuthorNameRecord { { ann, "ann lee", "lee ann", "Ann Lee", std::nullopt } }));
    auto prov = load_provenance(lib.c(), b);
    ASSERT_EQ(prov->size(), 1u);
    EXPECT_EQ((*prov)[0].field, "authors");
    EXPECT_EQ(lib.q("SELECT match_key FROM books WHERE id = " + std::to_string(a)), *meta_match_key(*load_book_meta(lib.c(), a)));
    // The inner double quotes make the search look for the two words as a phrase. The trashed book
    // is counted as well.
    EXPECT_EQ(lib.q("SELECT count(*) FROM zerez_search WHERE zerez_search MATCH '\"ann lee\"'"), "3") << "search text follows";

    EXPECT_EQ(error_of(rename_author(lib.h, ann, "   ")), "empty author name");
    EXPECT_EQ(error_of(rename_author(lib.h, 999, "X")), "no such author");
    EXPECT_EQ(error_of(rename_series(lib.h, 999, "X")), "no such series");
    EXPECT_EQ(error_of(rename_tag(lib.h, 999, "X")), "no such tag");
    // Id 999 does not exist either, yet the complaint is about the text, so the name is checked
    // before the row.
    EXPECT_EQ(error_of(rename_tag(lib.h, 999, "")), "empty tag name");
}

// Covers what a rename does when the new name belongs to another row, and what it does when the
// row has no books at all.
TEST(Renames, TakenKeysBecomeMerges)
{
    Shelf lib;
    BookMeta m = meta_of("S1");
    m.series = { { "Alpha", 1.0 } };
    int64_t s1 = lib.add(m);
    m.series = { { "beta", 2.0 } };
    int64_t s2 = lib.add(m);
    const int64_t alpha = lib.id_of("series", "Alpha"), beta = lib.id_of("series", "beta");
    auto out = rename_series(lib.h, beta, "ALPHA");
    ASSERT_TRUE(out) << error_of(out);
    // Here the step is stored as a merge, whereas renaming a tag onto another tag is stored as a
    // rename.
    EXPECT_EQ(lib.h.undo.undo.back().kind, UndoKind::series_merge);
    EXPECT_EQ(load_book_meta(lib.c(), s2)->series, (std::vector<SeriesRef> { { "Alpha", 2.0 } })) << "the target keeps its spelling";
    // The renamed row keeps its own old name; only its books have moved to the other series.
    EXPECT_EQ(lib.q("SELECT name FROM series WHERE id = " + std::to_string(beta)), "beta");
    (void)s1;
    (void)alpha;

    // An author stored surname first is found by its display form.
    int64_t first = lib.add(meta_of("F", { "Varga, Mila" }));
    int64_t second = lib.add(meta_of("G", { "Someone" }));
    const int64_t varga = lib.id_of("authors", "Varga, Mila"), someone = lib.id_of("authors", "Someone");
    auto merged = rename_author(lib.h, someone, "mila varga");
    ASSERT_TRUE(merged) << error_of(merged);
    EXPECT_EQ(lib.h.undo.undo.back().kind, UndoKind::author_merge);
    // "mila varga" finds the row stored surname first, and the book shows that row's spelling.
    EXPECT_EQ(people_of(lib, second), std::vector<std::string> { "Varga, Mila/author" });
    (void)first;
    (void)varga;

    // A row without books is updated alone.
    lib.exec("INSERT INTO series(name, sort, name_key) VALUES ('Lonely', 'l', 'lonely')");
    const int64_t lonely = lib.id_of("series", "Lonely");
    // Cleared first so that the check below proves the rename set it. Without books there is no
    // undo step, but the changed row still has to reach a snapshot.
    lib.h.snapshot.due = false;
    const std::size_t steps = lib.h.undo.undo.size();
    auto plain = rename_series(lib.h, lonely, "Alone");
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->undo_sequence);
    EXPECT_EQ(lib.h.undo.undo.size(), steps);
    EXPECT_TRUE(lib.h.snapshot.due);
    // Sort form and key are rewritten with the name; a key left at "lonely" would no longer find
    // this row.
    EXPECT_EQ(lib.q("SELECT name || '|' || coalesce(sort, 'NULL') || '|' || name_key FROM series WHERE id = " + std::to_string(lonely)),
        "Alone|NULL|alone");
}

// Checks that files are queued for a move only if the rename alters their place, and that
// switching the setting off stops the queueing.
TEST(Renames, KeepInOrderQueuesMovesOnlyWhereThePlaceChanges)
{
    Shelf lib;
    int64_t a = lib.add(meta_of("Book", { "Ann", "Bob" }));
    lib.file(a, "epub");
    const int64_t bob = lib.id_of("authors", "Bob"), ann = lib.id_of("authors", "Ann");
    ASSERT_TRUE(rename_author(lib.h, bob, "Robert"));
    EXPECT_EQ(lib.q("SELECT count(*) FROM rename_jobs"), "0") << "the second author names no folder";
    ASSERT_TRUE(rename_author(lib.h, ann, "Anna"));
    EXPECT_EQ(lib.q("SELECT count(*) FROM rename_jobs"), "1");
    ASSERT_TRUE(set_keep_in_order(lib.h, false));
    // Removes the job queued earlier, so a count of zero after the next rename means that nothing
    // new was added.
    lib.exec("DELETE FROM rename_jobs");
    ASSERT_TRUE(rename_author(lib.h, ann, "Annie"));
    EXPECT_EQ(lib.q("SELECT count(*) FROM rename_jobs"), "0");
}

// Looks up an author's names in other languages by key, so case and outer spaces in the question
// don't matter.
TEST(Renames, AuthorOtherNames)
{
    Shelf lib;
    lib.add("1", { "Mila Varga" });
    const int64_t mila = lib.id_of("authors", "Mila Varga");
    lib.exec("INSERT INTO author_names(author_id, name, name_key, language) VALUES (" + std::to_string(mila)
        + ", 'Мила Варга', 'мила варга', 'ru'), (" + std::to_string(mila) + ", 'Mila W', 'mila w', NULL)");
    auto names = *author_other_names(lib.c(), " MILA varga ");
    // The order differs from the order of insertion, and a missing language comes back as no
    // value.
    EXPECT_EQ(names, (std::vector<OtherLanguageName> { { "Mila W", std::nullopt }, { "Мила Варга", std::string("ru") } }));
    // An unknown author gives an empty list and no error.
    EXPECT_TRUE(author_other_names(lib.c(), "Nobody")->empty());
}
