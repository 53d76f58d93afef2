/*
 * Runs the comic direction commands against a library on disk and checks the answer text, the
 * stored row and the recorded events together. The fixture gives each test its own folder with two
 * comics and one novel, and the tests read rows through the open library's writer. Events pile up
 * during a test, so they are forgotten wherever a later check must see just what follows.
 */
#include <gtest/gtest.h>

#include "app/zerez/commands/tests/Fakes.h"
#include "library/Names.h"

using namespace app::zerez::commands::testing;
using platform::Json;
namespace sql = library::sql;

namespace {

class ComicDirection : public ::testing::Test, public LibraryCommands {
protected:
    int64_t comic1 = 0, comic2 = 0, book = 0;

    // The books are inserted with a title alone, and the update then turns two of them into
    // comics. The third stays as the book that the commands must refuse. All of this goes to the
    // writer directly, without a command.
    void SetUp() override
    {
        open([this](library::LibraryHandle& h) {
            comic1 = library::test::insert_book(h.writer, "First Comic");
            comic2 = library::test::insert_book(h.writer, "Second Comic");
            book = library::test::insert_book(h.writer, "A Novel");
            (void)sql::execute(h.writer, "UPDATE books SET kind = 'comic' WHERE id IN (?1, ?2)", comic1, comic2);
        });
    }
    // The defaulted comparison takes in direction, revision and time, so one equality check shows
    // that a refused call left all three alone.
    struct Row {
        int64_t rtl, revision;
        std::string modified;
        bool operator==(const Row&) const = default;
    };
    // An unset direction is NULL in the table and comes back as -1, which keeps it apart from 0
    // for left to right and 1 for right to left. A library must be open, because handle() goes
    // through the open one.
    Row row(int64_t id)
    {
        auto st = handle().writer.prepare("SELECT coalesce(comic_rtl, -1), revision, modified_at FROM books WHERE id = ?1");
        st.value().bind(1, id);
        EXPECT_TRUE(st.value().step().value());
        return { st.value().i64(0), st.value().i64(1), st.value().text(2) };
    }
    // Names in the order they were recorded, so comparing the list checks sequence as well as
    // content.
    std::vector<std::string> event_names()
    {
        std::vector<std::string> out;
        for (auto& e : app->events())
            out.push_back(e.event);
        return out;
    }
};

} // namespace

TEST_F(ComicDirection, OneComic)
{
    const Row before = row(comic1);
    EXPECT_EQ(call("zerez_set_comic_rtl", { { "id", comic1 }, { "rtl", true } }), "ok:null");
    Row after = row(comic1);
    EXPECT_EQ(after.rtl, 1);
    EXPECT_EQ(after.revision, before.revision + 1);
    EXPECT_NE(after.modified, before.modified);
    EXPECT_EQ(event_names(), (std::vector<std::string> { "zerez-changed", "library-status" }));
    // A copy, because the recorded events are forgotten below while its seq is still needed for
    // comparison.
    auto changed = app->events("zerez-changed").at(0).payload;
    EXPECT_EQ(changed["changes"], Json::parse(R"([{"id":)" + std::to_string(comic1) + R"(,"kind":"updated","revision":)"
                                      + std::to_string(after.revision) + "}]"));

    // The same direction again is still a change.
    app->forget_events();
    EXPECT_EQ(call("zerez_set_comic_rtl", { { "id", comic1 }, { "rtl", true } }), "ok:null");
    // Two calls give two steps: a revision of 5 before the test would be 7 here, although the
    // direction did not change the second time.
    EXPECT_EQ(row(comic1).revision, before.revision + 2);
    EXPECT_GT(app->events("zerez-changed").at(0).payload["seq"].get<uint64_t>(), changed["seq"].get<uint64_t>());

    EXPECT_EQ(call("zerez_set_comic_rtl", { { "id", comic1 }, { "rtl", false } }), "ok:null");
    // False is stored as 0; it does not return the column to NULL, which would read as -1.
    EXPECT_EQ(row(comic1).rtl, 0);
}

TEST_F(ComicDirection, Refusals)
{
    // The label names the calling window, which lets the last case send a valid request from the
    // wrong one.
    struct Case {
        const char* command;
        Json args;
        std::string label;
        std::string answer;
    };
    const std::string not_comic = R"(err:{"code":"invalid_request","message":"library.invalid: not a comic"})";
    // The batch cases put valid comics before the bad id, so a command that wrote as it went would
    // already have changed comic1. The oversized batch repeats a single id, which shows that the
    // limit counts entries as given and not distinct books.
    const std::vector<Case> cases = {
        { "zerez_set_comic_rtl", { { "id", book }, { "rtl", true } }, "main", not_comic },
        { "zerez_set_comic_rtl", { { "id", 999 }, { "rtl", true } }, "main", R"(err:{"code":"not_found","message":"library.book_not_found"})" },
        { "zerez_set_comic_rtl_batch", { { "ids", { comic1, comic2, book } }, { "rtl", true } }, "main", not_comic },
        { "zerez_set_comic_rtl_batch", { { "ids", { comic1, 999 } }, { "rtl", true } }, "main",
            R"(err:{"code":"not_found","message":"library.book_not_found"})" },
        { "zerez_set_comic_rtl_batch", { { "ids", std::vector<int64_t>(library::MAX_BOOK_IDS + 1, comic1) }, { "rtl", true } }, "main",
            R"(err:{"code":"invalid_request","message":"too many books"})" },
        { "zerez_set_comic_rtl", { { "id", comic1 }, { "rtl", true } }, "settings",
            R"(err:{"code":"invalid_request","message":"main window only"})" },
    };
    // Taken once before the loop: no case may leave a trace, so the rows are compared after all of
    // them have run.
    const Row before1 = row(comic1), before2 = row(comic2);
    for (const auto& k : cases) {
        // Cut to 80 characters because the oversized batch would otherwise print its whole id
        // list.
        SCOPED_TRACE(k.args.dump().substr(0, 80));
        EXPECT_EQ(call(k.command, k.args, k.label), k.answer);
    }
    EXPECT_EQ(row(comic1), before1);
    EXPECT_EQ(row(comic2), before2);
    EXPECT_TRUE(app->events().empty());
    // A missing argument is the shell's plain-text refusal, before the window check.
    EXPECT_NE(call("zerez_set_comic_rtl", { { "id", comic1 } }, "settings").find("missing required key rtl"), std::string::npos);
}

TEST_F(ComicDirection, Batch)
{
    const Row before1 = row(comic1), before2 = row(comic2);
    // comic2 is named twice, yet its revision rises by one and it appears once among the changes.
    EXPECT_EQ(call("zerez_set_comic_rtl_batch", { { "ids", { comic2, comic1, comic2 } }, { "rtl", true } }), "ok:null");
    const Row after1 = row(comic1), after2 = row(comic2);
    EXPECT_EQ(after1.rtl, 1);
    EXPECT_EQ(after2.rtl, 1);
    EXPECT_EQ(after1.revision, before1.revision + 1);
    EXPECT_EQ(after2.revision, before2.revision + 1);
    EXPECT_EQ(after1.modified, after2.modified); // one time for the whole call
    auto changes = app->events("zerez-changed").at(0).payload["changes"];
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0]["id"], comic2); // in the order given, repeats once
    EXPECT_EQ(changes[1]["id"], comic1);
    // One status event for the whole batch, not one for each book.
    EXPECT_EQ(app->events("library-status").size(), 1u);
}

TEST_F(ComicDirection, WithoutAWritableLibrary)
{
    close();
    // Closing may record events of its own; dropping them leaves the final check to the commands.
    app->forget_events();
    // An empty batch succeeds even with no library open, while the single command below is refused
    // in the same state.
    EXPECT_EQ(call("zerez_set_comic_rtl_batch", { { "ids", Json::array() }, { "rtl", true } }), "ok:null");
    EXPECT_EQ(call("zerez_set_comic_rtl", { { "id", comic1 }, { "rtl", true } }),
        R"(err:{"code":"conflict","detail":"library_not_open","message":"no library is open"})");
    // The library was created in SetUp, so this opens the same folder again and comic1 keeps its
    // id.
    open({}, true);
    const Row before = row(comic1);
    EXPECT_EQ(call("zerez_set_comic_rtl", { { "id", comic1 }, { "rtl", true } }),
        R"(err:{"code":"read_only","detail":"library_read_only","message":"library.read_only"})");
    EXPECT_EQ(call("zerez_set_comic_rtl_batch", { { "ids", { comic1 } }, { "rtl", true } }),
        R"(err:{"code":"read_only","detail":"library_read_only","message":"library.read_only"})");
    EXPECT_EQ(row(comic1), before);
    EXPECT_TRUE(app->events().empty());
}
