/*
 * Drives the reorder command on six books and reads the resulting order back from the database.
 * The fixture gives the books evenly spaced positions, and each call in a test starts from the
 * order the previous one left. That makes the sequence of calls part of the expected results.
 */
#include <gtest/gtest.h>

#include "app/zerez/commands/tests/Fakes.h"

using namespace app::zerez::commands::testing;
using platform::Json;
namespace sql = library::sql;

namespace {

class Reorder : public ::testing::Test, public LibraryCommands {
protected:
    std::vector<int64_t> ids; // A..F, at 1024, 2048, ...

    void SetUp() override
    {
        open([this](library::LibraryHandle& h) {
            for (const char* t : { "A", "B", "C", "D", "E", "F" })
                ids.push_back(library::test::insert_book(h.writer, t));
            // Positions are set by hand so that the gaps are known: A is at 1024, B at 2048 and F
            // at 6144.
            for (std::size_t i = 0; i < ids.size(); ++i)
                (void)sql::execute(h.writer, "UPDATE books SET sort_pos = ?1 WHERE id = ?2", 1024.0 * (i + 1), ids[i]);
        });
    }
    // Books with equal positions fall back to id order, which keeps the result repeatable.
    std::vector<int64_t> order()
    {
        std::vector<int64_t> out;
        auto st = handle().writer.prepare("SELECT id FROM books ORDER BY sort_pos, id");
        while (st.value().step().value())
            out.push_back(st.value().i64(0));
        return out;
    }
    // One sum over all books, so a raised revision on a moved book or on a neighbour would show.
    int64_t revision_sum() { return sql::query_i64(handle().writer, "SELECT sum(revision) FROM books").value().value(); }
};

} // namespace

TEST_F(Reorder, MovedBooksStayTogetherAfterTheirAnchor)
{
    auto [a, b, c, d, e, f] = std::tuple(ids[0], ids[1], ids[2], ids[3], ids[4], ids[5]);
    const int64_t revisions = revision_sum();
    // E and F after A: one step each past A would land on B and C.
    EXPECT_EQ(call("zerez_reorder", { { "ids", { e, f } }, { "afterId", a } }), "ok:null");
    EXPECT_EQ(order(), (std::vector<int64_t> { a, e, f, b, c, d }));
    // Before D, with C one step below it.
    EXPECT_EQ(call("zerez_reorder", { { "ids", { a, b } }, { "beforeId", d } }), "ok:null");
    EXPECT_EQ(order(), (std::vector<int64_t> { e, f, c, a, b, d }));
    // Between neighbours, as given.
    EXPECT_EQ(call("zerez_reorder", { { "ids", { d, d, e } }, { "afterId", c }, { "beforeId", a } }), "ok:null");
    // D is listed twice and moves once. C and A are the neighbours at this point, and D and E go
    // between them in the order given.
    EXPECT_EQ(order(), (std::vector<int64_t> { f, c, d, e, a, b }));
    // A move is no edit and tells nobody.
    EXPECT_EQ(revision_sum(), revisions);
    EXPECT_TRUE(app->events().empty());
}

TEST_F(Reorder, Refusals)
{
    const auto before = order();
    const std::string bad = R"(err:{"code":"invalid_request","message":"invalid reorder selection"})";
    EXPECT_EQ(call("zerez_reorder", { { "ids", Json::array() }, { "afterId", ids[0] } }), bad);
    // The limit counts entries before repeats are dropped: 10001 copies of one id are refused and
    // 10000 are accepted. The accepted call moves B after D, the one move in this test.
    EXPECT_EQ(call("zerez_reorder", { { "ids", std::vector<int64_t>(10001, ids[1]) }, { "afterId", ids[0] } }), bad);
    EXPECT_EQ(call("zerez_reorder", { { "ids", std::vector<int64_t>(10000, ids[1]) }, { "afterId", ids[3] } }), "ok:null");
    EXPECT_EQ(call("zerez_reorder", { { "ids", { ids[1] } }, { "afterId", ids[0] } }, "settings"),
        R"(err:{"code":"invalid_request","message":"main window only"})");
    // Ids are whole numbers, before the window is looked at.
    for (Json args : { Json { { "ids", { 1.5 } } }, Json { { "ids", { ids[1] } }, { "afterId", 2.5 } }, Json { { "ids", { "3" } } } })
        EXPECT_EQ(call("zerez_reorder", args, "settings").rfind("err:\"invalid args `", 0), 0u) << args.dump();
    // No anchors, or anchors without positions: nothing moves.
    EXPECT_EQ(call("zerez_reorder", { { "ids", { ids[0] } }, { "afterId", nullptr } }), "ok:null");
    EXPECT_EQ(call("zerez_reorder", { { "ids", { ids[0] } }, { "afterId", 999 }, { "beforeId", 998 } }), "ok:null");
    auto now = order();
    // The starting order with B moved behind D: A, C, D, B, E, F.
    EXPECT_EQ(now, (std::vector<int64_t> { ids[0], ids[2], ids[3], ids[1], ids[4], ids[5] }));
    (void)before;

    close();
    // The same folder opened read-only; the order read below also shows that the earlier move was
    // stored.
    open({}, true);
    EXPECT_EQ(call("zerez_reorder", { { "ids", { ids[5] } }, { "afterId", ids[0] } }),
        R"(err:{"code":"read_only","detail":"library_read_only","message":"library.read_only"})");
    EXPECT_EQ(order(), now);
    close();
    EXPECT_EQ(call("zerez_reorder", { { "ids", { ids[5] } }, { "afterId", ids[0] } }),
        R"(err:{"code":"conflict","detail":"library_not_open","message":"no library is open"})");
}
