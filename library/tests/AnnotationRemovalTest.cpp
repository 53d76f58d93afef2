/*
 * Covers the two ways to remove a reader's annotation: from a library book, addressed by file id
 * and backed by the database and undo stack, and from a book outside the library, whose
 * annotations sit in a file named by a key. Both return what remains, and both treat an unknown
 * annotation id as nothing to do instead of an error. The folder comparison is tested on its own,
 * without touching the disk.
 */
#include "library/AnnotationRemoval.h"

#include <gtest/gtest.h>

#include "ReadingFixture.h"
#include "library/Annotations.h"
#include "library/Names.h"

using namespace library;
using namespace library::test;

namespace {

class AnnotationRemovalTest : public ::testing::Test {
protected:
    TempDir dir;
    LibraryHandle h = new_library(dir / "lib");
    int64_t book = insert_book(h.writer, "Book");
    int64_t other = insert_book(h.writer, "Other");
    // Removal is asked for by file id, and the book is found through that file.
    int64_t file = insert_file(h, book, "A/Book.epub", "x");

    int64_t annotate(int64_t id, const std::string& text)
    {
        NewAnnotation n;
        n.text_excerpt = text;
        return must(create_annotation(h, id, n)).annotation.id;
    }
};

// Records differ only by id, so two made with the same id are equal in full.
ReaderAnnotation outside(int64_t id)
{
    return ReaderAnnotation { id, std::nullopt, "text", "", "", AnnotationColor::amber, "", "", AnnotationSource::reader,
        "2024-05-01T10:00:00.000Z", "2024-05-01T10:00:00.000Z" };
}

} // namespace

TEST(AnnotationRemovalFolders, ComparedAsRecorded)
{
    // A trailing slash, the slash direction and the case of a drive letter don't count. The case
    // of folder names and a leading slash do, and ".." isn't resolved.
    EXPECT_TRUE(same_library_folder("/home/u/Books", "/home/u/Books/"));
    EXPECT_TRUE(same_library_folder("C:\\Books\\Lib", "c:/Books/Lib"));
    EXPECT_FALSE(same_library_folder("/home/u/Books", "/home/u/books"));
    EXPECT_FALSE(same_library_folder("/home/u/Books", "home/u/Books"));
    EXPECT_FALSE(same_library_folder("/home/u/Books/../Books", "/home/u/Books"));
}

TEST_F(AnnotationRemovalTest, LibraryBook)
{
    int64_t keep = annotate(book, "keep");
    int64_t drop = annotate(book, "drop");
    int64_t foreign = annotate(other, "foreign");
    const int64_t rev = must(book_revision(h.writer, book));
    const auto steps = h.undo.undo.size();

    // The id doesn't exist: the call succeeds, returns this book's two annotations and leaves no
    // step or new revision.
    auto none = must(remove_library_annotation(h, file, 9999));
    EXPECT_FALSE(none.changes.undo_sequence);
    EXPECT_EQ(none.remaining.size(), 2u);
    EXPECT_EQ(h.undo.undo.size(), steps);
    EXPECT_EQ(must(book_revision(h.writer, book)), rev);

    // This id does exist, but under the other book, so it is refused and the annotation stays.
    auto wrong = remove_library_annotation(h, file, foreign);
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().message, "wrong book");
    EXPECT_TRUE(must(read_annotation(h.writer, foreign)));

    auto done = must(remove_library_annotation(h, file, drop));
    EXPECT_TRUE(done.changes.undo_sequence);
    ASSERT_EQ(done.remaining.size(), 1u);
    EXPECT_EQ(done.remaining[0].id, keep);
    EXPECT_EQ(remove_library_annotation(h, 999, keep).error().kind, ErrorKind::book_not_found);
    EXPECT_EQ(write_reader_annotation_list(to_reader_annotations({})), "[]");
}

TEST(AnnotationRemovalOutside, RecordsWithTheIdGo)
{
    TempDir dir;
    const std::string key(64, 'c');
    // Id 1 appears twice on purpose: removal takes out each record with the id, which leaves 2 and
    // 3.
    must(write_outside_annotations(dir.path(), key, { outside(1), outside(2), outside(1), outside(3) }));
    auto path = outside_annotations_path(dir.path(), key);
    // The write time is compared to show that a removal matching nothing doesn't rewrite the file.
    auto before = std::filesystem::last_write_time(path);
    auto same = must(remove_outside_annotation(dir.path(), key, 7));
    EXPECT_EQ(same.size(), 4u);
    EXPECT_EQ(std::filesystem::last_write_time(path), before);
    auto left = must(remove_outside_annotation(dir.path(), key, 1));
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0].id, 2);
    EXPECT_EQ(left[1].id, 3);
    EXPECT_EQ(read_outside_annotations(dir.path(), key), left);
    // Removing the last record leaves the file in place with an empty list.
    must(remove_outside_annotation(dir.path(), key, 2));
    must(remove_outside_annotation(dir.path(), key, 3));
    EXPECT_EQ(read_file(path), "[]");
}
