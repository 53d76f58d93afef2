// The conversion queue's commands: cancel and dismiss by id or all, the
// status window and target, the id argument, and the worker woken by cancel.

#include <gtest/gtest.h>

#include "app/convert/ConvertState.h"
#include "app/jobs/tests/FakeShell.h"
#include "app/jobs/tests/Waiter.h"

using namespace app;
using namespace app::jobs::testing;
using events::ConvertItemState;
using events::ConvertTarget;

namespace {

// A queue with items 1..n queued for `target`; the states given are applied
// in order and the rest wait. A converting item becomes the one in progress.
void fill(convert::ConvertState& q, std::size_t n, const std::vector<ConvertItemState>& states = {},
    ConvertTarget target = ConvertTarget::Epub)
{
    // Ids come from the queue's own counter, so a second call goes on where the first ended:
    // filling 1 item and then 2 gives ids 1, 2 and 3. Tests use this to add items later or with
    // another target.
    for (std::size_t i = 0; i < n; ++i) {
        const auto id = q.next_item++;
        const auto state = i < states.size() ? states[i] : ConvertItemState::Waiting;
        // The book id is the item id plus 100, so item 3 is book 103 with the title "Book 3". The
        // exact JSON texts below depend on this.
        q.items.push_back({ id, static_cast<std::int64_t>(100 + id), "Book " + std::to_string(id), target, state, 0 });
        ++q.total;
        // An item enters the waiting list, becomes the current one or counts as settled, which
        // keeps total equal to waiting plus converting plus settled. Failed and cancelled items
        // count as settled too. The converted and partial counts are not touched, so a test that
        // needs them sets them itself.
        if (state == ConvertItemState::Waiting)
            q.waiting.push_back({ id, static_cast<std::int64_t>(100 + id), target });
        else if (state == ConvertItemState::Converting)
            q.current = convert::ConvertInProgress { id, target, jobs::make_stop_flag() };
        else
            ++q.settled;
    }
}

std::vector<ConvertItemState> item_states(const convert::ConvertState& q)
{
    std::vector<ConvertItemState> out;
    for (const auto& i : q.items)
        out.push_back(i.state);
    return out;
}

// Keeps the queue's order, so a comparison also proves that the items left behind were not
// reordered.
std::vector<std::uint64_t> waiting_ids(const convert::ConvertState& q)
{
    std::vector<std::uint64_t> out;
    for (const auto& e : q.waiting)
        out.push_back(e.item);
    return out;
}

// Takes JSON rather than a number so that tests can also pass null, a string, a fraction or an
// array as the id.
platform::Json args_with_id(platform::Json id) { return platform::Json { { "id", std::move(id) } }; }

// Each command sends one `conversion` event with the snapshot it left.
void expect_one_snapshot_event(FakeShell& app)
{
    auto& q = app.state<convert::ConvertState>();
    // The expected payload is built from the queue as it stands after the command. Writing and
    // parsing it again gives a JSON value that can be compared with the recorded one.
    auto snapshot = platform::Json::parse(platform::json_write(convert::write_convert_status(convert::convert_status_snapshot(q))));
    // The comparison is exact: one event per window, main before settings, and nothing else sent
    // since the shell was made.
    std::vector<FakeShell::Emit> expected = { { "main", "conversion", snapshot }, { "settings", "conversion", snapshot } };
    EXPECT_EQ(app.emits, expected);
    EXPECT_FALSE(q.event_pending);
    EXPECT_TRUE(q.last_event);
}

} // namespace

// Cancelling a waiting item settles it at once, while cancelling the converting one only raises
// its stop flag and leaves it converting and unsettled. For "everything", items 3 and 4 are
// settled on top of item 1, giving 3, and item 2 is just told to stop.
TEST(ConversionCancel, ByIdAndForAll)
{
    using S = ConvertItemState;
    struct Case {
        const char* name;
        std::optional<std::uint64_t> id;
        std::vector<S> after;
        std::vector<std::uint64_t> waiting;
        std::uint32_t settled;
        bool stop_raised;
    };
    // Item 1 is done, 2 converts, 3 and 4 wait.
    const Case cases[] = {
        { "a waiting item", 3, { S::Done, S::Converting, S::Cancelled, S::Waiting }, { 4 }, 2, false },
        { "the converting item", 2, { S::Done, S::Converting, S::Waiting, S::Waiting }, { 3, 4 }, 1, true },
        { "an unknown id", 99, { S::Done, S::Converting, S::Waiting, S::Waiting }, { 3, 4 }, 1, false },
        { "a settled item", 1, { S::Done, S::Converting, S::Waiting, S::Waiting }, { 3, 4 }, 1, false },
        { "everything", std::nullopt, { S::Done, S::Converting, S::Cancelled, S::Cancelled }, {}, 3, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeShell app;
        auto& q = app.state<convert::ConvertState>();
        fill(q, 4, { S::Done, S::Converting });
        // Set beforehand so that the snapshot check can prove the command clears it, even when the
        // id matches nothing.
        q.event_pending = true;
        auto args = c.id ? args_with_id(*c.id) : platform::Json::object();
        EXPECT_EQ(app.call("conversion_cancel", "main", args), "null");
        EXPECT_EQ(item_states(q), c.after);
        EXPECT_EQ(waiting_ids(q), c.waiting);
        EXPECT_EQ(q.settled, c.settled);
        EXPECT_EQ(q.total, 4u);
        // The current item must still be there after the cancel, since its flag is read here. An
        // unknown or settled id has to leave that flag down.
        EXPECT_EQ(q.current->stop->load(), c.stop_raised);
        expect_one_snapshot_event(app);
    }
}

// An explicit null id acts like a missing one: both waiting items are cancelled, so settled goes
// from 0 to 2.
TEST(ConversionCancel, NullIdMeansAll)
{
    FakeShell app;
    auto& q = app.state<convert::ConvertState>();
    fill(q, 2);
    EXPECT_EQ(app.call("conversion_cancel", "main", args_with_id(nullptr)), "null");
    EXPECT_TRUE(q.waiting.empty());
    EXPECT_EQ(q.settled, 2u);
    // With nothing waiting and nothing in progress the queue is not running. No end time was set,
    // so the text has no endedAt member.
    EXPECT_EQ(app.call("conversion_status"),
        R"({"items":[{"id":1,"book":101,"title":"Book 1","target":"epub","state":"cancelled","unconverted":0},)"
        R"({"id":2,"book":102,"title":"Book 2","target":"epub","state":"cancelled","unconverted":0}],)"
        R"("total":2,"settled":2,"converted":0,"partial":0,"target":"epub","running":false,"failed":[]})");
}

// The worker of the item in progress waits for the slot and sees its stop
// flag at once.
TEST(ConversionCancel, WakesTheWorkerWaitingForTheSlot)
{
    FakeShell app;
    auto& q = app.state<convert::ConvertState>();
    // Only one state is given for two items, so item 1 converts and item 2 waits. Item 2 must
    // still be waiting after the cancel.
    fill(q, 2, { ConvertItemState::Converting });
    // The waiter gets the stop flag of the item in progress, the very flag that cancelling id 1
    // raises.
    SlotWaiter waiter(q.current->stop);
    ASSERT_TRUE(waiter.held);
    EXPECT_EQ(app.call("conversion_cancel", "main", args_with_id(1)), "null");
    EXPECT_TRUE(waiter.gave_up());
    EXPECT_EQ(waiting_ids(q), std::vector<std::uint64_t> { 2 });
}

// Dismissing by id removes one failure and keeps the rest of the queue. Dismissing all clears the
// failures, and also the items, counts and end time, but only when no item is left to convert.
TEST(ConversionDismiss, ByIdAndForAll)
{
    struct Case {
        const char* name;
        std::optional<std::uint64_t> id;
        bool busy;
        std::vector<std::uint64_t> failed_left;
        bool items_kept;
    };
    const Case cases[] = {
        { "one failure", 2, false, { 3 }, true },
        { "an id not in the failed list", 7, false, { 2, 3 }, true },
        { "all while items wait", std::nullopt, true, {}, true },
        { "all once idle", std::nullopt, false, {}, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeShell app;
        auto& q = app.state<convert::ConvertState>();
        // All three items are settled, so the queue is idle unless the busy case adds a fourth one
        // that waits.
        fill(q, 3, { ConvertItemState::Done, ConvertItemState::Failed, ConvertItemState::Failed });
        q.converted = 1;
        q.partial = 1;
        q.endedAt = "2024-05-01T10:00:00.000Z";
        // The failure entries carry the ids of items 2 and 3, because dismissing by id is checked
        // against this list. Id 7 is in neither list and must change nothing.
        q.failed = { { 2, 102, "Book 2", ConvertTarget::Epub, "convert.failed" },
            { 3, 103, "Book 3", ConvertTarget::Epub, "convert.protected" } };
        if (c.busy)
            fill(q, 1);
        auto args = c.id ? args_with_id(*c.id) : platform::Json::object();
        EXPECT_EQ(app.call("conversion_dismiss", "main", args), "null");
        std::vector<std::uint64_t> left;
        for (const auto& f : q.failed)
            left.push_back(f.id);
        EXPECT_EQ(left, c.failed_left);
        EXPECT_EQ(q.items.empty(), !c.items_kept);
        EXPECT_EQ(q.endedAt.has_value(), c.items_kept);
        // True only if all four counts are zero. The idle case therefore proves that each was
        // reset, and the other cases that they were not all wiped.
        EXPECT_EQ(q.total == 0 && q.settled == 0 && q.converted == 0 && q.partial == 0, !c.items_kept);
        expect_one_snapshot_event(app);
    }
}

// A negative number, a fraction, a numeric string and an array are each refused by both commands,
// with nothing sent and the item still waiting.
TEST(ConversionArgs, OnlyANonNegativeIntegerIsAnId)
{
    for (auto bad : { platform::Json(-1), platform::Json(1.5), platform::Json("3"), platform::Json::array() }) {
        for (const char* command : { "conversion_cancel", "conversion_dismiss" }) {
            // The argument is read before the window is checked.
            for (const char* label : { "main", "settings" }) {
                FakeShell app;
                fill(app.state<convert::ConvertState>(), 1);
                auto answer = app.call(command, label, args_with_id(bad));
                // Searching backwards from position 0 matches only at the start, so this is a
                // prefix test and the wording after the command name is left open. The leading
                // quote shows that the error is a plain JSON string, not an object with a code.
                EXPECT_EQ(answer.rfind(std::string("\"invalid args `id` for command `") + command + "`", 0), 0u)
                    << command << " " << bad.dump() << ": " << answer;
                EXPECT_TRUE(app.emits.empty());
                EXPECT_EQ(app.state<convert::ConvertState>().waiting.size(), 1u);
            }
        }
    }
}

// The first case has its first unsettled item at index 120 and the window opens five earlier, at
// index 115, which is id 116. With only 3 settled the start stays at the first item, and of the
// 101 items the last is left out.
TEST(ConversionStatus, WindowOfAtMostAHundredItems)
{
    struct Case {
        std::size_t n;
        std::size_t settled_before; // items settled before the first unsettled one
        std::uint64_t first_id;
        std::size_t shown;
    };
    const Case cases[] = {
        { 250, 120, 116, 100 }, // items 115..214 counted from 0
        { 250, 250, 151, 100 }, // all settled: the last 100
        { 60, 10, 1, 60 },
        { 101, 3, 1, 100 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.n);
        FakeShell app;
        auto& q = app.state<convert::ConvertState>();
        fill(q, c.n, std::vector<ConvertItemState>(c.settled_before, ConvertItemState::Done));
        auto reply = platform::Json::parse(app.call("conversion_status"));
        // Has to hold before the first item is read below, hence an assertion that ends the test.
        ASSERT_EQ(reply["items"].size(), c.shown);
        EXPECT_EQ(reply["items"][0]["id"], c.first_id);
        // The total counts the whole queue, not just the items in the window.
        EXPECT_EQ(reply["total"], c.n);
        EXPECT_EQ(reply["running"], c.settled_before < c.n);
        EXPECT_TRUE(app.emits.empty());
    }
}

// The reported target is the one shared by the unsettled items. The cancelled Kepub item does not
// count, so two waiting Epub items still give "epub".
TEST(ConversionStatus, SharedTargetAndRunning)
{
    using S = ConvertItemState;
    FakeShell app;
    auto& q = app.state<convert::ConvertState>();
    fill(q, 1, { S::Cancelled }, ConvertTarget::Kepub);
    fill(q, 2, {}, ConvertTarget::Epub);
    EXPECT_EQ(app.call("conversion_status"),
        R"({"items":[{"id":1,"book":101,"title":"Book 1","target":"kepub","state":"cancelled","unconverted":0},)"
        R"({"id":2,"book":102,"title":"Book 2","target":"epub","state":"waiting","unconverted":0},)"
        R"({"id":3,"book":103,"title":"Book 3","target":"epub","state":"waiting","unconverted":0}],)"
        R"("total":3,"settled":1,"converted":0,"partial":0,"target":"epub","running":true,"failed":[]})");

    // A waiting item with another target breaks the agreement, and the target member disappears
    // from the answer.
    fill(q, 1, {}, ConvertTarget::Azw3);
    q.endedAt = "2024-05-01T10:00:00.000Z";
    q.failed = { { 1, 101, "Book 1", ConvertTarget::Kepub, "convert.failed" } };
    auto reply = app.call("conversion_status");
    EXPECT_EQ(reply.find("\"target\":\"epub\",\"running\""), std::string::npos);
    // The partial count, end time and running flag are matched as direct neighbours, so no target
    // member can stand between them.
    EXPECT_NE(reply.find(R"("partial":0,"endedAt":"2024-05-01T10:00:00.000Z","running":true,)"
                         R"("failed":[{"id":1,"book":101,"title":"Book 1","target":"kepub","code":"convert.failed"}]})"),
        std::string::npos)
        << reply;

    // Only the conversion in progress still counts as running.
    q.waiting.clear();
    // Items 2 to 4 still carry the waiting state in the item list. The running flag must follow
    // the waiting list and the current item instead, and so turns false once both are empty.
    q.current = convert::ConvertInProgress { 4, ConvertTarget::Azw3, jobs::make_stop_flag() };
    EXPECT_EQ(platform::Json::parse(app.call("conversion_status"))["running"], true);
    q.current.reset();
    EXPECT_EQ(platform::Json::parse(app.call("conversion_status"))["running"], false);
}
