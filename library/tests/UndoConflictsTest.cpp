/*
 * Tests what undo and redo answer when the library has changed since a step was recorded. A table
 * pairs a change that records one step with a later alteration made past the history, by SQL,
 * fixture calls or the file system, and gives the expected result. The parameterised test runs
 * both on a fresh shelf of two books and then undoes; for a refusal it also compares the library's
 * state from before and after the undo. Redo of a collection deletion has a test of its own,
 * because it needs an undo first and expects a different history at the end.
 */
#include "UndoFixture.h"

#include "library/Annotations.h"
#include "library/Collections.h"
#include "library/CoverSetting.h"
#include "library/Merge.h"
#include "library/Removal.h"
#include "library/Renames.h"
#include "library/Trash.h"
#include "library/UndoApply.h"

#include <functional>
#include <gtest/gtest.h>

using namespace library;
using namespace library::test;
namespace fs = std::filesystem;

namespace {

// Ids of the two books the test adds before a case runs. The table is static and the ids exist
// only at run time, so the lambdas receive them through this struct.
struct Pair {
    int64_t a = 0, b = 0;
};

// Sets the title and leaves the other fields at their defaults. The first table case relies on
// that: its later change of the description must not clash with the edit.
BookEdit title_edit(const std::string& t)
{
    BookEdit e;
    e.title = t;
    return e;
}

void set_reading(Shelf& s, int64_t book, const std::string& status, double progress, const std::string& opened)
{
    // The values are spliced into the SQL text, so they must not contain a quote. A book that
    // already has a row keeps its updated_at, because the conflict branch does not set it.
    s.exec("INSERT INTO reading_state(book_id, status, progress, last_opened_at, updated_at) VALUES (" + std::to_string(book) + ", '"
        + status + "', " + std::to_string(progress) + ", '" + opened + "', '" + opened
        + "') ON CONFLICT(book_id) DO UPDATE SET status = excluded.status, progress = excluded.progress, "
          "last_opened_at = excluded.last_opened_at");
}

// A reading change recorded as a device would record it.
void record_reading(Shelf& s, int64_t book, UndoKind kind, double progress)
{
    // The kind is a parameter so that the same change can be recorded as a reading sync and as
    // something else, which the table expects to be judged differently. The work function needs
    // neither of its arguments: the book is captured and no side record is added.
    ok(record_change(s.h, kind, { book }, [&](const std::vector<int64_t>&, std::vector<UndoSideRecord>&) -> LibResult<void> {
        set_reading(s, book, "reading", progress, "2024-06-01T00:00:00.000Z");
        return {};
    }));
}

struct ConflictCase {
    const char* name;
    std::function<void(Shelf&, Pair&)> change;     // records the step to undo
    std::function<void(Shelf&, Pair&)> meanwhile;  // what happened since
    std::optional<UndoResult> refused;             // none: the undo goes through
    // Compared only when the undo is refused. An empty string in a refused case is therefore a
    // real expectation, while in a case that goes through it is never looked at.
    std::string named;
};

// Gives book A two formats and removes the PDF, which is the single step recorded. The cases built
// on this then disturb the file in the trash, the path A/a.pdf or the book itself.
void two_formats(Shelf& s, Pair& p)
{
    insert_file(s.h, p.a, "A/a.epub", "epub");
    insert_file(s.h, p.a, "A/a.pdf", "pdf", "pdf");
    ok(remove_format(s.h, std::stoll(s.q("SELECT id FROM files WHERE path = 'A/a.pdf'"))));
}

// The first id in the list survives the merge. Afterwards B's row is gone, so its id can be taken
// again, and B/b.epub belongs to A; the merge cases below build on both.
void merge_pair(Shelf& s, Pair& p)
{
    insert_file(s.h, p.a, "A/a.epub", "a");
    insert_file(s.h, p.b, "B/b.epub", "b");
    ok(merge_zerez(s.h, { p.a, p.b }, {}));
}

// Returns the first entry of the trash folder. Directory order is unspecified, so the answer is
// definite only while the trash holds one entry, as after two_formats. An empty folder gives an
// empty string; a folder that does not exist makes the iterator throw.
std::string trash_file(Shelf& s)
{
    for (const auto& e : fs::directory_iterator(s.h.data_folder() / "trash"))
        return e.path().string();
    return {};
}

// Neighbouring cases often share the change and differ in what follows, which marks the border
// between harmless and refused. After the edit to "Mine", a new description lets the undo through,
// but the title "Theirs" is a conflict and is reported as the current title. If the book's row is
// gone, the result names "Left", the title the edit gave it.
const ConflictCase CASES[] = {
    { "title edit, description changed since",
        [](Shelf& s, Pair& p) { ok(apply_book_edit_now(s.h, { p.a }, title_edit("Mine"))); },
        [](Shelf& s, Pair& p) { s.exec("UPDATE books SET description = 'later' WHERE id = " + std::to_string(p.a)); },
        std::nullopt, "" },
    { "title edit, title changed again",
        [](Shelf& s, Pair& p) { ok(apply_book_edit_now(s.h, { p.a }, title_edit("Mine"))); },
        [](Shelf& s, Pair& p) { s.exec("UPDATE books SET title = 'Theirs' WHERE id = " + std::to_string(p.a)); },
        UndoResult::conflict, "Theirs" },
    { "conflict in the last book of the step",
        [](Shelf& s, Pair& p) { ok(apply_book_edit_now(s.h, { p.a, p.b }, title_edit("Both"))); },
        [](Shelf& s, Pair& p) { s.exec("UPDATE books SET title = 'Second' WHERE id = " + std::to_string(p.b)); },
        UndoResult::conflict, "Second" },
    { "book removed since",
        [](Shelf& s, Pair& p) { ok(apply_book_edit_now(s.h, { p.a }, title_edit("Left"))); },
        [](Shelf& s, Pair& p) { s.exec("DELETE FROM books WHERE id = " + std::to_string(p.a)); },
        UndoResult::gone, "Left" },
    { "trash, restored by hand", [](Shelf& s, Pair& p) { ok(trash_books(s.h, { p.a })); },
        [](Shelf& s, Pair& p) { s.exec("UPDATE books SET trashed_at = NULL WHERE id = " + std::to_string(p.a)); },
        UndoResult::conflict, "A" },
    { "trash, trashed again at another time", [](Shelf& s, Pair& p) { ok(trash_books(s.h, { p.a })); },
        [](Shelf& s, Pair& p) { s.trash(p.a, "2030-01-01T00:00:00.000Z"); }, std::nullopt, "" },
    { "cover, status changed since",
        [](Shelf& s, Pair& p) {
            // The key of 64 x 'c' is also the file name put_cover uses, so the book refers to a
            // picture that exists.
            put_cover(s, 'c');
            ok(set_book_cover(s.h, p.a, std::string(64, 'c')));
        },
        [](Shelf& s, Pair& p) { s.status(p.a, "finished"); }, std::nullopt, "" },
    { "cover, cover changed since",
        [](Shelf& s, Pair& p) {
            // The later update alters just the books row: no picture is placed for the key of 64 x
            // 'd'.
            put_cover(s, 'c');
            ok(set_book_cover(s.h, p.a, std::string(64, 'c')));
        },
        [](Shelf& s, Pair& p) { s.exec("UPDATE books SET cover = '" + std::string(64, 'd') + "' WHERE id = " + std::to_string(p.a)); },
        UndoResult::conflict, "A" },
    { "reading sync, only opened since", [](Shelf& s, Pair& p) { record_reading(s, p.a, UndoKind::reading_sync, 0.5); },
        [](Shelf& s, Pair& p) {
            // Progress stays at 0.5 and only the opening time moves, so the undo goes through. In
            // the next case progress goes to 0.7 and a reading sync is refused, while the same
            // move to 0.7 after a book_info step is not.
            s.exec("UPDATE reading_state SET last_opened_at = '2025-01-01T00:00:00.000Z' WHERE book_id = " + std::to_string(p.a));
        },
        std::nullopt, "" },
    { "reading sync, progress moved since", [](Shelf& s, Pair& p) { record_reading(s, p.a, UndoKind::reading_sync, 0.5); },
        [](Shelf& s, Pair& p) { s.exec("UPDATE reading_state SET progress = 0.7 WHERE book_id = " + std::to_string(p.a)); },
        UndoResult::conflict, "A" },
    { "other kinds look at the status only", [](Shelf& s, Pair& p) { record_reading(s, p.a, UndoKind::book_info, 0.5); },
        [](Shelf& s, Pair& p) { s.exec("UPDATE reading_state SET progress = 0.7 WHERE book_id = " + std::to_string(p.a)); },
        std::nullopt, "" },
    { "tag rename, another tag took the old key",
        [](Shelf& s, Pair&) { ok(rename_tag(s.h, s.id_of("tags", "sf"), "Space")); },
        [](Shelf& s, Pair&) { s.exec("INSERT INTO tags(name, name_key) VALUES ('SF', 'sf')"); }, UndoResult::conflict, "Space" },
    { "tag rename, renamed in another case since",
        [](Shelf& s, Pair&) { ok(rename_tag(s.h, s.id_of("tags", "sf"), "Space")); },
        [](Shelf& s, Pair&) { s.exec("UPDATE tags SET name = 'SPACE' WHERE name = 'Space'"); }, UndoResult::conflict, "Space" },
    { "collection add, book taken out since",
        [](Shelf& s, Pair& p) { ok(add_zerez_to_collection(s.h, s.collection("X"), { p.a })); },
        [](Shelf& s, Pair&) { s.exec("DELETE FROM collection_zerez"); }, UndoResult::conflict, "A" },
    { "collection delete, its id taken since",
        [](Shelf& s, Pair& p) {
            // X's row is gone when Y is created, which leaves its id free for Y. The refusal names
            // X, the collection the undo would bring back, and not Y, which now holds the id.
            const int64_t c = s.collection("X");
            s.member(c, p.a);
            ok(delete_collection(s.h, c));
        },
        [](Shelf& s, Pair&) { s.collection("Y"); }, UndoResult::conflict, "X" },
    { "merge, the removed book's id taken since", merge_pair,
        [](Shelf& s, Pair& p) { s.exec("INSERT INTO books(id, uid, title, added_at, modified_at) VALUES (" + std::to_string(p.b)
                                    + ", 'u', 'Newcomer', 'x', 'x')"); },
        UndoResult::conflict, "B" },
    { "merge, a moved file moved on since", merge_pair,
        [](Shelf& s, Pair&) {
            // The file goes to a third book, so it is neither where the merge put it nor where it
            // came from. The refusal names that present owner, C; in the next case the file row is
            // deleted and A is named instead.
            const int64_t c = insert_book(s.c(), "C");
            s.exec("UPDATE files SET book_id = " + std::to_string(c) + " WHERE path = 'B/b.epub'");
        },
        UndoResult::conflict, "C" },
    { "merge, a moved file removed since", merge_pair, [](Shelf& s, Pair&) { s.exec("DELETE FROM files WHERE path = 'B/b.epub'"); },
        UndoResult::gone, "A" },
    { "format removal, trash file deleted", two_formats, [](Shelf& s, Pair&) { fs::remove(trash_file(s)); },
        UndoResult::gone, "A" },
    { "format removal, another file at its place", two_formats,
        [](Shelf& s, Pair&) { write_file(s.h.folder / "A/a.pdf", "someone else's"); }, UndoResult::conflict, "A" },
    { "format removal, book removed since", two_formats,
        [](Shelf& s, Pair& p) { s.exec("DELETE FROM books WHERE id = " + std::to_string(p.a)); }, UndoResult::gone, "A" },
    { "annotation, note edited since",
        [](Shelf& s, Pair& p) {
            // The note is left at its default, so the later update to 'later' is what makes the
            // annotation differ from the recorded one.
            NewAnnotation n;
            n.text_excerpt = "passage";
            ok(create_annotation(s.h, p.a, n));
        },
        [](Shelf& s, Pair&) { s.exec("UPDATE annotations SET note = 'later'"); }, UndoResult::conflict, "A" },
    { "annotation, book removed since",
        [](Shelf& s, Pair& p) {
            // With the book deleted the result is expected to carry no name, unlike the title edit
            // above, which still reports "Left".
            NewAnnotation n;
            n.text_excerpt = "passage";
            ok(create_annotation(s.h, p.a, n));
        },
        [](Shelf& s, Pair& p) { s.exec("DELETE FROM books WHERE id = " + std::to_string(p.a)); }, UndoResult::gone, "" },
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ConflictCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const ConflictCase& t, std::ostream* os) { *os << t.name; }

class UndoConflict : public ::testing::TestWithParam<ConflictCase> { };

TEST_P(UndoConflict, ChangesSinceDecide)
{
    const ConflictCase& t = GetParam();
    Shelf s;
    Pair p;
    // The tag rename cases look up "sf" by its key, so book A has to carry it.
    p.a = s.add("A", {}, { "sf" });
    p.b = s.add("B");
    t.change(s, p);
    // Adding the books must not count as a step, or the undo below could take back something other
    // than the case's change.
    ASSERT_EQ(s.h.undo.undo.size(), 1u);
    s.h.undo.redo.push_back(UndoStep {}); // a refused step empties nothing
    t.meanwhile(s, p);
    ASSERT_EQ(s.h.undo.undo.size(), 1u) << "what happened since is no step of its own";
    // Taken after the later change, so that a difference at the end can come only from the undo
    // itself.
    const std::string before = library_state(s);
    // A refusal is an ordinary outcome and not an error: ok lets it pass, and the result field
    // says conflict or gone.
    auto out = ok(undo_change(s.h));
    ASSERT_TRUE(out);
    EXPECT_TRUE(s.h.undo.undo.empty()) << "the step is dropped either way";
    if (!t.refused) {
        EXPECT_EQ(out->result, UndoResult::applied) << out->name;
        return;
    }
    EXPECT_EQ(out->result, *t.refused);
    EXPECT_EQ(out->name, t.named);
    EXPECT_TRUE(out->changed.empty());
    EXPECT_EQ(library_state(s), before) << "nothing was written";
    EXPECT_EQ(s.h.undo.redo.size(), 1u);
}

// GoogleTest accepts only letters, digits and underscores in these names, so other characters
// become underscores: "trash, restored by hand" turns into trash__restored_by_hand. Two cases must
// not end up with the same name.
INSTANTIATE_TEST_SUITE_P(Cases, UndoConflict, ::testing::ValuesIn(CASES), [](const ::testing::TestParamInfo<ConflictCase>& i) {
    std::string n;
    for (char c : std::string(i.param.name))
        n += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return n;
});

// Deleting a collection again on redo may take out only the books the
// deletion's undo put back.
TEST(UndoConflict, RedoOfACollectionDeletionRefusesAFurtherMember)
{
    // The values index the array of expected results below, so both have to keep the same order.
    enum Since { nothing, further_member, deleted };
    for (Since since : { nothing, further_member, deleted }) {
        SCOPED_TRACE(since);
        Shelf s;
        const int64_t a = s.add("A"), b = s.add("B");
        const int64_t c = s.collection("X");
        s.member(c, a);
        ok(delete_collection(s.h, c));
        // Brings X back with book a as its member and leaves the deletion on the redo list, ready
        // for the three variants.
        ASSERT_EQ(ok(undo_change(s.h))->result, UndoResult::applied);
        if (since == further_member)
            s.member(c, b);
        if (since == deleted)
            s.exec("DELETE FROM collections");
        auto out = ok(redo_change(s.h));
        ASSERT_TRUE(out);
        const UndoResult expected[] = { UndoResult::applied, UndoResult::conflict, UndoResult::gone };
        EXPECT_EQ(out->result, expected[since]);
        EXPECT_EQ(out->name, since == nothing ? "" : "X");
        // A collection remains only if the redo was refused because of book b. Otherwise the redo
        // has deleted X, or the plain SQL had done so before.
        EXPECT_EQ(s.q("SELECT count(*) FROM collections"), since == further_member ? "1" : "0");
        // The redo list ends up empty in all three variants, but a step returns to the undo list
        // only when the redo was applied.
        EXPECT_TRUE(s.h.undo.redo.empty() && (since == nothing) == !s.h.undo.undo.empty());
    }
}

} // namespace
