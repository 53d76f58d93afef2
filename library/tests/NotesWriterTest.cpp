/*
 * Runs write_notes_files against a fresh library and notes folder and checks which Markdown files
 * appear, what they hold and which files are left alone. A test seeds books and annotations
 * through the fixture's helpers, calls run(), then reads the folder back with files() and text().
 * The options member lasts for the whole test, so a change of layout is tested by altering it and
 * running again over the files of the run before. The last test forks, so that a write can be
 * killed halfway while the parent inspects what is left.
 */
#include "library/NotesWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include "ReadingFixture.h"
#include "library/BookReader.h"
#include "library/BookWrite.h"
#include "library/KillPoint.h"
#include "library/NotesFile.h"

using namespace library;
using namespace library::test;
namespace fs = std::filesystem;

namespace {

// One fixed time for annotations and for trashing, so the rows don't depend on when the test runs.
const std::string T1 = "2024-05-01T10:00:00.000Z";
// An em dash in UTF-8 with a space on each side; it separates author and title in the flat layout.
const std::string DASH = " \xE2\x80\x94 ";

// Member order matters: dir is built first because h and notes take their paths from it, and it is
// destroyed last, after the library handle.
class NotesWriterTest : public ::testing::Test {
protected:
    TempDir dir;
    LibraryHandle h = new_library(dir / "lib");
    fs::path notes = dir / "notes";
    NotesOptions options;

    // The writer refuses a notes folder that doesn't exist (see FolderRules), so it has to be made
    // here.
    NotesWriterTest() { fs::create_directories(notes); }

    // Without authors the metadata update is skipped and the book stays as insert_book made it.
    int64_t book(const std::string& title, std::vector<std::string> authors = {})
    {
        int64_t id = insert_book(h.writer, title);
        if (!authors.empty())
            set_meta(id, title, authors);
        return id;
    }
    // Replaces the title and the whole author list; everything else is carried over from the copy
    // just loaded. The update takes both the old and the new state, so old must stay unmodified.
    void set_meta(int64_t id, const std::string& title, const std::vector<std::string>& authors)
    {
        BookMeta old = must(load_book_meta(h.writer, id));
        BookMeta next = old;
        next.title = title;
        next.authors.clear();
        for (const auto& a : authors)
            next.authors.push_back(Contributor { a, PersonRole::author, std::nullopt });
        must(update_book_meta(h.writer, id, old, next, false, std::nullopt));
    }
    // Gives created_at and updated_at the same value through ?4. The row id must be read before
    // anything else is inserted on this connection, since it reports the latest insert.
    int64_t annotate(int64_t id, const std::string& excerpt, const std::string& note = "")
    {
        must(sql::execute(h.writer,
            "INSERT INTO annotations(book_id, text_excerpt, note, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?4)", id, excerpt,
            note, T1));
        return h.writer.last_insert_rowid();
    }
    std::string uid(int64_t id) { return *must(sql::query_text(h.writer, "SELECT uid FROM books WHERE id = ?1", id)); }
    // For runs that have to succeed. Tests that look at an error call write_notes_files
    // themselves.
    NotesSyncCounts run() { return must(write_notes_files(h.writer, notes, options)); }
    // Lists files as paths relative to the notes folder, in byte order: "Night Train (1).md" comes
    // before "Night Train.md" because a space sorts before a dot. Folders are left out, so an
    // empty one has to be checked for separately.
    std::vector<std::string> files()
    {
        std::vector<std::string> out;
        for (auto it = fs::recursive_directory_iterator(notes); it != fs::recursive_directory_iterator(); ++it)
            if (!it->is_directory())
                out.push_back(it->path().lexically_relative(notes).string());
        std::sort(out.begin(), out.end());
        return out;
    }
    std::string text(const std::string& rel) { return read_file(notes / rel); }
};

using Names = std::vector<std::string>;

} // namespace

TEST(NotesNames, Parts)
{
    struct Case {
        std::string in;
        std::string out;
    };
    // Characters a file name can't hold become spaces, runs of blanks shrink to one, and blanks
    // and dots are stripped from both ends. If nothing remains, the fallback is used. Windows
    // device names get an underscore, whatever their case and even with an extension.
    const Case cases[] = {
        { "  Night: Train?  ", "Night Train" },
        { "a/b\\c*d", "a b c d" },
        { " .. . ", "Untitled" },
        { "CON", "_CON" },
        { "con.txt", "_con.txt" },
        { "...Hidden.", "Hidden" },
        { "tab\there", "tab here" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(file_name_part(c.in, "Untitled", 180), c.out) << c.in;
    std::string long_title;
    for (int i = 0; i < 100; ++i)
        long_title += "\xC3\xA9\xC3\xA9\xC3\xA9"; // 300 two-byte letters
    // The limit counts bytes, not letters: 300 letters take 600 bytes, and 180 bytes hold exactly
    // 90 whole ones.
    std::string cut = file_name_part(long_title, "Untitled", 180);
    EXPECT_EQ(cut.size(), 180u);
    // The last letter takes bytes 3 and 4, so a cut at 3 would split it; it is dropped whole.
    EXPECT_EQ(cut_name_bytes("ab\xC3\xA9", 3), "ab");
    // Cutting at 4 leaves "ab. ", and the blank and dot now at the end are stripped as well.
    EXPECT_EQ(cut_name_bytes("ab. c", 4), "ab");
    // The key folds case over the whole path, folder included, while paths_equal below ignores a
    // trailing slash but not case.
    EXPECT_EQ(notes_path_key("Jane Doe/Night Train.md"), "jane doe/night train.md");
    EXPECT_TRUE(paths_equal("/a/b/", "/a/b"));
    EXPECT_FALSE(paths_equal("/a/b", "/a/B"));
}

// The author is part of the name, so only the first and third books collide. The lower id keeps
// the plain name and the later book gets its own id in parentheses.
TEST_F(NotesWriterTest, NamesAndCollisions)
{
    int64_t a = book("Night Train", { "Jane Doe" });
    int64_t b = book("Night Train", { "John Roe" });
    int64_t c = book("Night Train", { "Jane Doe" });
    for (int64_t id : { a, b, c })
        annotate(id, "passage");
    auto counts = run();
    EXPECT_EQ(counts.synced, 3u);
    EXPECT_EQ(counts.total_notes, 3u);
    EXPECT_EQ(files(),
        (Names { "Jane Doe" + DASH + "Night Train (" + std::to_string(c) + ").md", "Jane Doe" + DASH + "Night Train.md",
            "John Roe" + DASH + "Night Train.md" }));
    // Ownership is recorded inside the file as the book's uid, so it can be told which of the two
    // equal titles holds the plain name.
    EXPECT_EQ(read_notes_owner_uid(text("Jane Doe" + DASH + "Night Train.md")), std::optional<std::string>(uid(a)));
}

// The lower-case file blocks "Night Train.md" because names are compared without case. The next
// choice, the one with the book's id, is taken too, so the writer goes on to "(1-2)". The file
// numbered 2 plays no part in that choice and just has to survive.
TEST_F(NotesWriterTest, UserFilesAreNeverTaken)
{
    write_file(notes / "night train.md", "my own notes\n");
    write_file(notes / "Night Train (2).md", "also mine\n");
    int64_t solo = book("Night Train");
    annotate(solo, "passage");
    // The file written next carries the id in its name, so the test means nothing unless the id is
    // 1.
    ASSERT_EQ(solo, 1);
    write_file(notes / "Night Train (1).md", "mine as well\n");
    run();
    EXPECT_EQ(files(), (Names { "Night Train (1).md", "Night Train (1-2).md", "Night Train (2).md", "night train.md" }));
    EXPECT_EQ(text("night train.md"), "my own notes\n");
}

// A file with the region markers but no uid belongs to no book yet, so a book whose name fits may
// claim it. Only the text between the markers is replaced, and the uid is added.
TEST_F(NotesWriterTest, UnownedAppFileIsTakenOver)
{
    write_file(notes / "Night Train.md", "kept above\n\n<!-- zolvabooks:start -->\nold\n<!-- zolvabooks:end -->\nkept below\n");
    int64_t id = book("Night Train");
    annotate(id, "new passage");
    run();
    EXPECT_EQ(files(), (Names { "Night Train.md" }));
    std::string t = text("Night Train.md");
    EXPECT_NE(t.find("kept above"), std::string::npos);
    EXPECT_NE(t.find("kept below"), std::string::npos);
    EXPECT_NE(t.find("> new passage"), std::string::npos);
    EXPECT_EQ(t.find("old\n"), std::string::npos);
    EXPECT_EQ(read_notes_owner_uid(t), std::optional<std::string>(uid(id)));
}

// A file is found again by its book, not by its name, so changing the title or the layout moves it
// along with whatever the user added.
TEST_F(NotesWriterTest, FilesFollowTheirBook)
{
    int64_t id = book("Night Train", { "Jane Doe" });
    annotate(id, "passage");
    run();
    const std::string first = "Jane Doe" + DASH + "Night Train.md";
    std::string t = text(first);
    // Replacing zero characters inserts. The user's text goes in three places: among the front
    // matter keys, above the generated region and at the very end.
    t.replace(t.find("zolvabooks_uid"), 0, "aliases:\n  - NT\n");
    t.replace(t.find(REGION_START), 0, "My thoughts\n\n");
    write_file(notes / first, t + "\nAfter.\n");

    set_meta(id, "Day Train", { "Jane Doe" });
    auto counts = run();
    EXPECT_EQ(counts.synced, 1u);
    const std::string second = "Jane Doe" + DASH + "Day Train.md";
    // The old name must be gone; a second file would mean the book was written afresh instead of
    // moved.
    EXPECT_EQ(files(), (Names { second }));
    std::string moved = text(second);
    EXPECT_NE(moved.find("aliases:\n  - NT\n"), std::string::npos);
    EXPECT_NE(moved.find("My thoughts"), std::string::npos);
    EXPECT_NE(moved.find("\nAfter.\n"), std::string::npos);
    // The generated title key is renewed, although the aliases next to it are kept.
    EXPECT_NE(moved.find("title: \"Day Train\""), std::string::npos);

    // Into author folders and back; the emptied folder goes.
    options.group_by_author = true;
    run();
    EXPECT_EQ(files(), (Names { "Jane Doe/Day Train.md" }));
    EXPECT_NE(text("Jane Doe/Day Train.md").find("My thoughts"), std::string::npos);
    options.group_by_author = false;
    run();
    EXPECT_EQ(files(), (Names { second }));
    // files() doesn't show folders, so the removal of the empty author folder needs its own check.
    EXPECT_FALSE(fs::exists(notes / "Jane Doe"));
}

// With no author the flat name is the title alone, without a dash, and the grouped layout uses the
// folder "Unknown". "_CON.md" is listed last because an underscore sorts after capital letters.
TEST_F(NotesWriterTest, BooksWithoutAuthorsAndOddTitles)
{
    int64_t a = book("Lonely");
    int64_t b = book("CON");
    int64_t c = book(" . . ");
    for (int64_t id : { a, b, c })
        annotate(id, "x");
    run();
    EXPECT_EQ(files(), (Names { "Lonely.md", "Untitled.md", "_CON.md" }));
    options.group_by_author = true;
    run();
    EXPECT_EQ(files(), (Names { "Unknown/Lonely.md", "Unknown/Untitled.md", "Unknown/_CON.md" }));
}

// A second run over the same data must not touch the files, which their write times show.
TEST_F(NotesWriterTest, NothingChangedWritesNothing)
{
    int64_t a = book("A", { "Ann" });
    int64_t b = book("B", { "Bob" });
    annotate(a, "one");
    int64_t later = annotate(b, "two");
    run();
    auto stamp = [&](const std::string& f) { return fs::last_write_time(notes / f); };
    const auto sa = stamp("Ann" + DASH + "A.md"), sb = stamp("Bob" + DASH + "B.md");
    auto again = run();
    EXPECT_EQ(again.synced, 0u);
    EXPECT_EQ(again.unchanged, 2u);
    EXPECT_EQ(again.total_notes, 2u);
    // updated_at isn't set here, so the change can only be noticed from the note's content.
    must(sql::execute(h.writer, "UPDATE annotations SET note = 'changed' WHERE id = ?1", later));
    auto one = run();
    EXPECT_EQ(one.synced, 1u);
    EXPECT_EQ(one.unchanged, 1u);
    EXPECT_EQ(stamp("Ann" + DASH + "A.md"), sa);
    EXPECT_NE(text("Bob" + DASH + "B.md").find("changed"), std::string::npos);
    (void)sb;
}

// A book that loses its annotations and a book that is trashed both drop out of the run and its
// counts, but their files stay byte for byte.
TEST_F(NotesWriterTest, LeftBehindFilesStayAsTheyWere)
{
    int64_t a = book("A");
    int64_t b = book("B");
    annotate(a, "one");
    annotate(b, "two");
    run();
    const std::string ta = text("A.md"), tb = text("B.md");
    must(sql::execute(h.writer, "DELETE FROM annotations WHERE book_id = ?1", a));
    must(sql::execute(h.writer, "UPDATE books SET trashed_at = ?1 WHERE id = ?2", T1, b));
    auto counts = run();
    EXPECT_EQ(counts.synced + counts.unchanged, 0u);
    EXPECT_EQ(counts.total_notes, 0u);
    EXPECT_EQ(text("A.md"), ta);
    EXPECT_EQ(text("B.md"), tb);
}

// A missing folder, a plain file and a relative path are each refused with an error.
TEST_F(NotesWriterTest, FolderRules)
{
    auto missing = write_notes_files(h.writer, dir / "nowhere", options);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, ErrorKind::not_found);
    write_file(dir / "file.md", "x");
    EXPECT_FALSE(write_notes_files(h.writer, dir / "file.md", options));
    EXPECT_FALSE(write_notes_files(h.writer, "relative/notes", options));

    // A linked notes folder is written through.
    int64_t id = book("Linked");
    annotate(id, "x");
    fs::create_symlink(notes, dir / "link");
    must(write_notes_files(h.writer, dir / "link", options));
    // files() walks the real folder, so this shows the write went through the link and didn't
    // replace it.
    EXPECT_EQ(files(), (Names { "Linked.md" }));
}

// A linked author folder is used only if its target lies inside the notes folder. The other book
// is skipped, and the run still succeeds.
TEST_F(NotesWriterTest, AuthorFolderLinkedOutsideIsNotWrittenThrough)
{
    fs::create_directories(dir / "elsewhere");
    fs::create_symlink(dir / "elsewhere", notes / "Jane Doe");
    fs::create_directories(notes / "inner");
    fs::create_symlink(notes / "inner", notes / "John Roe");
    options.group_by_author = true;
    int64_t a = book("Outside", { "Jane Doe" });
    int64_t b = book("Inside", { "John Roe" });
    annotate(a, "x");
    annotate(b, "y");
    auto counts = run();
    EXPECT_EQ(counts.synced, 1u);
    EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
    EXPECT_TRUE(fs::exists(notes / "inner" / "Inside.md"));
    ASSERT_EQ(counts.skipped.size(), 1u);
    // What is reported is the link in the notes folder, neither its target nor the file that would
    // have been written.
    EXPECT_EQ(counts.skipped[0], notes / "Jane Doe");
}

TEST_F(NotesWriterTest, OversizedFilesAreLeftAloneAndReported)
{
    int64_t id = book("Big");
    annotate(id, "x");
    run();
    // Adding the full limit to text that is already there puts the file over it, however long the
    // generated part is.
    std::string grown = text("Big.md") + std::string(MAX_NOTES_FILE_BYTES, 'z');
    write_file(notes / "Big.md", grown);
    auto counts = run();
    EXPECT_EQ(fs::file_size(notes / "Big.md"), grown.size());
    EXPECT_FALSE(counts.skipped.empty());
    EXPECT_EQ(counts.skipped[0], notes / "Big.md");
}

// The new content goes to a temporary file that is then renamed over the old one, so a kill in
// between must leave the old file whole.
TEST_F(NotesWriterTest, CrashBeforeTheRenameLeavesTheOldFile)
{
    int64_t id = book("Crash");
    int64_t ann = annotate(id, "before");
    run();
    const std::string old = text("Crash.md");
    must(sql::execute(h.writer, "UPDATE annotations SET text_excerpt = 'after' WHERE id = ?1", ann));
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Set in the child only, so the parent's later run isn't killed. SIGKILL can't be caught,
        // so no cleanup code runs, as in a real crash.
        set_kill_point_hook([](std::string_view name) {
            if (name == "replace.written")
                ::kill(::getpid(), SIGKILL);
        });
        (void)write_notes_files(h.writer, notes, options);
        // Reached only if the kill point never fired; the parent then sees a normal exit and
        // fails. _exit keeps the child from going on with the rest of the test or running exit
        // handlers.
        _exit(3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    EXPECT_EQ(text("Crash.md"), old);
    // Only a temporary file is left beside it, and the next run finishes the job.
    auto names = files();
    ASSERT_EQ(names.size(), 2u);
    // The temporary file comes first because a dot sorts before letters. rfind with position 0 is
    // a test for a prefix.
    EXPECT_EQ(names[0].rfind(".zolvabooks-tmp-", 0), 0u);
    run();
    EXPECT_NE(text("Crash.md").find("> after"), std::string::npos);
}
