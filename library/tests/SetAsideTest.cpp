/*
 * Checks the moves that let a book file be deleted and still be brought back. set_file_aside
 * renames a file to a temporary name in its own folder, notes the move in the aside table and adds
 * an entry to an AsideSet. From there aside_commit deletes the renamed copies, while
 * aside_rollback or dropping the set puts the files back. Notes that outlive this are settled by
 * recover_aside_files, which goes by whether the files table still has a row for the path: with a
 * row the file returns, without one the copy is deleted.
 */
#include "library/SetAside.h"

#include "library/Files.h"
#include "library/Recovery.h"

#include "Fixture.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

using namespace library;
using namespace library::test;
namespace fs = std::filesystem;

namespace {

// A new library holding one book, built afresh in each test that uses it. The member order
// matters: h needs dir, and book needs h. Destruction runs the other way, so the library handle
// goes before its directory object.
struct Lib {
    TempDir dir;
    LibraryHandle h = new_library(dir / "lib");
    int64_t book = insert_book(h.writer, "A");
    fs::path folder() const { return h.folder; }
    // Numbers come back as text, which is why counts are compared with "1" or "3". A NULL or
    // missing value reads as an empty string, but a failing query is not handled, because the
    // outer result is dereferenced directly.
    std::string q(const std::string& sql) { return sql::query_text(h.writer, sql)->value_or(""); }

    struct Row {
        int64_t id;
        std::string path;
        int64_t size, mtime;
        std::string sha;
    };
    // Inserts the file and then reads size, time and hash back from its row, so the Row carries
    // what the database recorded. Tests can change the copy to pose as a caller with other
    // expectations.
    Row file(const std::string& rel, const std::string& bytes)
    {
        int64_t id = insert_file(h, book, rel, bytes);
        auto st = h.writer.prepare("SELECT size, mtime_ms, sha256 FROM files WHERE id = ?1");
        st->bind(1, id);
        EXPECT_TRUE(*st->step());
        return Row { id, rel, st->i64(0), st->i64(1), st->text(2) };
    }
    LibResult<AsideOutcome> aside(AsideSet& set, const Row& r) { return set_file_aside(set, h.writer, r.path, r.size, r.mtime, r.sha); }
};

std::vector<std::string> names_in(const fs::path& folder)
{
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(folder))
        out.push_back(e.path().filename().string());
    // directory_iterator gives no fixed order, so the names are sorted before they are compared
    // with a literal list.
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace

TEST(SetAside, OutcomesAndCommit)
{
    Lib lib;
    auto by_time = lib.file("a/by-time.epub", "1111");
    by_time.sha = std::string(64, '0'); // size and time match: the content is never read
    auto by_hash = lib.file("a/by-hash.epub", "2222");
    // The size still agrees but the time is five seconds off, so the decision falls to the hash.
    // The bytes are unchanged, and the file is moved all the same.
    ASSERT_TRUE(set_mtime_ms(lib.folder() / "a/by-hash.epub", by_hash.mtime - 5000).ok());
    auto altered = lib.file("a/altered.epub", "3333");
    // The new bytes have the same length as the old ones, so size cannot give the change away.
    // Moving the time back as well forces the hash comparison; a write within the recorded
    // millisecond could otherwise pass as unchanged.
    write_file(lib.folder() / "a/altered.epub", "4444");
    ASSERT_TRUE(set_mtime_ms(lib.folder() / "a/altered.epub", altered.mtime - 5000).ok());
    auto absent = lib.file("a/absent.epub", "5555");
    fs::remove(lib.folder() / "a/absent.epub");
    auto top = lib.file("top.epub", "6666");

    AsideSet set(lib.folder());
    EXPECT_EQ(*lib.aside(set, by_time), AsideOutcome::moved_aside);
    EXPECT_EQ(*lib.aside(set, by_hash), AsideOutcome::moved_aside);
    EXPECT_EQ(*lib.aside(set, altered), AsideOutcome::altered);
    EXPECT_EQ(*lib.aside(set, absent), AsideOutcome::absent);
    EXPECT_EQ(*lib.aside(set, top), AsideOutcome::moved_aside);
    // Three of the five files were moved. The altered and absent ones leave neither an entry nor a
    // note, and the altered file stays where it was.
    ASSERT_EQ(set.entries.size(), 3u);
    EXPECT_EQ(lib.q("SELECT count(*) FROM aside"), "3");
    EXPECT_TRUE(fs::exists(lib.folder() / "a/altered.epub"));

    for (const auto& e : set.entries) {
        const std::string name = e.temp.filename().string();
        EXPECT_EQ(e.temp.parent_path(), e.path.parent_path());
        // A note is judged by its folder and temporary name, so any book name in folder a will do
        // as the second argument here.
        EXPECT_TRUE(valid_aside_note(e.temp_rel, e.path == lib.folder() / "top.epub" ? "top.epub" : "a/x.epub")) << e.temp_rel;
        // ".zolvabooks-tmp-aside-" pid "-" 12 hex ".partial"
        std::string tail = name.substr(name.rfind('-') + 1);
        // Twelve hex digits plus the eight characters of ".partial" make 20.
        EXPECT_EQ(tail.size(), 12u + 8u) << name;
        EXPECT_TRUE(fs::exists(e.temp));
        EXPECT_FALSE(fs::exists(e.path));
    }
    // Both files sit in folder a, so equal temporary names would make the second move overwrite
    // the first copy.
    EXPECT_NE(set.entries[0].temp_rel, set.entries[1].temp_rel);
    EXPECT_EQ(set.entries[2].temp_rel.find('/'), std::string::npos) << "a top-level file is set aside in the library folder";

    // The files rows are still there at this point: the commit acts on the set's entries and does
    // not wait for the rows to go.
    aside_commit(set, lib.h.writer);
    EXPECT_TRUE(set.entries.empty());
    EXPECT_EQ(lib.q("SELECT count(*) FROM aside"), "0");
    EXPECT_EQ(names_in(lib.folder() / "a"), (std::vector<std::string> { "altered.epub" }));
}

TEST(SetAside, RollbackAndDrop)
{
    Lib lib;
    auto one = lib.file("a/one.epub", "1");
    auto two = lib.file("a/two.epub", "2");
    {
        AsideSet set(lib.folder());
        ASSERT_EQ(*lib.aside(set, one), AsideOutcome::moved_aside);
        ASSERT_EQ(*lib.aside(set, two), AsideOutcome::moved_aside);
        // Something took one file's place meanwhile: it is not replaced.
        write_file(lib.folder() / "a/two.epub", "newcomer");
        aside_rollback(set, lib.h.writer);
    }
    EXPECT_EQ(read_file(lib.folder() / "a/one.epub"), "1");
    EXPECT_EQ(read_file(lib.folder() / "a/two.epub"), "newcomer");
    // Rolling back the first file removed its note. The second could not return, and its note is
    // now the record that ties the temporary copy to its path.
    EXPECT_EQ(lib.q("SELECT count(*) FROM aside"), "1") << "the blocked file keeps its note";
    ASSERT_TRUE(recover_aside_files(lib.h.writer, lib.folder()).ok());
    EXPECT_EQ(lib.q("SELECT count(*) FROM aside"), "1") << "matching copy, something at the path: all kept";

    // With the path free again, the same recovery call that changed nothing a moment ago moves the
    // copy back and drops the note.
    fs::remove(lib.folder() / "a/two.epub");
    ASSERT_TRUE(recover_aside_files(lib.h.writer, lib.folder()).ok());
    EXPECT_EQ(read_file(lib.folder() / "a/two.epub"), "2");
    EXPECT_EQ(lib.q("SELECT count(*) FROM aside"), "0");

    // A set dropped early puts the files back and leaves its notes to the next open.
    {
        // No rollback is called in this block, so the set's destructor alone brings the file back.
        AsideSet set(lib.folder());
        ASSERT_EQ(*lib.aside(set, one), AsideOutcome::moved_aside);
    }
    EXPECT_EQ(read_file(lib.folder() / "a/one.epub"), "1");
    EXPECT_EQ(lib.q("SELECT count(*) FROM aside"), "1");
    // The file is already in place, so all that recovery has to do is clear the note.
    ASSERT_TRUE(recover_aside_files(lib.h.writer, lib.folder()).ok());
    EXPECT_EQ(lib.q("SELECT count(*) FROM aside"), "0");
}

TEST(SetAside, FailedDeletionKeepsTheNoteForTheNextOpen)
{
    Lib lib;
    auto one = lib.file("a/one.epub", "1");
    AsideSet set(lib.folder());
    ASSERT_EQ(*lib.aside(set, one), AsideOutcome::moved_aside);
    // Copied out now because a commit empties the entries, and the path is needed again
    // afterwards.
    const fs::path temp = set.entries[0].temp;
    // A temporary name that cannot be unlinked (a folder with content stands there).
    fs::remove(temp);
    write_file(temp / "inner", "x");
    // With the row gone, recovery must finish the deletion. In the rollback test the row is still
    // there, and the same call restores the file instead.
    ASSERT_TRUE(sql::execute(lib.h.writer, "DELETE FROM files WHERE id = ?1", one.id).ok());
    aside_commit(set, lib.h.writer);
    EXPECT_EQ(lib.q("SELECT count(*) FROM aside"), "1");
    // Swaps the blocking folder for a plain file with the original bytes, so the next attempt can
    // unlink it.
    fs::remove_all(temp);
    write_file(temp, "1");
    ASSERT_TRUE(recover_aside_files(lib.h.writer, lib.folder()).ok());
    EXPECT_FALSE(fs::exists(temp)) << "no row any more: the copy goes";
    EXPECT_EQ(lib.q("SELECT count(*) FROM aside"), "0");
}

TEST(SetAside, RecoveryTouchesOnlyAsideNamesBesideTheirFile)
{
    Lib lib;
    auto one = lib.file("a/one.epub", "1");
    write_file(lib.folder() / "a/keep.epub", "precious");
    write_file(lib.folder() / "b/.zolvabooks-tmp-aside-1-abcdef012345.partial", "1");
    fs::rename(lib.folder() / "a/one.epub", lib.folder() / "a/.zolvabooks-tmp-aside-1-000000000000.partial");
    // Of the three notes, the first names an ordinary book as its temporary file, and the second
    // has a proper temporary name but in folder b while its path is in a. Acting on either could
    // delete or move a file that was not set aside. The third is well formed and should be
    // settled.
    ASSERT_TRUE(sql::execute(lib.h.writer,
        "INSERT INTO aside(temp, path) VALUES ('a/keep.epub', 'a/gone.epub'), "
        "('b/.zolvabooks-tmp-aside-1-abcdef012345.partial', 'a/one.epub'), "
        "('a/.zolvabooks-tmp-aside-1-000000000000.partial', 'a/one.epub')")
                    .ok());
    ASSERT_TRUE(recover_aside_files(lib.h.writer, lib.folder()).ok());
    EXPECT_EQ(read_file(lib.folder() / "a/keep.epub"), "precious");
    EXPECT_TRUE(fs::exists(lib.folder() / "b/.zolvabooks-tmp-aside-1-abcdef012345.partial"));
    EXPECT_EQ(read_file(lib.folder() / "a/one.epub"), "1") << "the proper note is settled";
    // The inner query sorts the rows, so the joined text comes out in a predictable order.
    EXPECT_EQ(lib.q("SELECT group_concat(temp) FROM (SELECT temp FROM aside ORDER BY temp)"),
        "a/keep.epub,b/.zolvabooks-tmp-aside-1-abcdef012345.partial");
    // The three checks cover a temporary name in another folder than the file, a name with nothing
    // between prefix and suffix, and the first name again beside a top-level file, where it is
    // accepted.
    EXPECT_FALSE(valid_aside_note(".zolvabooks-tmp-aside-1-x.partial", "a/one.epub"));
    EXPECT_FALSE(valid_aside_note("a/.zolvabooks-tmp-aside-.partial", "a/one.epub"));
    EXPECT_TRUE(valid_aside_note(".zolvabooks-tmp-aside-1-x.partial", "one.epub"));
}

TEST(SetAside, ProcessEndsBeforeOrAfterTheCommit)
{
    for (bool committed : { false, true }) {
        SCOPED_TRACE(committed);
        TempDir dir;
        int64_t file_id = 0;
        {
            // This block closes the library before the fork, since an open SQLite connection must
            // not be carried into a child process.
            auto h = new_library(dir / "lib");
            int64_t b = insert_book(h.writer, "A");
            file_id = insert_file(h, b, "a/one.epub", "bytes");
        }
        pid_t child = fork();
        ASSERT_GE(child, 0);
        // The child reports through exit codes 2, 3 and 4 instead of test assertions, and leaves
        // with _exit so that it does not return into the test runner or run the parent's exit
        // handlers.
        if (child == 0) {
            auto h = open_library_db(dir / "lib", "1", OpenMode::take_over, std::nullopt);
            if (!h)
                _exit(2);
            auto st = h->writer.prepare("SELECT path, size, mtime_ms, sha256 FROM files WHERE id = ?1");
            st->bind(1, file_id);
            (void)*st->step();
            auto* set = new AsideSet(h->folder); // never dropped: the process just ends
            auto r = set_file_aside(*set, h->writer, st->text(0), st->i64(1), st->i64(2), st->text(3));
            // The column values were needed for the call above, so the reset has to follow it. It
            // ends the read before the row may be deleted.
            st->reset();
            if (!r || *r != AsideOutcome::moved_aside)
                _exit(3);
            // Deleting the row stands for the committed case. aside_commit is left out on purpose,
            // so the copy is still under its temporary name when the process ends.
            if (committed && !sql::execute(h->writer, "DELETE FROM files WHERE id = ?1", file_id))
                _exit(4);
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << WEXITSTATUS(status);
        // Recovery is not called here: opening the library has to settle the note by itself.
        auto h = open_library_db(dir / "lib", "1", OpenMode::take_over, std::nullopt);
        ASSERT_TRUE(h);
        EXPECT_EQ(*sql::query_i64(h->writer, "SELECT count(*) FROM aside"), 0);
        // While the row exists the file is back under its own name. Once the row is deleted the
        // folder ends up empty, with no temporary copy left.
        EXPECT_EQ(names_in(dir / "lib" / "a"), committed ? std::vector<std::string> {} : std::vector<std::string> { "one.epub" });
    }
}
