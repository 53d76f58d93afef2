/*
 * Feeds lists of device annotations to import_device_annotations and checks what gets stored, what
 * counts as a duplicate and what is passed over. The item helper builds an entry, run imports a
 * list under a fixed clock and returns its counts, and the stored rows, book revisions and undo
 * stack show the effect. An entry that can't be stored is skipped without failing the rest, but an
 * invalid position fails the whole import.
 */
#include "library/AnnotationImport.h"

#include <gtest/gtest.h>

#include "ReadingFixture.h"
#include "library/AnnotationQueries.h"
#include "library/Names.h"

using namespace library;
using namespace library::test;

namespace {

const std::string T1 = "2024-05-01T10:00:00.000Z";
// Midnight UTC on 1 June 2024, later than T1, so a time filled in from the clock can be told from
// one that came with the item.
const Clock CLOCK = [] { return unix_seconds_to_ticks(days_from_civil(2024, 6, 1) * 86400); };

class AnnotationImportTest : public ::testing::Test {
protected:
    // The order of these members matters: the folder, then the library inside it, then the books
    // inserted through its writer.
    TempDir dir;
    LibraryHandle h = new_library(dir / "lib");
    int64_t book = insert_book(h.writer, "Book");
    int64_t other = insert_book(h.writer, "Other");

    static ImportedAnnotation item(int64_t book, std::string excerpt, std::string note = "", std::string chapter = "",
        std::optional<std::string> key = std::nullopt)
    {
        ImportedAnnotation a;
        a.book_id = book;
        a.text_excerpt = std::move(excerpt);
        a.note = std::move(note);
        a.chapter = std::move(chapter);
        a.external_key = std::move(key);
        a.source = AnnotationSource::kobo;
        return a;
    }
    ImportCounts run(std::vector<ImportedAnnotation> items)
    {
        ImportCounts counts;
        must(import_device_annotations(h, std::move(items), counts, CLOCK));
        return counts;
    }
    // -1 stands for no answer, so a failed count never passes for an empty table.
    int64_t stored() { return must(sql::query_i64(h.writer, "SELECT count(*) FROM annotations")).value_or(-1); }
};

} // namespace

TEST_F(AnnotationImportTest, SecondRunFindsEverythingKnown)
{
    // Only "one" has a key. The other two can be recognised by their texts alone.
    std::vector<ImportedAnnotation> list { item(book, "one", "", "", "k1"), item(book, "two"), item(other, "three", "n") };
    auto first = run(list);
    EXPECT_EQ(first.imported, 3u);
    EXPECT_EQ(first.books, 2u);
    // Taken between the runs: an import that stores nothing must add no undo step and leave the
    // book's revision alone.
    const auto steps = h.undo.undo.size();
    const int64_t rev = must(book_revision(h.writer, book));
    auto second = run(list);
    EXPECT_EQ(second.imported, 0u);
    EXPECT_EQ(second.duplicates, 3u);
    EXPECT_EQ(h.undo.undo.size(), steps);
    EXPECT_EQ(must(book_revision(h.writer, book)), rev);
}

TEST_F(AnnotationImportTest, Duplicates)
{
    run({ item(book, "Passage", "My note", "Chapter", "k1") });
    // The first three are duplicates of the stored passage, by text, by folded text and by key.
    // Keys count per book, so "k1" is new in the other book. The two spellings of "café", composed
    // and with a combining accent, are one note, so the second is a duplicate within the list.
    // That makes 2 imported and 4 duplicates, and one book changed.
    auto counts = run({
        item(book, "Passage", "My note", "Chapter"),              // same texts, no key
        item(book, "passage", "my   NOTE", "CHAPTER", "k2"),      // new key, same texts once folded
        item(book, "fresh", "", "", "k1"),                        // known key
        item(other, "other book", "", "", "k1"),                  // the key belongs to another book
        item(other, "caf\xC3\xA9"), item(other, "cafe\xCC\x81"), // the same note within one list
    });
    EXPECT_EQ(counts.imported, 2u);
    EXPECT_EQ(counts.duplicates, 4u);
    EXPECT_EQ(counts.books, 1u);
}

TEST_F(AnnotationImportTest, SkipsWhatCannotBeStored)
{
    int64_t trashed = insert_book(h.writer, "Trashed");
    must(sql::execute(h.writer, "UPDATE books SET trashed_at = ?1 WHERE id = ?2", T1, trashed));
    // A book in the trash, a missing book, and a blank passage whose note is only a zero-width
    // space are skipped and not counted as duplicates. A note without a passage is enough to be
    // stored.
    auto counts = run({ item(trashed, "t"), item(999, "m"), item(book, " ", "\xE2\x80\x8B"), item(book, "", "just a note") });
    EXPECT_EQ(counts.imported, 1u);
    EXPECT_EQ(counts.duplicates, 0u);
    auto list = must(list_book_annotations(h.writer, book));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].text_excerpt, "");
    EXPECT_EQ(list[0].source, AnnotationSource::kobo);

    // With no item left to store the call still succeeds, and the single undo step is the one from
    // the run above.
    auto none = run({ item(999, "x"), item(998, "y") });
    EXPECT_EQ(none.imported, 0u);
    EXPECT_EQ(h.undo.undo.size(), 1u);
}

TEST_F(AnnotationImportTest, PerBookLimit)
{
    // The recursive query writes 4998 rows in one statement, which leaves room for two before the
    // limit of 5000. Of the five new items the last three are dropped, and they don't show up as
    // duplicates.
    must(sql::execute(h.writer,
        "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < 4998) "
        "INSERT INTO annotations(book_id, text_excerpt, created_at, updated_at) SELECT ?1, 'x' || i, ?2, ?2 FROM k",
        book, T1));
    auto counts = run({ item(book, "a"), item(book, "b"), item(book, "c"), item(book, "d"), item(book, "e") });
    EXPECT_EQ(counts.imported, 2u);
    EXPECT_EQ(counts.duplicates, 0u);
    EXPECT_EQ(must(count_book_annotations(h.writer, book)), 5000u);
}

TEST_F(AnnotationImportTest, CleaningAndTimes)
{
    // The run of spaces and the tab become one space before the cut at 4000: 2500 + 1 + 1499
    // characters remain.
    ImportedAnnotation long_one = item(book, std::string(2500, 'a') + "  \t " + std::string(2500, 'b'));
    long_one.chapter = std::string(400, 'c');
    long_one.context_before = std::string(300, 'd');
    // A date without a time isn't accepted as a creation time, so the clock's time is stored
    // instead.
    long_one.created_at = "2024-05-01";
    ImportedAnnotation timed = item(book, "timed");
    timed.created_at = T1;
    run({ long_one, timed });
    // The list is ordered by creation time, so the May item comes first although it was imported
    // second.
    auto list = must(list_book_annotations(h.writer, book));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].created_at, T1);
    EXPECT_EQ(list[0].updated_at, T1);
    EXPECT_EQ(list[1].text_excerpt, std::string(2500, 'a') + " " + std::string(1499, 'b'));
    EXPECT_EQ(list[1].chapter.size(), 300u);
    EXPECT_EQ(list[1].context_before.size(), 200u);
    EXPECT_EQ(list[1].created_at, "2024-06-01T00:00:00.000Z");
}

TEST_F(AnnotationImportTest, OneBadPositionFailsTheWholeImport)
{
    ImportedAnnotation bad = item(book, "bad");
    // One character more than the 2048 a position may have.
    bad.cfi = std::string(2049, 'c');
    ImportCounts counts;
    // The good item comes first in the list, and still nothing of it may remain.
    auto r = import_device_annotations(h, { item(book, "good"), bad }, counts, CLOCK);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "annotation cfi");
    EXPECT_EQ(stored(), 0);
    EXPECT_TRUE(h.undo.undo.empty());
}

TEST_F(AnnotationImportTest, OutcomeAndStep)
{
    std::vector<ImportedAnnotation> ten;
    for (int i = 0; i < 10; ++i)
        ten.push_back(item(book, "note " + std::to_string(i)));
    ImportCounts counts;
    auto out = must(import_device_annotations(h, ten, counts, CLOCK));
    EXPECT_EQ(counts.imported, 10u);
    EXPECT_EQ(counts.books, 1u);
    ASSERT_EQ(out.changed.size(), 1u);
    // The outcome reports the revision the book has after the import, not the one before it.
    EXPECT_EQ(out.changed[0].revision, must(book_revision(h.writer, book)));
    const UndoStep& step = h.undo.undo.back();
    EXPECT_EQ(step.kind, UndoKind::clippings_import);
    // Ten notes make one undo step with ten entries in a single record, so one undo covers the
    // whole import.
    EXPECT_EQ(std::get<AnnotationsRecord>(step.side_records.at(0)).entries.size(), 10u);
}
