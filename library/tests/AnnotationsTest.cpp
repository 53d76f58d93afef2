/*
 * Exercises create_annotation, update_annotation and delete_annotation on a fresh library with a
 * fixed clock. A change that takes effect raises the book's revision by one and pushes an undo
 * step whose entry holds the row before and after it. A call that changes nothing succeeds without
 * either, and a refused one leaves both alone. Several tests give input that is wrong in two ways,
 * which pins the order of the checks: callers see the first error.
 */
#include "library/Annotations.h"

#include <gtest/gtest.h>

#include "ReadingFixture.h"
#include "library/Names.h"

using namespace library;
using namespace library::test;

namespace {

const std::string T1 = "2024-05-01T10:00:00.000Z";
// The same moment as ticks and, in NOW_TEXT, as stored text. The two must be changed together.
const uint64_t NOW = unix_seconds_to_ticks(days_from_civil(2024, 6, 1) * 86400);
const Clock CLOCK = [] { return NOW; };
const std::string NOW_TEXT = "2024-06-01T00:00:00.000Z";

// Each test gets its own library with two books. The second serves for files, keys and trash that
// must not affect the first.
class AnnotationsTest : public ::testing::Test {
protected:
    TempDir dir;
    LibraryHandle h = new_library(dir / "lib");
    int64_t book = insert_book(h.writer, "Book");
    int64_t other = insert_book(h.writer, "Other");

    NewAnnotation passage(std::string text, std::string note = "")
    {
        NewAnnotation n;
        n.text_excerpt = std::move(text);
        n.note = std::move(note);
        return n;
    }
    int64_t revision(int64_t id) { return must(book_revision(h.writer, id)); }
    std::string modified(int64_t id)
    {
        return *must(sql::query_text(h.writer, "SELECT modified_at FROM books WHERE id = ?1", id));
    }
    // Writes n rows straight into the table, with no revision change or undo step. n must be at
    // least 1: the recursion starts with a row of its own, so 0 would still insert one.
    void fill(int64_t id, int n)
    {
        must(sql::execute(h.writer,
            "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < ?2) "
            "INSERT INTO annotations(book_id, text_excerpt, created_at, updated_at) SELECT ?1, 'x' || i, ?3, ?3 FROM k",
            id, static_cast<int64_t>(n), T1));
    }
    // The first entry of the newest undo step. It needs a step whose first side record is an
    // AnnotationsRecord, and the reference must not be kept across a call that changes the undo
    // stack.
    const AnnotationEntry& last_entry()
    {
        const auto& rec = std::get<AnnotationsRecord>(h.undo.undo.back().side_records.at(0));
        return rec.entries.at(0);
    }
};

} // namespace

TEST_F(AnnotationsTest, CreateCleansAndRecords)
{
    int64_t file = insert_file(h, book, "A/B.epub", "x");
    // Spaces and the tab collapse to single spaces in the passage. The note is only trimmed, here
    // of its line breaks.
    NewAnnotation n = passage("  It was\ta  dark night ", "\r\nGood start\r\n");
    // Context is cut to 200 characters and the chapter to 300.
    n.context_before = std::string(300, 'b');
    n.chapter = std::string(400, 'c');
    n.cfi = "  epubcfi(/6/4)  ";
    n.file_id = file;
    n.color = AnnotationColor::rose;
    n.created_at = T1;
    // Read before the call: creating an annotation raises the revision but leaves the book's
    // modification time as it was.
    const int64_t rev = revision(book);
    const std::string mod = modified(book);
    auto out = must(create_annotation(h, book, n, CLOCK));
    const Annotation& a = out.annotation;
    EXPECT_EQ(a.text_excerpt, "It was a dark night");
    EXPECT_EQ(a.note, "Good start");
    EXPECT_EQ(a.context_before, std::string(200, 'b'));
    EXPECT_EQ(a.chapter, std::string(300, 'c'));
    EXPECT_EQ(a.cfi, std::optional<std::string>("epubcfi(/6/4)"));
    EXPECT_EQ(a.file_id, std::optional<int64_t>(file));
    EXPECT_EQ(a.created_at, T1);
    EXPECT_EQ(a.updated_at, T1);
    // What the call returns must equal what is stored, so callers needn't read the row again.
    EXPECT_EQ(must(read_annotation(h.writer, a.id)), std::optional<Annotation>(a));
    EXPECT_EQ(revision(book), rev + 1);
    EXPECT_EQ(modified(book), mod);
    ASSERT_TRUE(out.change.undo_sequence);
    ASSERT_EQ(out.change.changed.size(), 1u);
    EXPECT_EQ(out.change.changed[0].book_id, book);
    EXPECT_EQ(out.change.changed[0].revision, rev + 1);
    EXPECT_EQ(h.undo.undo.back().kind, UndoKind::annotations);
    // No book fields are recorded, as the change is described by the side record alone.
    EXPECT_TRUE(h.undo.undo.back().before.empty());
    // A new annotation had no earlier row, so restore is empty and replaces holds the created one.
    EXPECT_FALSE(last_entry().restore);
    EXPECT_EQ(annotation_from_table_row(*last_entry().replaces), std::optional<Annotation>(a));
}

TEST_F(AnnotationsTest, CreateEdgeCases)
{
    struct Case {
        const char* name;
        NewAnnotation input;
        std::string excerpt, note;
    };
    NewAnnotation blank_file = passage("text");
    // The file exists but belongs to the other book. The link is dropped and the annotation is
    // still created.
    blank_file.file_id = insert_file(h, other, "O/O.epub", "y");
    NewAnnotation bad_time = passage("text");
    // A time without milliseconds isn't in the stored form, so the clock's time replaces it, as
    // checked after the loop.
    bad_time.created_at = "2024-05-01T10:00:00Z";
    const Case cases[] = {
        { "passage of spaces", passage("   ", "note"), "", "note" },
        { "note of spaces", passage("text", " \t "), "text", "" },
        { "long passage", passage(std::string(5000, 'p')), std::string(4000, 'p'), "" },
        { "file of another book", blank_file, "text", "" },
        { "time without milliseconds", bad_time, "text", "" },
    };
    for (const auto& c : cases) {
        auto a = must(create_annotation(h, book, c.input, CLOCK)).annotation;
        EXPECT_EQ(a.text_excerpt, c.excerpt) << c.name;
        EXPECT_EQ(a.note, c.note) << c.name;
        EXPECT_FALSE(a.file_id) << c.name;
        EXPECT_FALSE(a.cfi) << c.name;
    }
    EXPECT_EQ(must(create_annotation(h, book, bad_time, CLOCK)).annotation.created_at, NOW_TEXT);

    // A book in the trash still accepts an annotation made this way, while the device import skips
    // such books.
    must(sql::execute(h.writer, "UPDATE books SET trashed_at = ?1 WHERE id = ?2", T1, other));
    EXPECT_TRUE(create_annotation(h, other, passage("in the trash"), CLOCK));
}

TEST_F(AnnotationsTest, CreateRefusals)
{
    struct Case {
        const char* name;
        int64_t book;
        NewAnnotation input;
        ErrorKind kind;
        std::string message;
    };
    NewAnnotation long_cfi = passage("t");
    long_cfi.cfi = std::string(2049, 'c');
    NewAnnotation tab_key = passage("t");
    tab_key.external_key = "a\tb";
    // The first case is blank and names a missing book, and blank is reported, so content is
    // checked before the book is looked up. Its note is a zero-width space, which cleaning
    // removes.
    const Case cases[] = {
        { "blank, missing book", 999, passage(" ", "\xE2\x80\x8B"), ErrorKind::invalid, "empty annotation" },
        { "long cfi", book, long_cfi, ErrorKind::invalid, "annotation cfi" },
        { "key with a tab", book, tab_key, ErrorKind::invalid, "annotation external key" },
        { "missing book", 999, passage("t"), ErrorKind::book_not_found, "" },
    };
    for (const auto& c : cases) {
        auto r = create_annotation(h, c.book, c.input, CLOCK);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().kind, c.kind) << c.name;
        EXPECT_EQ(r.error().message, c.message) << c.name;
    }
    // None of the refusals may leave a step behind.
    EXPECT_TRUE(h.undo.undo.empty());
}

TEST_F(AnnotationsTest, PerBookLimit)
{
    // 4999 rows leave room for exactly one, so the 5000th is accepted and the next refused.
    fill(book, 4999);
    EXPECT_TRUE(create_annotation(h, book, passage("5000th"), CLOCK));
    // Read after the accepted one, so it shows that the refusal alone changes nothing.
    const int64_t rev = revision(book);
    auto r = create_annotation(h, book, passage("5001st"), CLOCK);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "too many annotations");
    EXPECT_EQ(revision(book), rev);
    // Blank is refused first, whatever the count.
    EXPECT_EQ(create_annotation(h, book, passage(""), CLOCK).error().message, "empty annotation");
}

TEST_F(AnnotationsTest, DuplicateExternalKeyIsAConflict)
{
    NewAnnotation n = passage("t");
    // An external key may occur once per book. The second attempt fails without a row or a step,
    // and the other book accepts the same key.
    n.external_key = "kobo-42";
    must(create_annotation(h, book, n, CLOCK));
    const std::size_t steps = h.undo.undo.size();
    auto again = create_annotation(h, book, n, CLOCK);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().kind, ErrorKind::busy); // answered as a conflict
    EXPECT_EQ(std::string(library_error_code(again.error())), "library.busy");
    EXPECT_EQ(h.undo.undo.size(), steps);
    EXPECT_EQ(must(sql::query_i64(h.writer, "SELECT count(*) FROM annotations")), std::optional<int64_t>(1));
    EXPECT_TRUE(create_annotation(h, other, n, CLOCK));
}

TEST_F(AnnotationsTest, Update)
{
    NewAnnotation n = passage("text", "note");
    n.cfi = "epubcfi(/2)";
    Annotation a = must(create_annotation(h, book, n, CLOCK)).annotation;
    int64_t rev = revision(book);
    const std::size_t steps = h.undo.undo.size();

    struct Nothing {
        const char* name;
        AnnotationPatch patch;
    };
    // In a patch an empty optional means leave as it is. Given values are cleaned before they are
    // compared, so extra spaces or a line break at the end don't count as a change.
    const Nothing unchanged[] = {
        { "empty patch", {} },
        { "same colour and note", { AnnotationColor::amber, std::string("note"), std::nullopt } },
        { "note equal after its rule", { std::nullopt, std::string(" note\r\n"), std::nullopt } },
        { "same position with spaces", { std::nullopt, std::nullopt, std::string("  epubcfi(/2) ") } },
    };
    for (const auto& c : unchanged) {
        auto out = must(update_annotation(h, a.id, c.patch, CLOCK));
        EXPECT_EQ(out.annotation, a) << c.name;
        EXPECT_FALSE(out.change.undo_sequence) << c.name;
        EXPECT_TRUE(out.change.changed.empty()) << c.name;
    }
    EXPECT_EQ(revision(book), rev);
    EXPECT_EQ(h.undo.undo.size(), steps);

    // Ten million ticks are one second, which gives the 00:00:01 expected below and separates
    // updated_at from created_at.
    Clock later = [] { return NOW + 10000000; };
    auto out = must(update_annotation(h, a.id, { AnnotationColor::slate, std::nullopt, std::nullopt }, later));
    EXPECT_EQ(out.annotation.color, AnnotationColor::slate);
    EXPECT_EQ(out.annotation.note, "note");
    EXPECT_EQ(out.annotation.cfi, a.cfi);
    EXPECT_EQ(out.annotation.updated_at, "2024-06-01T00:00:01.000Z");
    EXPECT_EQ(out.annotation.created_at, a.created_at);
    EXPECT_EQ(revision(book), rev + 1);
    EXPECT_TRUE(out.change.undo_sequence);
    // An update records both sides: restore is the row before the change, replaces the row after
    // it.
    EXPECT_EQ(annotation_from_table_row(*last_entry().restore), std::optional<Annotation>(a));
    EXPECT_EQ(annotation_from_table_row(*last_entry().replaces), std::optional<Annotation>(out.annotation));

    // A blank position removes the stored one, unlike an empty optional, which keeps it.
    auto removed = must(update_annotation(h, a.id, { std::nullopt, std::nullopt, std::string("   ") }, CLOCK));
    EXPECT_FALSE(removed.annotation.cfi);
    EXPECT_FALSE(must(read_annotation(h.writer, a.id))->cfi);
    // The note may be emptied because the passage is still there.
    EXPECT_TRUE(update_annotation(h, a.id, { std::nullopt, std::string(""), std::nullopt }, CLOCK));
}

TEST_F(AnnotationsTest, UpdateRefusals)
{
    // With no passage, the note is all this annotation has, so clearing it would leave an empty
    // one and is refused.
    Annotation note_only = must(create_annotation(h, book, passage("", "only a note"), CLOCK)).annotation;
    auto cleared = update_annotation(h, note_only.id, { std::nullopt, std::string("  "), std::nullopt }, CLOCK);
    ASSERT_FALSE(cleared);
    EXPECT_EQ(cleared.error().message, "empty annotation");
    // Annotation 999 doesn't exist, yet the position is what gets reported: the patch is validated
    // before the row is looked up.
    auto bad_cfi = update_annotation(h, 999, { std::nullopt, std::nullopt, std::string("a\tb") }, CLOCK);
    ASSERT_FALSE(bad_cfi);
    EXPECT_EQ(bad_cfi.error().message, "annotation cfi");
    auto missing = update_annotation(h, 999, { AnnotationColor::rose, std::nullopt, std::nullopt }, CLOCK);
    ASSERT_FALSE(missing);
    // A missing annotation is reported with the same kind as a missing book.
    EXPECT_EQ(missing.error().kind, ErrorKind::book_not_found);
}

TEST_F(AnnotationsTest, Delete)
{
    Annotation a = must(create_annotation(h, book, passage("text"), CLOCK)).annotation;
    int64_t rev = revision(book);
    auto out = must(delete_annotation(h, a.id));
    EXPECT_TRUE(out.undo_sequence);
    EXPECT_FALSE(must(read_annotation(h.writer, a.id)));
    EXPECT_EQ(revision(book), rev + 1);
    // The reverse of creating: restore holds the deleted row and there is nothing it replaces.
    EXPECT_EQ(annotation_from_table_row(*last_entry().restore), std::optional<Annotation>(a));
    EXPECT_FALSE(last_entry().replaces);

    // Deleting again succeeds with an empty outcome, so a repeated request does no harm and the
    // revision stays.
    auto twice = must(delete_annotation(h, a.id));
    EXPECT_FALSE(twice.undo_sequence);
    EXPECT_TRUE(twice.changed.empty());
    EXPECT_EQ(revision(book), rev + 1);
    // Ids are never given again.
    EXPECT_GT(must(create_annotation(h, book, passage("again"), CLOCK)).annotation.id, a.id);
}

TEST_F(AnnotationsTest, ReadOnlyComesFirst)
{
    // The writable handle is released before the same folder is opened read only, so the calls
    // below use ro and not h.
    release_library_handle(h);
    auto ro = open_library_db(dir / "lib", "1.0.0-test", OpenMode::read_only, std::nullopt);
    ASSERT_TRUE(ro);
    // The passage is blank and annotation 1 doesn't exist, so these calls would otherwise end
    // differently. Getting read_only from all three shows that the mode is checked before anything
    // else.
    for (auto r : { create_annotation(*ro, book, passage(""), CLOCK).error(), update_annotation(*ro, 1, {}, CLOCK).error(),
             delete_annotation(*ro, 1).error() })
        EXPECT_EQ(r.kind, ErrorKind::read_only);
}
