/*
 * Runs the commands that open a book in a reader window, hand a file to the system or reveal it in
 * its folder. The fixture is itself a LibraryCommands, so tests call commands and open or close
 * the library directly. SetUp stores one book with five files: two good ones, one gone from disk
 * and two whose stored paths must be refused. Reader windows are replaced by a stub that notes
 * each opening, while the fake app notes what reached the system, so the tests can tell a refusal
 * before that point from a failure after it.
 */
#include <gtest/gtest.h>

#include "app/zerez/commands/ReaderWindows.h"
#include "app/zerez/commands/tests/Fakes.h"

using namespace app::zerez::commands;
using namespace app::zerez::commands::testing;
using platform::Json;
namespace fs = std::filesystem;
namespace sql = library::sql;

namespace {

class Opening : public ::testing::Test, public LibraryCommands {
protected:
    int64_t book = 0, epub = 0, pdf = 0, gone = 0, outside = 0, hidden = 0;
    std::vector<ReaderOpening> readers;
    // What the stub answers when asked whether a window holds its book. Setting it to false plays
    // a window that opened without the book loading.
    bool reader_holds_book = true;
    std::shared_ptr<ReaderWindows> reader = std::make_shared<ReaderWindows>();

    void SetUp() override
    {
        // Lies beside the library folder, not in it. The link made below points here.
        library::test::write_file(dir / "elsewhere" / "secret.pdf", "%PDF");
        open([this](library::LibraryHandle& h) {
            book = library::test::insert_book(h.writer, "Book");
            epub = library::test::insert_file(h, book, "A/book.epub", "PK");
            pdf = library::test::insert_file(h, book, "A/book.pdf", "%PDF", "pdf");
            // Written first and then deleted, with the row marked as missing, so the table and the
            // disk agree that the file is gone.
            gone = library::test::insert_file(h, book, "A/gone.epub", "PK");
            fs::remove(folder / "A" / "gone.epub");
            (void)sql::execute(h.writer, "UPDATE files SET missing = 1 WHERE id = ?1", gone);
            // Stored paths that lead out of the library folder, and into its data.
            fs::create_symlink(dir / "elsewhere" / "secret.pdf", folder / "A" / "link.pdf");
            // Stored under an ordinary path first; the update then turns the row towards the link.
            outside = library::test::insert_file(h, book, "A/placeholder.pdf", "%PDF", "pdf");
            (void)sql::execute(h.writer, "UPDATE files SET path = 'A/link.pdf' WHERE id = ?1", outside);
            // Its later path stays within the library folder but leads into the folder with the
            // library's own data, which must be refused as well.
            hidden = library::test::insert_file(h, book, "A/hidden.epub", "PK");
            (void)sql::execute(h.writer, "UPDATE files SET path = '.zolvabooks/library.sqlite' WHERE id = ?1", hidden);
        });
        reader->open = [this](app::ipc::AppHandle&, const ReaderOpening& o) -> platform::Result<std::string, app::ipc::IpcError> {
            readers.push_back(o);
            return std::string("reader-0123456789abcdef0123456789abcdef");
        };
        reader->holds_book = [this](std::string_view) { return reader_holds_book; };
    }
    // Kept out of SetUp so that a test can first see what happens with no reader registered.
    void install_reader() { app->states().manage(reader); }
    // "none" stands for no row in reading_state, which is how a test sees that nothing was
    // recorded.
    std::string status_of(int64_t id)
    {
        return sql::query_text(handle().writer, "SELECT status FROM reading_state WHERE book_id = ?1", id).value().value_or("none");
    }
};

const char* OUTSIDE = R"(err:{"code":"invalid_request","message":"outside the library"})";
const char* NO_FILE = R"(err:{"code":"invalid_request","message":"no such file"})";

} // namespace

TEST_F(Opening, ReadOpensAWindowAndRecordsTheOpening)
{
    // Asked before install_reader, so the command finds no reader and must say so.
    EXPECT_EQ(call("zerez_read", { { "id", book } }),
        R"(err:{"code":"internal","message":"the reader is not available"})");
    install_reader();
    // Taken before the first opening, because the events below are expected to carry this number
    // plus one and plus two.
    const auto gen = app::lib_open::library_state(*app).generation.load();
    EXPECT_EQ(call("zerez_read", { { "id", book } }), "ok:null");
    ASSERT_EQ(readers.size(), 1u);
    // No file was named, so the EPUB is picked over the PDF.
    EXPECT_EQ(readers[0].file_id, epub);
    EXPECT_EQ(readers[0].book_id, book);
    EXPECT_EQ(readers[0].library_folder, folder);
    EXPECT_EQ(readers[0].path, folder / "A/book.epub");
    EXPECT_EQ(status_of(book), "reading");
    auto invalidated = app->events("library-invalidated");
    ASSERT_EQ(invalidated.size(), 1u);
    EXPECT_EQ(invalidated[0].payload, Json({ { "generation", gen + 1 } }));

    EXPECT_EQ(call("zerez_read", { { "id", book }, { "file", pdf } }), "ok:null");
    EXPECT_EQ(readers.back().file_id, pdf);
    // The book was already being read, and opening it again still raises the generation and tells
    // the windows.
    EXPECT_EQ(app->events("library-invalidated").back().payload, Json({ { "generation", gen + 2 } }));

    // A finished book stays finished, with its progress.
    (void)sql::execute(handle().writer, "UPDATE reading_state SET status = 'finished', progress = 1.0 WHERE book_id = ?1", book);
    EXPECT_EQ(call("zerez_read", { { "id", book } }), "ok:null");
    EXPECT_EQ(status_of(book), "finished");
    // Read through printf because the helper fetches text. Reopening must not set the progress
    // back from 1.00.
    EXPECT_EQ(sql::query_text(handle().writer, "SELECT printf('%.2f', progress) FROM reading_state WHERE book_id = ?1", book).value(), "1.00");

    // The window opened but the book did not: nothing recorded, nothing said.
    reader_holds_book = false;
    // Clears the events of the earlier openings, so that the empty list below speaks for this call
    // alone.
    app->forget_events();
    EXPECT_EQ(call("zerez_read", { { "id", book } }), "ok:null");
    EXPECT_TRUE(app->events().empty());
}

TEST_F(Opening, ReadRefusals)
{
    install_reader();
    struct Case {
        Json args;
        std::string answer;
    };
    const std::vector<Case> cases = {
        { { { "id", book }, { "file", outside } }, OUTSIDE }, // a link out of the library
        { { { "id", book }, { "file", hidden } }, OUTSIDE },
        { { { "id", 999 } }, R"(err:{"code":"not_found","message":"library.book_not_found"})" },
        { { { "id", book }, { "file", 999 } },
            R"(err:{"code":"invalid_request","detail":"reader_unsupported","message":"no file the reader opens"})" },
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.args.dump());
        EXPECT_EQ(call("zerez_read", k.args), k.answer);
    }
    // Each refusal has to come before the reader is asked for a window, and must leave no reading
    // state behind.
    EXPECT_TRUE(readers.empty());
    EXPECT_EQ(status_of(book), "none");
    // The label is that of a reader window, which may not open further books.
    EXPECT_EQ(call("zerez_read", { { "id", book } }, "reader-0123456789abcdef0123456789abcdef"),
        R"(err:{"code":"invalid_request","message":"main window only"})");
}

TEST_F(Opening, ReadOnReadOnlyLibraryOpensWithoutRecording)
{
    install_reader();
    close();
    // Opens the same library again, now read-only and with nothing to seed, so the book id from
    // SetUp still holds. The window must open although the reading state cannot be written, and no
    // event may claim a change.
    open({}, true);
    app->forget_events();
    EXPECT_EQ(call("zerez_read", { { "id", book } }), "ok:null");
    EXPECT_EQ(readers.size(), 1u);
    EXPECT_EQ(status_of(book), "none");
    EXPECT_TRUE(app->events("library-invalidated").empty());
}

TEST_F(Opening, OpenWithTheSystem)
{
    // Works without install_reader, since this command does not use the reader windows. The system
    // gets the canonical path, with links resolved.
    EXPECT_EQ(call("zerez_open_system", { { "id", book }, { "file", pdf } }), "ok:null");
    EXPECT_EQ(app->opened, (std::vector<std::string> { fs::canonical(folder / "A/book.pdf").string() }));
    EXPECT_EQ(call("zerez_open_system", { { "id", book }, { "file", gone } }), NO_FILE);
    EXPECT_EQ(call("zerez_open_system", { { "id", book }, { "file", outside } }), OUTSIDE);
    EXPECT_EQ(call("zerez_open_system", { { "id", book }, { "file", hidden } }), OUTSIDE);
    // Unlike reading and revealing, this command has no default file: the key is required.
    EXPECT_NE(call("zerez_open_system", { { "id", book } }).find("missing required key file"), std::string::npos);
    // Finding the text at position 0 makes this a check of the beginning; the rest of the message
    // is left open.
    EXPECT_EQ(call("zerez_open_system", { { "id", book }, { "file", 2.5 } }).rfind("err:\"invalid args `file` for command `zerez_open_system`", 0), 0u);
    // Makes the fake shell fail, to show that its message reaches the caller.
    app->shell_failure = "no application";
    EXPECT_EQ(call("zerez_open_system", { { "id", book }, { "file", epub } }), R"(err:{"code":"internal","message":"no application"})");
    // The fake also notes the attempt that failed, so there are two. The refused files never got
    // that far.
    EXPECT_EQ(app->opened.size(), 2u);
}

TEST_F(Opening, Reveal)
{
    EXPECT_EQ(call("zerez_reveal", { { "id", book } }), "ok:null");
    EXPECT_EQ(call("zerez_reveal", { { "id", book }, { "file", pdf } }), "ok:null");
    // The first reveal named no file and took the EPUB. The paths are the library folder plus the
    // stored path, not the canonical form used for opening.
    EXPECT_EQ(app->revealed, (std::vector<std::string> { (folder / "A/book.epub").string(), (folder / "A/book.pdf").string() }));
    // A named file may be revealed even if it is marked as missing, so the failure comes from the
    // shell. Opening the same file with the system is refused earlier, with "no such file".
    EXPECT_EQ(call("zerez_reveal", { { "id", book }, { "file", gone } }), R"(err:{"code":"internal","message":"path doesn't exist"})");
    EXPECT_EQ(call("zerez_reveal", { { "id", book }, { "file", outside } }), OUTSIDE);
    EXPECT_EQ(call("zerez_reveal", { { "id", book }, { "file", 999 } }), NO_FILE);
    EXPECT_EQ(app->revealed.size(), 2u);

    // A stored path with an empty or ".." piece never reaches the file system.
    (void)sql::execute(handle().writer, "UPDATE files SET path = 'A/../../elsewhere/secret.pdf' WHERE id = ?1", pdf);
    EXPECT_EQ(call("zerez_reveal", { { "id", book }, { "file", pdf } }), R"(err:{"code":"invalid_request","message":"not a library path"})");
    close();
    EXPECT_EQ(call("zerez_reveal", { { "id", book } }),
        R"(err:{"code":"conflict","detail":"library_not_open","message":"no library is open"})");
}
