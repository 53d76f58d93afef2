/*
 * Sends the list commands to the router as JSON and checks the answers against a small seeded
 * library. The fixture registers the commands, then opens a library with four live books, one book
 * in the Trash, one comic and two smart collections; the expected counts and orders below all
 * follow from that seed. gtest builds a new fixture for each test, so a test may close the library
 * or add books without touching the next one. Answers are read in two ways: parsed, where the
 * written key order is lost, or as the raw text with its "ok:" or "err:" prefix, where order and
 * wording count. A few tests also call the edit functions on selections and conversions directly.
 */
#include <gtest/gtest.h>

#include "app/zerez/commands/ListCommands.h"
#include "app/zerez/commands/tests/Fakes.h"
#include "app/zerez/edit/Resolve.h"
#include "library/Insert.h"
#include "library/Names.h"

using namespace app::zerez::commands;
using namespace app::zerez::commands::testing;
using platform::Json;

namespace {

// Row ids as the inserts returned them. Tests compare against these and not against fixed numbers;
// they stay 0 until SetUp has run.
struct Ids {
    int64_t alpha = 0, beta = 0, gamma = 0, delta = 0, trashed = 0, comic = 0;
};

// Leaves all but the title at its default. "delta" goes in exactly like this, which makes it the
// book with no author, series, publisher or rating that several tests rely on.
library::BookMeta meta(std::string title)
{
    library::BookMeta m;
    m.title = std::move(title);
    return m;
}

int64_t add(library::LibraryHandle& h, const library::BookMeta& m, library::InsertBookOptions o = {})
{
    return library::test::ok(library::insert_book(h.writer, m, library::ProvenanceSource::file, {}, o));
}

// ASSERT_TRUE returns from this function alone, so the caller goes on after a failed statement,
// with the failure recorded together with its SQL.
void exec(library::LibraryHandle& h, const std::string& sql)
{
    auto r = h.writer.exec(sql);
    ASSERT_TRUE(r) << sql;
}

class ListCommands : public ::testing::Test {
protected:
    LibraryCommands lib;
    Ids ids;

    void SetUp() override
    {
        register_zerez_list_commands(lib.router);
        lib.open([this](library::LibraryHandle& h) {
            // Alpha and Beta share author, publisher, language, status and first series, but
            // differ in rating, favourite and tags. The batch editor test depends on exactly this
            // mix of equal and unequal values.
            auto a = meta("Alpha");
            // Given surname first, while the answers show "Leo Tolstoy".
            a.authors = { { "Tolstoy, Leo", library::PersonRole::author, std::nullopt } };
            // "sea" has to be the first tag stored, because the Seaside collection below filters
            // on tag id 1.
            a.tags = { "sea", "war" };
            a.languages = { "en" };
            a.publisher = "Pub";
            a.rating = 8;
            a.favourite = true;
            a.series = { { "Saga", 1.0 } };
            ids.alpha = add(h, a);
            auto b = meta("Beta");
            b.authors = a.authors;
            b.tags = { "sea" };
            b.languages = { "en" };
            b.publisher = "Pub";
            // Two series, the second without an index: the details must leave that key out, and
            // the shared values compare the first series alone.
            b.series = { { "Saga", 2.0 }, { "Other", std::nullopt } };
            // The same ISBN as Gamma's below; this pair is what the duplicates count finds.
            b.identifiers = { { "isbn", "9780000000001" } };
            ids.beta = add(h, b);
            auto g = meta("Gamma");
            // Written without a comma, yet sorted under "Zo". With a key that began with "Zed",
            // the position test for "zo" would answer 3 and not 2.
            g.authors = { { "Zed Zo", library::PersonRole::author, std::nullopt } };
            g.languages = { "fr" };
            g.identifiers = { { "isbn", "9780000000001" } };
            ids.gamma = add(h, g);
            // Lower case on purpose: by plain byte order it would come after Gamma, but the lists
            // must put it between Beta and Gamma.
            ids.delta = add(h, meta("delta"));
            library::InsertBookOptions t;
            // A trash time is all that puts Epsilon in the Trash. It then drops out of the
            // ordinary list but still counts in the total across spaces.
            t.trashed_at = "2024-05-01T00:00:00Z";
            ids.trashed = add(h, meta("Epsilon"), t);
            auto c = meta("Comic One");
            c.kind = library::BookKind::comic;
            ids.comic = add(h, c);
            exec(h,
                "INSERT INTO collections(uid, name, kind, query, created_at) "
                "VALUES ('c1', 'Seaside', 'smart', "
                "'{\"kind\":\"book\",\"trash\":false,\"filters\":[{\"kind\":"
                "\"tag\",\"value\":1}],\"sort\":\"title\",\"reverse\":false}',"
                " '2024-01-01T00:00:00Z')");
            // The stored query cannot be parsed. The facets must still answer, with this
            // collection present but empty.
            exec(h,
                "INSERT INTO collections(uid, name, kind, query, created_at) "
                "VALUES ('c2', 'Broken', 'smart', 'not json', "
                "'2024-01-01T00:00:00Z')");
        });
    }

    // Dispatches straight to the router and parses the written answer. A function that returns a
    // value cannot use ASSERT, so a refused command is recorded as a failure and a null Json comes
    // back; the checks that follow in the caller then run on null.
    Json ok(const std::string& command, Json args)
    {
        auto a = dispatch(lib.router, *lib.app, command, std::move(args));
        if (!a) {
            ADD_FAILURE() << command << ": " << platform::json_write(a.error().json());
            return Json();
        }
        return Json::parse(a->written());
    }
    // Returns the answer as text, errors included, so refusals can be compared word for word. The
    // label says which window is asking; with anything but "main" the commands tested here answer
    // "main window only".
    std::string text(const std::string& command, Json args, const std::string& label = "main")
    {
        return lib.call(command, std::move(args), label);
    }
    std::vector<int64_t> row_ids(const Json& rows)
    {
        std::vector<int64_t> out;
        for (const auto& r : rows)
            out.push_back(r["id"].get<int64_t>());
        return out;
    }
    Json window(Json query, int64_t offset, int64_t limit)
    {
        return ok("zerez_window", Json { { "query", std::move(query) }, { "offset", offset }, { "limit", limit } });
    }
};

TEST_F(ListCommands, WindowsIdsAndRowsAgree)
{
    // 1000 is the largest limit accepted; 1001 is refused in the next test. An empty query means
    // live books sorted by title, so neither Epsilon nor the comic is among the four.
    Json all = window(Json::object(), 0, 1000);
    EXPECT_EQ(all["count"], 4);
    EXPECT_EQ(row_ids(all["rows"]), (std::vector<int64_t> { ids.alpha, ids.beta, ids.delta, ids.gamma }));
    // From Alpha, Beta, delta, Gamma, offset 1 and limit 2 give Beta and delta. The window below
    // must cut the same slice, or ids and rows would drift apart.
    Json ids_answer = ok("zerez_ids", Json { { "query", Json::object() }, { "offset", 1 }, { "limit", 2 } });
    EXPECT_EQ(ids_answer, Json::array({ ids.beta, ids.delta }));
    Json page = window(Json::object(), 1, 2);
    // The count is that of the whole query, not of the page, which holds two rows here.
    EXPECT_EQ(page["count"], 4);
    EXPECT_EQ(page["offset"], 1);
    EXPECT_EQ(row_ids(page["rows"]), ids_answer.get<std::vector<int64_t>>());

    // The key order and optional keys of one row.
    const Json& alpha = all["rows"][0];
    EXPECT_EQ(alpha["authors"], Json::array({ "Leo Tolstoy" }));
    EXPECT_EQ(alpha["series"]["name"], "Saga");
    EXPECT_EQ(alpha["rating"], 8);
    EXPECT_EQ(alpha["kind"], "book");
    EXPECT_FALSE(alpha.contains("trashedAt"));
    // Checked as text because the parsed form does not show the order in which the keys were
    // written.
    EXPECT_TRUE(text("zerez_window", Json { { "query", Json::object() }, { "offset", 0 }, { "limit", 1 } })
                    .starts_with(R"(ok:{"count":4,"offset":0,"rows":[{"id":)"));

    // A limit of 0 is valid and still brings the count, and an offset past the end gives no rows
    // and no error.
    EXPECT_EQ(window(Json::object(), 0, 0)["rows"], Json::array());
    EXPECT_EQ(window(Json::object(), 0, 0)["count"], 4);
    EXPECT_EQ(window(Json::object(), 10, 5)["rows"], Json::array());
    EXPECT_EQ(row_ids(window(Json { { "kind", "comic" } }, 0, 10)["rows"]), (std::vector<int64_t> { ids.comic }));
    EXPECT_EQ(row_ids(window(Json { { "trash", true } }, 0, 10)["rows"]), (std::vector<int64_t> { ids.trashed }));

    // Rows by id: given order, repeats once, unknown ids left out, trashed books
    // included.
    Json rows = ok("zerez_rows_of", Json { { "ids", Json::array({ ids.gamma, ids.alpha, ids.gamma, 9999, ids.trashed }) } });
    EXPECT_EQ(row_ids(rows), (std::vector<int64_t> { ids.gamma, ids.alpha, ids.trashed }));
    EXPECT_TRUE(rows[2].contains("trashedAt"));
    // Alpha is second here because the repeated Gamma was dropped. Its row must equal the one from
    // the window, so both commands have to build rows alike.
    EXPECT_EQ(rows[1], all["rows"][0]);
}

TEST_F(ListCommands, ArgumentAndWindowChecks)
{
    // Two kinds of refusal appear below. Arguments of the wrong type or missing give a plain
    // string, while rules about values give an object with a code. The order matters too: a limit
    // of 10.5 from "reader-x" is answered with the type error, so arguments are read before the
    // window label is checked; with valid arguments the same label gets "main window only".
    struct Case {
        const char* command;
        Json args;
        const char* label;
        std::string answer;
    } cases[] = {
        { "zerez_window", Json { { "query", Json::object() }, { "offset", 0 }, { "limit", 1001 } }, "main",
            R"(err:{"code":"invalid_request","message":"window out of range"})" },
        { "zerez_window", Json { { "query", Json::object() }, { "offset", -1 }, { "limit", 1 } }, "main",
            R"(err:{"code":"invalid_request","message":"window out of range"})" },
        { "zerez_ids", Json { { "query", Json::object() }, { "offset", 0 }, { "limit", -1 } }, "main",
            R"(err:{"code":"invalid_request","message":"window out of range"})" },
        { "zerez_window", Json { { "query", Json::object() }, { "offset", 0 }, { "limit", 10.5 } }, "reader-x",
            R"(err:"invalid args `limit` for command `zerez_window`: invalid type: 10.5, expected i64")" },
        { "zerez_window", Json { { "query", Json::object() }, { "offset", 0 } }, "reader-x",
            R"(err:"invalid args `limit` for command `zerez_window`: command zerez_window missing required key limit")" },
        { "zerez_window", Json { { "query", Json::object() }, { "offset", 0 }, { "limit", 1 } }, "reader-x",
            R"(err:{"code":"invalid_request","message":"main window only"})" },
        { "zerez_window", Json { { "query", Json { { "search", std::string(501, 'a') } } }, { "offset", 0 }, { "limit", 1 } }, "main",
            R"(err:{"code":"invalid_request","message":"search too long"})" },
        { "zerez_position",
            Json { { "query", Json::object() },
                { "prefix",
                    "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3"
                    "\xa9\xc3\xa9\xc3\xa9" } },
            "main", R"(err:{"code":"invalid_request","message":"prefix too long"})" },
        { "zerez_position",
            Json { { "query", Json::object() },
                { "prefix",
                    "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3"
                    "\xa9\xc3\xa9" } },
            "main", "ok:3" },
        { "zerez_rows_of", Json { { "ids", Json::array() } }, "reader-x",
            R"(err:{"code":"invalid_request","message":"main window only"})" },
        { "zerez_rows_of", Json { { "ids", Json::array({ "1" }) } }, "main",
            R"(err:"invalid args `ids` for command `zerez_rows_of`: invalid type: \"1\", expected i64")" },
        { "zerez_selection_count",
            Json { { "selection", Json { { "query", Json::object() }, { "include", Json(std::vector<int64_t>(100001, 1)) } } } }, "main",
            R"(err:{"code":"invalid_request","message":"selection too large"})" },
        { "zerez_totals", Json { { "kind", "comics" } }, "main",
            "err:\"invalid args `kind` for command `zerez_totals`: unknown variant "
            "`comics`, expected `book` or `comic`\"" },
        { "zerez_details", Json { { "id", 9999 } }, "main", R"(err:{"code":"not_found","message":"library.book_not_found"})" },
    };
    // Limits are tried just past their edge: 501 characters of search, and 100001 entries in a
    // selection, which are counted as given since they are all the same id. Eight "é" (16 bytes)
    // pass as a prefix and nine (18 bytes) do not. The eight give 3, because "é" sorts among the
    // e's, after delta and before Gamma. The arguments are cut to 200 characters in the failure
    // message, or the large selection would flood it.
    for (auto& c : cases)
        EXPECT_EQ(text(c.command, c.args, c.label), c.answer) << c.command << " " << c.args.dump().substr(0, 200);

    // Most of these ids belong to no book, and that is no error. The limit is on the ids asked
    // for, not on the rows found: 1000 pass and 1001 are refused.
    Json thousand = Json::array();
    for (int i = 0; i < 1000; ++i)
        thousand.push_back(i + 1);
    EXPECT_TRUE(text("zerez_rows_of", Json { { "ids", thousand } }).starts_with("ok:"));
    thousand.push_back(1001);
    EXPECT_EQ(text("zerez_rows_of", Json { { "ids", thousand } }), R"(err:{"code":"invalid_request","message":"too many books"})");

    lib.close();
    EXPECT_EQ(app::zerez::edit::require_library_folder(*lib.app).error().detail, app::ipc::AppErrorCode::LibraryNotOpen);
    // An empty id list is answered even with no library open, while the window below needs one and
    // reports the conflict.
    EXPECT_EQ(text("zerez_rows_of", Json { { "ids", Json::array() } }), "ok:[]");
    EXPECT_EQ(text("zerez_window", Json { { "query", Json::object() }, { "offset", 0 }, { "limit", 1 } }),
        R"(err:{"code":"conflict","detail":"library_not_open","message":"no library is open"})");
}

TEST_F(ListCommands, PositionsCountBooksBeforeThePrefix)
{
    // The answer is how many books of the query sort before the first one at the prefix, in the
    // order the query asks for. That number can be used directly as a window offset.
    auto pos = [&](Json query, const std::string& prefix) {
        return text("zerez_position", Json { { "query", std::move(query) }, { "prefix", prefix } });
    };
    // Titles: Alpha, Beta, delta, Gamma; case does not matter at the primary
    // level.
    EXPECT_EQ(pos(Json::object(), "b"), "ok:1");
    EXPECT_EQ(pos(Json::object(), "D"), "ok:2");
    EXPECT_EQ(pos(Json::object(), "a"), "ok:0");
    // Past the last title the answer is the number of books, 4, and not null.
    EXPECT_EQ(pos(Json::object(), "zz"), "ok:4");
    EXPECT_EQ(pos(Json { { "reverse", true } }, "d"), "ok:1"); // Gamma before delta
    // Null means there is no position to give: either the prefix is empty, or the order, such as
    // by date added, has no text to compare it with.
    EXPECT_EQ(pos(Json::object(), ""), "ok:null");
    EXPECT_EQ(pos(Json { { "sort", "added" } }, "a"), "ok:null");
    // Authors: Leo Tolstoy (two books), Zed Zo, then delta without an author.
    EXPECT_EQ(pos(Json { { "sort", "author" } }, "zo"), "ok:2");
    EXPECT_EQ(pos(Json { { "sort", "author" }, { "reverse", true } }, "zo"),
        "ok:1"); // the book without an author first
    // Reversed, the order is delta (no author), Zed Zo, then the two by Tolstoy. So "zo" has one
    // book before it and "tol" has two.
    EXPECT_EQ(pos(Json { { "sort", "author" }, { "reverse", true } }, "tol"), "ok:2");
    // The Trash is counted by the same key, whatever its own order.
    EXPECT_EQ(pos(Json { { "sort", "author" }, { "trash", true } }, "a"), "ok:0");
    // Epsilon has no author. It sorts last in the normal order, leaving 0 books before "a", and
    // first in the reversed order, leaving 1.
    EXPECT_EQ(pos(Json { { "sort", "author" }, { "trash", true }, { "reverse", true } }, "a"), "ok:1");
    EXPECT_EQ(pos(Json { { "trash", true } }, "f"), "ok:1");
}

TEST_F(ListCommands, SelectionCountAndResolution)
{
    auto count = [&](Json selection) { return text("zerez_selection_count", Json { { "selection", std::move(selection) } }); };
    // With neither "all" nor "include" nothing is selected, even though the query itself matches
    // four books.
    EXPECT_EQ(count(Json { { "query", Json::object() } }), "ok:0");
    EXPECT_EQ(count(Json { { "query", Json::object() }, { "all", true } }), "ok:4");
    // Beta is taken off once although it is named twice, and Epsilon is not in the query's result,
    // so excluding it changes nothing: 4 - 1 = 3.
    EXPECT_EQ(count(Json { { "query", Json::object() }, { "all", true }, { "exclude", Json::array({ ids.beta, ids.beta, ids.trashed }) } }),
        "ok:3");
    // Included ids are also held against the query: Gamma counts once, Epsilon falls out as a book
    // in the Trash, Alpha stays, which makes 2.
    EXPECT_EQ(
        count(Json { { "query", Json::object() }, { "include", Json::array({ ids.gamma, ids.gamma, ids.trashed, ids.alpha }) } }), "ok:2");

    app::zerez::edit::BookSelection s;
    // The result does not follow the order given here: the repeat and the trashed book go, and
    // Alpha comes before Gamma.
    s.include = { ids.gamma, ids.trashed, ids.alpha, ids.gamma };
    auto resolved = app::zerez::edit::resolve_selection(*lib.app, s);
    ASSERT_TRUE(resolved);
    EXPECT_EQ(*resolved, (std::vector<int64_t> { ids.alpha, ids.gamma }));
    // The same selection now looks at the Trash, where Epsilon is the single book.
    s.query.trash = true;
    s.all = true;
    EXPECT_EQ(app::zerez::edit::resolve_selection(*lib.app, s).value(), (std::vector<int64_t> { ids.trashed }));
    EXPECT_EQ(app::zerez::edit::require_library_folder(*lib.app).value(), lib.folder);
    // The search limit of the commands also holds when a selection is resolved directly, without
    // going through the router.
    s.query.search = std::string(501, 'x');
    EXPECT_EQ(app::zerez::edit::resolve_selection(*lib.app, s).error().message, "search too long");
}

TEST_F(ListCommands, ConversionChecksKeepTheOrderAndEachBooksRefusal)
{
    {
        // The inner block lets go of the writer and of the open library before the plan is asked
        // for and before the library is closed below.
        auto open = app::lib_open::library_state(*lib.app).open_library();
        auto w = app::lib_open::hold_writer(*open);
        // Gives Beta an EPUB as a source to convert from. Just the table row is added here; no
        // file is written to disk.
        exec(open->handle, "INSERT INTO files(uid, book_id, format, path, path_key, stem_key, size, mtime_ms, sha256, added_at) VALUES ('f1', "
                + std::to_string(ids.beta) + ", 'epub', 'b/Beta.epub', 'b/beta.epub', 'b/beta', 1, 0, 'aa', '2024-01-01T00:00:00Z')");
    }
    // One book for each outcome: Beta can be converted, Epsilon is in the Trash, delta has no
    // file, and 999 does not exist.
    const std::vector<int64_t> asked { ids.beta, ids.trashed, ids.delta, 999 };
    auto planned = app::zerez::edit::plan_selected_conversions(*lib.app, asked, library::ConvertTarget::kepub);
    ASSERT_TRUE(planned);
    // An assertion that stops the test, because the checks below index the plan by position.
    ASSERT_EQ(planned->size(), asked.size());
    // A refused book keeps its place and its id, so the caller can match plan and request by
    // index. The refusal sits in the title, which holds either the title or an error.
    for (std::size_t i = 0; i < asked.size(); ++i)
        EXPECT_EQ((*planned)[i].book_id, asked[i]);
    EXPECT_EQ((*planned)[0].title.value(), "Beta");
    EXPECT_EQ((*planned)[1].title.error().message, "a book in the Trash");
    EXPECT_EQ(std::string(library::library_error_code((*planned)[2].title.error())), "library.convert_no_source");
    EXPECT_EQ(std::string(library::library_error_code((*planned)[3].title.error())), "library.book_not_found");

    lib.close();
    auto closed = app::zerez::edit::plan_selected_conversions(*lib.app, asked, library::ConvertTarget::kepub);
    // Without a library the call fails as a whole, instead of giving a refusal for each book.
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error().detail, app::ipc::AppErrorCode::LibraryNotOpen);
}

TEST_F(ListCommands, TotalsAndFacets)
{
    Json totals = ok("zerez_totals", Json::object());
    // This dump lists the keys alphabetically; the text check below fixes the order in which they
    // are really written. The total across spaces is 4 live books + 1 in the Trash + 1 comic = 6.
    EXPECT_EQ(totals.dump(),
        R"({"all":4,"comicsTotal":1,"favourites":1,"finished":0,"reading":0,"setAside":0,"totalAcrossSpaces":6,"trash":1,"unread":4,"zerezTotal":4})");
    EXPECT_EQ(text("zerez_totals", Json::object()),
        R"(ok:{"all":4,"trash":1,"unread":4,"reading":0,"finished":0,"setAside":0,"favourites":1,"zerezTotal":4,"totalAcrossSpaces":6,"comicsTotal":1})");
    // A null kind is the same as no kind, and both mean books. An unknown name such as "comics" is
    // refused instead.
    EXPECT_EQ(ok("zerez_totals", Json { { "kind", nullptr } }), totals);
    EXPECT_EQ(ok("zerez_totals", Json { { "kind", "comic" } })["all"], 1);

    Json f = ok("zerez_facets", Json::object());
    EXPECT_EQ(f["totals"], totals);
    // Counts the books involved, not the pairs: one shared ISBN gives 2.
    EXPECT_EQ(f["duplicates"], 2); // Beta and Gamma share an ISBN
    ASSERT_EQ(f["authors"].size(), 2u);
    EXPECT_EQ(f["authors"][0]["name"], "Leo Tolstoy");
    EXPECT_EQ(f["authors"][0]["count"], 2);
    EXPECT_EQ(f["tags"][0]["name"], "sea");
    EXPECT_EQ(f["tags"][0]["count"], 2);
    EXPECT_EQ(f["languages"], Json::parse(R"([{"value":"en","count":2},{"value":"fr","count":1}])"));
    // Only delta lacks an author, but both Gamma and delta lack a series.
    EXPECT_EQ(f["missing"]["author"], 1);
    EXPECT_EQ(f["missing"]["series"], 2);
    ASSERT_EQ(f["collections"].size(), 2u);
    // Broken comes first although it was inserted second, so the expected order is by name and not
    // by insertion.
    const Json& broken = f["collections"][0];
    EXPECT_EQ(broken["name"], "Broken");
    EXPECT_EQ(broken["smart"], true);
    EXPECT_EQ(broken["count"], 0);
    // The unreadable query is left out of the answer, and the count is 0 instead of an error that
    // would take all the facets down.
    EXPECT_FALSE(broken.contains("query"));
    EXPECT_TRUE(broken["cloth"].is_null());
    const Json& seaside = f["collections"][1];
    EXPECT_EQ(seaside["count"], 2); // tag 1 is "sea"
    EXPECT_EQ(seaside["query"]["kind"], "book");
    EXPECT_EQ(seaside["query"]["filters"][0]["kind"], "tag");

    // The not-duplicate mark takes the pair out.
    {
        auto& h = lib.handle();
        auto st = h.writer.prepare("INSERT INTO not_duplicates(book_a, book_b, "
                                   "created_at) VALUES (?1, ?2, '2024-01-01T00:00:00Z')");
        ASSERT_TRUE(st.ok());
        // The pair is stored with the smaller id as book_a, whichever book was inserted first.
        st->bind(1, std::min(ids.beta, ids.gamma)).bind(2, std::max(ids.beta, ids.gamma));
        ASSERT_TRUE(st->run().ok());
        // With its one pair marked, neither Beta nor Gamma counts any longer, so the number drops
        // from 2 to 0.
        EXPECT_EQ(ok("zerez_facets", Json::object())["duplicates"], 0);
    }
}

TEST_F(ListCommands, DetailsOfOneBook)
{
    Json d = ok("zerez_details", Json { { "id", ids.beta } });
    EXPECT_EQ(d["title"], "Beta");
    EXPECT_EQ(d["authors"], Json::parse(R"([{"name":"Leo Tolstoy","role":"author"}])"));
    // Both series come back in the order stored; the one without an index has no "index" key, not
    // a null one.
    EXPECT_EQ(d["series"], Json::parse(R"([{"name":"Saga","index":2.0},{"name":"Other"}])"));
    EXPECT_EQ(d["identifiers"], Json::parse(R"([{"kind":"isbn","value":"9780000000001"}])"));
    EXPECT_EQ(d["status"], "unread");
    // A book that was not started has no such keys at all. Its status still reads "unread".
    EXPECT_FALSE(d.contains("progress"));
    EXPECT_FALSE(d.contains("readOn"));
    EXPECT_EQ(d["annotationCount"], 0);
    EXPECT_EQ(d["kind"], "book");
    EXPECT_EQ(d["customCover"], false);
    EXPECT_TRUE(d["also"].is_array());
    EXPECT_EQ(ok("zerez_details", Json { { "id", ids.comic } })["kind"], "comic");
}

TEST_F(ListCommands, SharedValuesForTheBatchEditor)
{
    // For single values the answer tells three cases apart: a value when all the selected books
    // agree, an empty value when they agree on having none, and no key when they differ. Tags work
    // differently and come with a count for each.
    auto shared = [&](Json selection) { return ok("zerez_shared", Json { { "selection", std::move(selection) } }); };
    Json none = shared(Json { { "query", Json::object() } });
    // With nothing selected there is nothing to agree on, so the keys for shared values are
    // missing altogether.
    EXPECT_EQ(none.dump(), R"({"count":0,"first":[],"formats":[],"size":0,"tags":[]})");

    Json two = shared(Json { { "query", Json::object() }, { "include", Json::array({ ids.beta, ids.alpha }) } });
    EXPECT_EQ(two["count"], 2);
    EXPECT_EQ(two["authors"], Json::parse(R"([{"name":"Leo Tolstoy","role":"author"}])"));
    EXPECT_EQ(two["series"], "Saga"); // same first series, different second
    EXPECT_EQ(two["publisher"], "Pub");
    EXPECT_EQ(two["language"], "en");
    // Alpha is a favourite and Beta is not, so the key is left out. A false here would wrongly say
    // that neither is one.
    EXPECT_FALSE(two.contains("favourite"));
    EXPECT_FALSE(two.contains("rating")); // 8 and unrated
    EXPECT_EQ(two["status"], "unread");
    // Tags held by some of the books are listed too: "sea" is on both, "war" on Alpha alone.
    EXPECT_EQ(two["tags"], Json::parse(R"([{"value":"sea","count":2},{"value":"war","count":1}])"));
    // Beta was named first in the selection, but the sample follows the title order.
    EXPECT_EQ(row_ids(two["first"]), (std::vector<int64_t> { ids.alpha, ids.beta }));
    EXPECT_FALSE(two.contains("last"));

    Json unlike = shared(Json { { "query", Json::object() }, { "include", Json::array({ ids.gamma, ids.delta }) } });
    EXPECT_FALSE(unlike.contains("authors"));
    EXPECT_TRUE(unlike["rating"].is_null());
    // Neither book has a publisher. That counts as agreement, so the key is there with an empty
    // string.
    EXPECT_EQ(unlike["publisher"], "");
    EXPECT_FALSE(unlike.contains("series") && unlike["series"] != "");

    Json nobody = shared(Json { { "query", Json::object() }, { "include", Json::array({ ids.delta }) } });
    // The empty list says that the selected book has no author; for Gamma and delta above, which
    // differ, the key was missing.
    EXPECT_EQ(nobody["authors"], Json::array());

    Json everything = shared(Json { { "query", Json::object() }, { "all", true }, { "exclude", Json::array({ ids.trashed }) } });
    EXPECT_EQ(everything["count"], 4);
    EXPECT_EQ(everything["first"].size(), 4u);
    EXPECT_FALSE(everything.contains("last"));

    // Makes seven live books, more than the sample of first rows can hold.
    for (const char* t : { "Zeta", "Zeta 2", "Zeta 3" })
        add(lib.handle(), meta(t));
    Json seven = shared(Json { { "query", Json::object() }, { "all", true } });
    EXPECT_EQ(seven["count"], 7);
    // The sample stops at five: Alpha, Beta, delta, Gamma and Zeta. "last" appears now that books
    // are left over, and names the seventh, Zeta 3; Zeta 2 is seen just in the count.
    EXPECT_EQ(seven["first"].size(), 5u);
    EXPECT_EQ(seven["last"]["title"], "Zeta 3");
}

} // namespace
