/*
 * Exercises the annotation commands through the router against a small library, plus the file name
 * and file saving helpers directly. The fixture inserts three books and four annotations, puts a
 * scripted dialog in place of the native one, and registers the commands. Tests then compare the
 * reply text, which starts with "ok:" or "err:", and look at the database, the events and the
 * written files. Later steps within a test build on earlier ones, so their order matters.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/zerez/annotations/AnnotationCommands.h"
#include "app/zerez/annotations/SaveFile.h"
#include "app/zerez/commands/tests/Fakes.h"
#include "library/Sql.h"

using namespace app::zerez::commands::testing;
using namespace app::zerez::annotations;
using platform::Json;
namespace fs = std::filesystem;
namespace sql = library::sql;

namespace {

// Binary mode keeps line ends as they were written, so the export can be compared byte for byte.
std::string read_all(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The dialog's answers, and what it was asked.
struct FakeDialog {
    std::optional<std::string> answer;
    std::optional<std::string> failure;
    platform::desktop::SaveDialogRequest asked;
    int calls = 0;
};

class Annotations : public ::testing::Test, public LibraryCommands {
protected:
    int64_t dune = 0, empty = 0, emma = 0;
    int64_t older = 0, same_a = 0, same_b = 0, badly = 0;
    // Shared with the callback installed in SetUp, so a test can change the answer between two
    // calls.
    std::shared_ptr<FakeDialog> dialog = std::make_shared<FakeDialog>();

    void SetUp() override
    {
        open([this](library::LibraryHandle& h) {
            auto& c = h.writer;
            dune = library::test::insert_book(c, "Dune");
            empty = library::test::insert_book(c, "Empty");
            emma = library::test::insert_book(c, "Emma");
            person(c, dune, 1, "Herbert, Frank", "author", 0);
            person(c, dune, 2, "Trans Lator", "translator", 0);
            person(c, emma, 3, "Austen, Jane", "author", 0);
            // Inserted before same_a with the same time, so it has the lower id and must be listed
            // first of the two. `older` goes in after both but has an earlier time, which shows
            // that the list is not simply in id order.
            same_b = note(c, dune, "'epubcfi(/6/4)'", "Fear is the mind-killer.", "Litany", "One", "sage", "2024-01-02T00:00:00.000Z");
            same_a = note(c, dune, "NULL", "Second at the same time", "", "One", "amber", "2024-01-02T00:00:00.000Z");
            older = note(c, dune, "NULL", "A beginning", "", "", "amber", "2024-01-01T00:00:00.000Z");
            badly = note(c, emma, "NULL", "Badly done", "", "", "rose", "2024-02-01T00:00:00.000Z");
        });
        // The local copy lets the callback own a share of the dialog without capturing the
        // fixture.
        auto d = dialog;
        auto state = std::make_shared<SaveDialogState>();
        state->ask = [d](std::string_view, const platform::desktop::SaveDialogRequest& r)
            -> platform::Result<std::optional<std::string>, std::string> {
            d->asked = r;
            ++d->calls;
            if (d->failure)
                return platform::err(*d->failure);
            return d->answer;
        };
        app->states().manage(state);
        register_annotation_commands(router);
    }
    // The name also serves as its own key. Authors are inserted with OR IGNORE, so one id may be
    // given for several books.
    static void person(sql::Connection& c, int64_t book, int64_t id, const std::string& name, const std::string& role, int pos)
    {
        ASSERT_TRUE(sql::execute(c, "INSERT OR IGNORE INTO authors(id, name, name_key) VALUES (?1, ?2, ?3)", id, name, name).ok());
        ASSERT_TRUE(sql::execute(c, "INSERT INTO book_authors(book_id, author_id, role, position) VALUES (?1, ?2, ?3, ?4)", book, id, role,
            static_cast<int64_t>(pos))
                        .ok());
    }
    // `cfi` is pasted into the statement as SQL, so callers pass either NULL or a literal with its
    // quotes; the other values are bound. ?6 is used twice, which makes the creation and update
    // times equal.
    static int64_t note(sql::Connection& c, int64_t book, const std::string& cfi, const std::string& text, const std::string& note,
        const std::string& chapter, const std::string& colour, const std::string& at)
    {
        // An EXPECT, since an ASSERT cannot be used in a function that returns a value.
        EXPECT_TRUE(sql::execute(c,
            "INSERT INTO annotations(book_id, cfi, text_excerpt, note, chapter, color, created_at, updated_at) VALUES (?1, " + cfi
                + ", ?2, ?3, ?4, ?5, ?6, ?6)",
            book, text, note, chapter, colour, at)
                        .ok());
        return c.last_insert_rowid();
    }
    // An empty `include` selects nothing, which the count test relies on.
    Json selection(std::vector<int64_t> ids) { return Json { { "query", Json::object() }, { "include", ids } }; }
    // Joins both columns with a space, so a test can compare the whole text or cut at the space to
    // look at the modification time alone.
    std::string revision(int64_t book)
    {
        auto st = handle().writer.prepare("SELECT revision || ' ' || modified_at FROM books WHERE id = ?1");
        st.value().bind(1, book);
        EXPECT_TRUE(st.value().step().value());
        return st.value().text(0);
    }
};

} // namespace

TEST_F(Annotations, ListedOldestFirstWithTiesById)
{
    const std::string listed = call("zerez_annotations", { { "id", dune } });
    // Drops the three characters of "ok:" to leave the JSON.
    const auto j = Json::parse(listed.substr(3));
    ASSERT_EQ(j.size(), 3u);
    EXPECT_EQ(j[0]["id"], older);
    EXPECT_EQ(j[1]["id"], std::min(same_a, same_b));
    EXPECT_EQ(j[2]["id"], std::max(same_a, same_b));
    // Keys in their fixed order; no cfi key for a NULL position.
    EXPECT_EQ(listed.substr(0, listed.find("},")),
        "ok:[{\"id\":" + std::to_string(older) + ",\"bookId\":" + std::to_string(dune)
            + R"(,"textExcerpt":"A beginning","contextBefore":"","contextAfter":"","color":"amber","note":"","chapter":"",)"
              R"("source":"reader","createdAt":"2024-01-01T00:00:00.000Z","updatedAt":"2024-01-01T00:00:00.000Z")");
    EXPECT_EQ(j[1]["cfi"], "epubcfi(/6/4)");
    EXPECT_FALSE(j[2].contains("cfi"));

    // An unknown book gives an empty list, whereas id 0 is refused.
    EXPECT_EQ(call("zerez_annotations", { { "id", 999 } }), "ok:[]");
    EXPECT_EQ(call("zerez_annotations", { { "id", 0 } }), R"(err:{"code":"invalid_request","message":"invalid book id"})");
    EXPECT_EQ(call("zerez_annotations", { { "id", dune } }, "settings"),
        R"(err:{"code":"invalid_request","message":"main window only"})");
}

TEST_F(Annotations, CountsOfASelection)
{
    // Three annotations on Dune, none on Empty and one on Emma make 4.
    EXPECT_EQ(call("zerez_annotations_count", { { "selection", selection({ dune, empty, emma }) } }), "ok:4");
    EXPECT_EQ(call("zerez_annotations_count", { { "selection", selection({ empty }) } }), "ok:0");
    EXPECT_EQ(call("zerez_annotations_count", { { "selection", selection({}) } }), "ok:0");
}

TEST_F(Annotations, UpdateAndDelete)
{
    // Taken before any call, so that an update without changes can be told from a real one.
    const std::string before = revision(dune);
    // Nothing to change: no step, no revision, no event.
    auto same = Json::parse(call("zerez_annotation_update", { { "id", older }, { "patch", Json::object() } }).substr(3));
    EXPECT_FALSE(same.contains("command"));
    EXPECT_EQ(revision(dune), before);
    EXPECT_TRUE(app->events("zerez-changed").empty());

    auto changed = Json::parse(
        call("zerez_annotation_update", { { "id", older }, { "patch", Json { { "note", "  one\r\ntwo  " }, { "color", "slate" } } } })
            .substr(3));
    // The stored note has lost its outer spaces, and \r\n has become \n; the reply shows the
    // stored form, not the one sent.
    EXPECT_EQ(changed["annotation"]["note"], "one\ntwo");
    EXPECT_EQ(changed["annotation"]["color"], "slate");
    ASSERT_TRUE(changed.contains("command"));
    const std::string after = revision(dune);
    EXPECT_NE(after, before);
    // An annotation change raises the revision of the book but leaves its modification time alone.
    EXPECT_EQ(after.substr(after.find(' ')), before.substr(before.find(' '))) << "modified_at stays";
    ASSERT_EQ(app->events("zerez-changed").size(), 1u);
    EXPECT_EQ(app->events("zerez-changed")[0].payload["changes"][0]["kind"], "updated");

    // The array form: colour, then note.
    auto arrayed = Json::parse(call("zerez_annotation_update", { { "id", older }, { "patch", Json::array({ "rose" }) } }).substr(3));
    EXPECT_EQ(arrayed["annotation"]["color"], "rose");
    // Undo steps are numbered in sequence, so this second real change has the number after the
    // first.
    EXPECT_EQ(arrayed["command"], changed["command"].get<int64_t>() + 1);

    struct Refusal {
        Json args;
        std::string starts;
    };
    // Only the beginning of each reply is compared, which lets a row leave out the detailed
    // reason. The note of 65537 bytes is one over the limit. The last two rows use an empty patch:
    // an unknown id is still an error, an existing one succeeds.
    const std::vector<Refusal> refusals = {
        { Json { { "id", older }, { "patch", Json { { "color", "Amber" } } } }, "err:\"invalid args `patch`" },
        { Json { { "id", older }, { "patch", Json::array({ "amber", "n", "x" }) } }, "err:\"invalid args `patch`" },
        { Json { { "id", older }, { "patch", 5 } }, "err:\"invalid args `patch` for command `zerez_annotation_update`: invalid type, expected struct BookAnnotationPatch\"" },
        { Json { { "id", 0 }, { "patch", Json::object() } }, R"(err:{"code":"invalid_request","message":"invalid annotation id"})" },
        { Json { { "id", older }, { "patch", Json { { "note", std::string(65537, 'n') } } } }, R"(err:{"code":"invalid_request","message":"note too long"})" },
        { Json { { "id", 9999 }, { "patch", Json::object() } }, R"(err:{"code":"not_found","message":"library.book_not_found"})" },
        { Json { { "id", badly }, { "patch", Json::object() } }, "ok:" },
    };
    for (const auto& r : refusals)
        EXPECT_EQ(call("zerez_annotation_update", r.args).substr(0, r.starts.size()), r.starts) << r.args.dump().substr(0, 80);
    EXPECT_TRUE(call("zerez_annotation_update", { { "id", older }, { "patch", Json { { "color", "teal" } } } }).find("amber") != std::string::npos)
        << "the refusal lists the colours";

    // Deleting what is not there succeeds with count 0 and gives no undo step.
    EXPECT_EQ(call("zerez_annotation_delete", { { "id", 9999 } }), R"(ok:{"count":0})");
    auto deleted = Json::parse(call("zerez_annotation_delete", { { "id", older } }).substr(3));
    EXPECT_EQ(deleted["count"], 1);
    // One more than the last successful change, so neither the refused updates nor the empty ones
    // in between recorded a step.
    EXPECT_EQ(deleted["command"], arrayed["command"].get<int64_t>() + 1);
    EXPECT_EQ(call("zerez_annotations_count", { { "selection", selection({ dune }) } }), "ok:2");
}

TEST_F(Annotations, ExportInBothFormats)
{
    const fs::path target = dir / "out" / "notes.md";
    fs::create_directories(target.parent_path());
    dialog->answer = target.string();
    // The books are given out of title order, the filter has outer spaces and the name already
    // ends in .md, so one call covers sorting, trimming and the extension that must not be
    // doubled.
    const Json args { { "selection", selection({ emma, empty, dune }) }, { "format", "markdown" }, { "filter", "  Markdown " },
        { "defaultName", "My notes.md" } };
    // `zerez` is 2 because the book without annotations forms no group, though it was selected.
    EXPECT_EQ(call("zerez_annotations_export", args), R"(ok:{"fileName":"notes.md","count":4,"zerez":2})");
    EXPECT_EQ(dialog->asked.filter_name, "Markdown");
    EXPECT_EQ(dialog->asked.extensions, std::vector<std::string> { "md" });
    EXPECT_EQ(dialog->asked.proposed_name, "My notes.md");
    // List order of the query (by title), each book's annotations oldest first, ties by id.
    EXPECT_EQ(read_all(target),
        "# Dune\n*Frank Herbert*\n\n> A beginning\n\n## One\n\n> Fear is the mind-killer.\n\nLitany\n\n"
        "> Second at the same time\n\n\n---\n\n"
        "# Emma\n*Jane Austen*\n\n> Badly done\n");

    Json plain = args;
    // The object form of the format, with null as its value, must work like the plain string.
    plain["format"] = Json { { "plain_text", nullptr } };
    const fs::path txt = dir / "out" / "notes.txt";
    dialog->answer = txt.string();
    EXPECT_EQ(call("zerez_annotations_export", plain), R"(ok:{"fileName":"notes.txt","count":4,"zerez":2})");
    // For text files ".md" is not the matching extension, so it stays as part of the name.
    EXPECT_EQ(dialog->asked.proposed_name, "My notes.md.txt");
    EXPECT_EQ(read_all(txt),
        "Dune\nFrank Herbert\n\n\"A beginning\"\n\nOne\n\n\"Fear is the mind-killer.\"\n  Litany\n\n"
        "\"Second at the same time\"\n\n\n"
            + std::string(40, '=') + "\n\nEmma\nJane Austen\n\n\"Badly done\"\n");

    // Cancelled: null, nothing written, no temporary file left.
    dialog->answer.reset();
    // Removed first, so that the count of one file below, notes.md, shows that the cancelled
    // export wrote nothing.
    fs::remove(txt);
    EXPECT_EQ(call("zerez_annotations_export", plain), "ok:null");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "out"), fs::directory_iterator {}), 1);

    // The text of the dialog's failure reaches the caller unchanged as an invalid_request.
    dialog->failure = "not a local file: sftp://host/x";
    EXPECT_EQ(call("zerez_annotations_export", plain), R"(err:{"code":"invalid_request","message":"not a local file: sftp://host/x"})");
    dialog->failure.reset();

    Json none = args;
    // With nothing to export the answer is not_found, where a cancelled dialog would have given
    // null.
    none["selection"] = selection({ empty });
    EXPECT_EQ(call("zerez_annotations_export", none), R"(err:{"code":"not_found","message":"no annotations"})");
    Json bad_filter = args;
    bad_filter["filter"] = "Mark\tdown";
    // A very long selection joins the bad filter, so the message tells which of the two checks ran
    // first.
    bad_filter["selection"] = Json { { "query", Json::object() }, { "include", std::vector<int64_t>(100001, 1) } };
    EXPECT_EQ(call("zerez_annotations_export", bad_filter), R"(err:{"code":"invalid_request","message":"invalid dialog text"})")
        << "the filter is checked before the selection";
    Json bad_format = args;
    bad_format["format"] = "html";
    EXPECT_TRUE(call("zerez_annotations_export", bad_format).starts_with("err:\"invalid args `format` for command `zerez_annotations_export`"));
}

TEST(AnnotationExport, ProposedFileNames)
{
    // The cases cover one extension kept, another letter case not recognised, forbidden characters
    // turned into spaces, three ways to an empty or collapsed name, the cut from 300 to 120
    // characters, and letters of two bytes that must come through whole.
    const std::pair<std::string, std::string> cases[] = {
        { "Notes.md", "Notes.md" },
        { "Notes.MD", "Notes.MD.md" },
        { "a:b?c", "a b c.md" },
        { "   ", "notes.md" },
        { ".md", "notes.md" },
        { "  two   words\there ", "two words here.md" },
        { std::string(300, 'x'), std::string(120, 'x') + ".md" },
        { "Läsår|x", "Läsår x.md" },
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(annotation_export_file_name(in, "md"), out) << in;
}

// Covers replacing an existing file, failing in a directory that does not exist, and the names
// reported afterwards.
TEST(SaveFile, ReplacesOnlyAfterAFullWrite)
{
    library::test::TempDir dir;
    const fs::path target = dir / "picture.png";
    {
        std::ofstream(target) << "old";
    }
    // The target already holds "old", so this goes through replacement rather than a first write.
    ASSERT_TRUE(write_file_safely(target, "new bytes").ok());
    EXPECT_EQ(read_all(target), "new bytes");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator {}), 1) << "no temporary file left";

    // The parent directory is missing, so the temporary file cannot be created beside the target,
    // and the failure comes back as an internal error.
    auto failed = write_file_safely(dir / "missing" / "x.png", "bytes");
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().code, app::ipc::IpcErrorKind::Internal);
    EXPECT_EQ(saved_file_name(fs::path("/a/b/c.md"), "fallback.md"), "c.md");
    // A lone 0xFF byte is not valid UTF-8, so the fallback name is used.
    EXPECT_EQ(saved_file_name(fs::path("/a/b/\xff.md"), "fallback.md"), "fallback.md");
}

TEST_F(Annotations, BeyondTheBookLimitTheAnswerSaysSo)
{
    auto& c = handle().writer;
    // One transaction around the 5001 inserts avoids a commit for each book.
    ASSERT_TRUE(c.exec("BEGIN").ok());
    int64_t last = 0;
    // The bound is inclusive, so 5001 books join the fixture's three to make 5004. Zero padding
    // makes title order equal to number order, and "zz" sorts after the fixture's titles.
    for (int i = 0; i <= 5000; ++i) {
        char title[16];
        std::snprintf(title, sizeof title, "zz%05d", i);
        last = library::test::insert_book(c, title);
    }
    // Placed on zz05000, the last title. The limit admits the three fixture books and zz00000 to
    // zz04996, so the four books from zz04997 on fall outside it.
    note(c, last, "NULL", "Past the limit", "", "", "amber", "2024-03-01T00:00:00.000Z");
    ASSERT_TRUE(c.exec("COMMIT").ok());
    const Json all { { "query", Json::object() }, { "all", true } };
    // 5004 books by title: the first 5000 hold four annotations, the last one is left out.
    EXPECT_EQ(call("zerez_annotations_count", { { "selection", all } }), R"(ok:{"count":4,"cut":true,"counted":5000,"selected":5004})");
    dialog->answer = (dir / "all.md").string();
    EXPECT_EQ(call("zerez_annotations_export", { { "selection", all }, { "format", "markdown" }, { "filter", "Markdown" }, { "defaultName", "all" } }),
        R"(ok:{"fileName":"all.md","count":4,"zerez":2,"cut":true,"selected":5004})");
    // The reply could be right while the file was not, so the text itself is searched for the
    // annotation that was left out.
    EXPECT_EQ(read_all(dir / "all.md").find("Past the limit"), std::string::npos);
}
