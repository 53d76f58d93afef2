/*
 * Checks how annotations are read from the database and how their stored words, positions and keys
 * are interpreted. Rows are written with plain SQL, past the create call and its cleaning, so the
 * tests control exactly what the read functions meet. Reading is lenient: odd words fall back to
 * defaults and a missing table reads as empty. Validation of new positions and keys is strict and
 * refuses what doesn't fit.
 */
#include "library/Annotation.h"

#include <gtest/gtest.h>

#include "ReadingFixture.h"
#include "library/AnnotationQueries.h"

using namespace library;
using namespace library::test;

namespace {

const std::string T1 = "2024-05-01T10:00:00.000Z";

// The defaults are valid stored words, so a test sets only what it is about.
struct Row {
    std::string excerpt, note, chapter;
    std::string created_at = T1;
    std::string color = "amber", source = "reader";
    std::optional<std::string> key;
};

// Binds created_at to both time columns and leaves the position NULL. The row gets in without a
// revision change or an undo step.
int64_t insert_annotation(sql::Connection& c, int64_t book, const Row& r, std::optional<int64_t> file = std::nullopt)
{
    must(sql::execute(c,
        "INSERT INTO annotations(book_id, file_id, cfi, text_excerpt, context_before, context_after, color, note, chapter, source, "
        "external_key, created_at, updated_at) VALUES (?1, ?2, NULL, ?3, '', '', ?4, ?5, ?6, ?7, ?8, ?9, ?9)",
        book, file, r.excerpt, r.color, r.note, r.chapter, r.source, r.key, r.created_at));
    return c.last_insert_rowid();
}

class AnnotationStore : public ::testing::Test {
protected:
    TempDir dir;
    LibraryHandle h = new_library(dir / "lib");
    int64_t book = insert_book(h.writer, "Book");
    int64_t other = insert_book(h.writer, "Other");
};

} // namespace

TEST(AnnotationRecord, Words)
{
    // Stored words are trimmed and case folded, and an unknown one becomes the default, amber or
    // reader. color_of_word takes the exact word or nothing, so "Rose" is refused there.
    EXPECT_EQ(color_of_stored(" Sage "), AnnotationColor::sage);
    EXPECT_EQ(color_of_stored("violet"), AnnotationColor::amber);
    EXPECT_EQ(source_of_stored("POCKETBOOK"), AnnotationSource::pocketbook);
    EXPECT_EQ(source_of_stored(""), AnnotationSource::reader);
    EXPECT_EQ(color_of_word("Rose"), std::nullopt);
    EXPECT_EQ(color_of_word("rose"), AnnotationColor::rose);
    EXPECT_STREQ(source_word(AnnotationSource::koreader), "koreader");
}

TEST(AnnotationRecord, PositionAndKeyChecks)
{
    // out is compared only for accepted input. A refused case is checked by its message.
    struct Case {
        std::optional<std::string> in;
        bool accepted;
        std::optional<std::string> out;
    };
    // Outer spaces are trimmed and a blank position becomes none. 2048 characters pass and 2049
    // don't, and a tab inside is refused rather than removed.
    const Case cfi_cases[] = {
        { std::nullopt, true, std::nullopt },
        { "   ", true, std::nullopt },
        { "  epubcfi(/6/4)  ", true, "epubcfi(/6/4)" },
        { std::string(2048, 'c'), true, std::string(2048, 'c') },
        { std::string(2049, 'c'), false, {} },
        { "epubcfi(/6\t/4)", false, {} },
    };
    for (const auto& c : cfi_cases) {
        auto r = validate_annotation_cfi(c.in);
        ASSERT_EQ(r.ok(), c.accepted);
        if (r.ok())
            EXPECT_EQ(r.value(), c.out);
        else
            EXPECT_EQ(r.error().message, "annotation cfi");
    }
    // The limit for a key is 256 characters, tested on both sides.
    EXPECT_TRUE(validate_annotation_external_key(std::string(256, 'k')));
    auto long_key = validate_annotation_external_key(std::string(257, 'k'));
    ASSERT_FALSE(long_key);
    EXPECT_EQ(long_key.error().kind, ErrorKind::invalid);
    EXPECT_EQ(long_key.error().message, "annotation external key");
}

TEST_F(AnnotationStore, ReadsBackLeniently)
{
    Row r { "passage", "note", "One" };
    r.color = " Sage ";
    int64_t file = insert_file(h, book, "A/B.epub", "x");
    // Words outside the checks come only from other programs; let one in.
    must(h.writer.exec("PRAGMA ignore_check_constraints = ON"));
    int64_t id = insert_annotation(h.writer, book, r, file);
    // Switched back at once, so the deletes below run with the table's checks in force.
    must(h.writer.exec("PRAGMA ignore_check_constraints = OFF"));
    auto a = must(read_annotation(h.writer, id));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->color, AnnotationColor::sage);
    EXPECT_EQ(a->file_id, std::optional<int64_t>(file));
    // A missing id is an empty answer, not an error.
    EXPECT_FALSE(must(read_annotation(h.writer, id + 1)));

    // Deleting the file keeps the annotation without a file; deleting the book removes it.
    must(sql::execute(h.writer, "DELETE FROM files WHERE id = ?1", file));
    EXPECT_FALSE(must(read_annotation(h.writer, id))->file_id);
    must(sql::execute(h.writer, "DELETE FROM books WHERE id = ?1", book));
    EXPECT_FALSE(must(read_annotation(h.writer, id)));
}

TEST_F(AnnotationStore, ListsAndCounts)
{
    // Inserted first, so it has the lowest id, yet it is listed last: order is by creation time.
    // "a" and "b" share a time and keep the order of their ids.
    int64_t late = insert_annotation(h.writer, book, { "late", "", "", "2024-05-03T00:00:00.000Z" });
    int64_t a = insert_annotation(h.writer, book, { "a", "", "" });
    int64_t b = insert_annotation(h.writer, book, { "b", "", "" });
    auto list = must(list_book_annotations(h.writer, book));
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].id, a);
    EXPECT_EQ(list[1].id, b);
    EXPECT_EQ(list[2].id, late);
    EXPECT_EQ(must(count_book_annotations(h.writer, book)), 3u);
    // Books without annotations and unknown books get no entry, so a caller must read a missing
    // entry as zero.
    auto counts = must(annotation_counts(h.writer, { book, other, 12345 }));
    EXPECT_EQ(counts.size(), 1u);
    EXPECT_EQ(counts[book], 3);
    EXPECT_TRUE(must(annotation_counts(h.writer, {})).empty());
}

TEST_F(AnnotationStore, KeySets)
{
    insert_annotation(h.writer, book, { "Passage", "My  Note", "Chapter ONE", T1, "amber", "kobo", std::string("k1") });
    insert_annotation(h.writer, other, { "caf\xC3\xA9", "", "" });
    // The row without an external key adds nothing to this set.
    auto ext = must(annotation_external_keys(h.writer, { book, other }));
    EXPECT_EQ(ext.size(), 1u);
    EXPECT_TRUE(ext.count({ book, "k1" }));
    auto dup = must(annotation_duplicate_keys(h.writer, { book, other }));
    EXPECT_EQ(dup.size(), 2u);
    // Found although the stored texts differ in case and the stored note has two spaces.
    EXPECT_TRUE(dup.count({ book, annotation_duplicate_key("passage", "my note", "chapter one") }));
    EXPECT_TRUE(dup.count({ other, annotation_duplicate_key("cafe\xCC\x81", "", "") }));
    // Spacing inside the passage does count for the key, and the boundary between fields is part
    // of it: "ab" with no note isn't "a" with the note "b".
    EXPECT_NE(annotation_duplicate_key("a  b", "", ""), annotation_duplicate_key("a b", "", ""));
    EXPECT_NE(annotation_duplicate_key("ab", "", ""), annotation_duplicate_key("a", "b", ""));
    EXPECT_TRUE(must(annotation_external_keys(h.writer, {})).empty());
}

TEST_F(AnnotationStore, LibraryWithoutTheTable)
{
    // With the table gone, each of these reads answers as if there were no annotations.
    must(h.writer.exec("DROP TABLE annotations"));
    EXPECT_FALSE(must(read_annotation(h.writer, 1)));
    EXPECT_TRUE(must(list_book_annotations(h.writer, book)).empty());
    EXPECT_EQ(must(count_book_annotations(h.writer, book)), 0u);
    EXPECT_TRUE(must(annotation_counts(h.writer, { book })).empty());
    EXPECT_TRUE(must(annotation_external_keys(h.writer, { book })).empty());
    EXPECT_TRUE(must(annotation_duplicate_keys(h.writer, { book })).empty());
}

TEST_F(AnnotationStore, ClippingRows)
{
    // Constant rows take the place of a real query: id, title, and authors joined by character 31.
    // An empty author text gives an empty list, not one empty name, and the call after the last
    // row returns nothing.
    auto st = must(h.writer.prepare("SELECT 7, 'T', '' UNION ALL SELECT 8, 'U', 'A' || char(31) || 'B'"));
    auto first = must(next_clipping_book_row(st));
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->authors.empty());
    auto second = must(next_clipping_book_row(st));
    ASSERT_TRUE(second);
    EXPECT_EQ(second->authors, (std::vector<std::string> { "A", "B" }));
    EXPECT_FALSE(must(next_clipping_book_row(st)));
}
