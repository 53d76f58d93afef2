/*
 * Drives a Router through dispatch_command with hand-built calls and compares the answers as text.
 * Each call carries a responder that appends to a Captured record, written as "ok:" or "err:" plus
 * JSON, so one string comparison covers both the outcome and its payload. Bodies are installed
 * with set_body; some answer before dispatch returns and others from a task of their own, and for
 * those a test waits on the record before it compares.
 */
#include "app/ipc/Router.h"

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>

#include <gtest/gtest.h>

using namespace app::ipc;

namespace {

// Collects answers from whichever thread gives them. The mutex guards the list, and the record
// must outlive the calls made with it, because their responders keep a pointer to it.
struct Captured {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> answers;

    // The returned function captures only this, so several calls can share one record and their
    // answers line up in order of arrival, not of dispatch.
    Responder responder()
    {
        return [this](Answer a) {
            std::lock_guard lock(m);
            answers.push_back(a.ok() ? "ok:" + platform::json_write(a.value()) : "err:" + platform::json_write(a.error().json()));
            cv.notify_all();
        };
    }
    // Returns a copy taken under the lock once n answers are in. After ten seconds it returns what
    // has arrived, so the list can be shorter than n.
    std::vector<std::string> wait(std::size_t n)
    {
        std::unique_lock lock(m);
        // The predicate is tested before sleeping too, so an answer that came before this call is
        // not missed.
        cv.wait_for(lock, std::chrono::seconds(10), [&] { return answers.size() >= n; });
        return answers;
    }
};

IpcCall make(std::string name, std::string label, platform::Json args, Captured& c)
{
    IpcCall call;
    call.call.command = std::move(name);
    call.call.label = std::move(label);
    call.call.arguments = std::move(args);
    call.respond = c.responder();
    return call;
}

// Both arguments are decoded before the window guard, and ZB_TRY returns the first error at once.
// So a call with a bad argument from the wrong window answers with the argument error.
Answer readers_list_set(Call& c)
{
    auto key = ZB_TRY(c.arg<std::string>("key"));
    auto listed = ZB_TRY(c.arg<bool>("listed"));
    ZB_TRY(c.guard(WindowKind::Main));
    (void)key;
    (void)listed;
    return platform::Json(nullptr);
}

} // namespace

TEST(Router, ArgumentsAreDecodedBeforeTheWindowGuard)
{
    Router router;
    router.set_body("readers_list_set", readers_list_set);
    struct Case {
        const char* label;
        platform::Json args;
        std::string answer;
    };
    // The third case is wrong twice, with no key and the wrong window, and its answer names the
    // key, which proves the order. In the fourth the arguments are an array, which has no named
    // members, so it reads as a missing key as well.
    const Case cases[] = {
        { "main", { { "key", "k" }, { "listed", true } }, "ok:null" },
        { "settings", { { "key", "k" }, { "listed", true } },
            R"(err:{"code":"invalid_request","message":"main window only"})" },
        { "settings", { { "listed", true } }, R"(err:"command readers_list_set missing required key key")" },
        { "main", platform::Json::array(), R"(err:"command readers_list_set missing required key key")" },
        { "main", { { "key", "k" }, { "listed", "yes" } },
            "err:\"invalid args `listed` for command `readers_list_set`: [json.exception.type_error.302] type must be boolean, but is string\"" },
    };
    for (const auto& c : cases) {
        // A fresh record for each case keeps answers[0] tied to the call just made.
        Captured cap;
        EXPECT_TRUE(router.dispatch_command(make("readers_list_set", c.label, c.args, cap)));
        // Synchronous: answered before dispatch returns.
        ASSERT_EQ(cap.answers.size(), 1u);
        EXPECT_EQ(cap.answers[0], c.answer);
    }
}

TEST(Router, BytesPayloadWhereAValueIsNeeded)
{
    Router router;
    router.set_body("readers_list_set", readers_list_set);
    Captured cap;
    IpcCall call = make("readers_list_set", "main", nullptr, cap);
    // make() takes only JSON arguments, so the bytes payload replaces them afterwards. The body
    // then fails at key, the first argument it reads.
    call.call.arguments = Bytes { "\x89PNG" };
    router.dispatch_command(std::move(call));
    EXPECT_EQ(cap.answers.at(0),
        "err:\"command readers_list_set expected a value for key key but the IPC call used a bytes payload\"");
}

TEST(Router, UnknownNamesAreReleasedUnanswered)
{
    Router router;
    // Each of these differs from a command name in some way: empty, a trailing space, a capital
    // letter or no match at all. Names are therefore matched exactly, without trimming or case
    // folding.
    for (const char* name : { "", "app_quit ", "App_quit", "nonsense_command" }) {
        Captured cap;
        // False tells the caller that the router did not take the call, and the responder is left
        // unused.
        EXPECT_FALSE(router.dispatch_command(make(name, "main", platform::Json::object(), cap)));
        EXPECT_TRUE(cap.answers.empty());
    }
}

TEST(Router, AsyncCommandsAnswerFromTheirTaskInAnyOrder)
{
    Router router;
    std::promise<void> release;
    // The shared form lets the body hold its own copy of the future, which keeps the lambda
    // copyable.
    auto gate = release.get_future().share();
    router.set_body("app_show_data_folder", [gate](Call& c) -> Answer {
        gate.wait();
        return platform::Json("slow");
    });
    router.set_body("get_app_info", [](Call&) -> Answer { return platform::Json("fast"); });
    Captured cap;
    // If this body ran on the dispatching thread, the call would never return, since the gate
    // opens only further down.
    EXPECT_TRUE(router.dispatch_command(make("app_show_data_folder", "main", platform::Json::object(), cap)));
    EXPECT_TRUE(router.dispatch_command(make("get_app_info", "main", platform::Json::object(), cap)));
    // The slow body is still held at the gate, so the first answer can only be the fast one
    // although it was dispatched second.
    auto first = cap.wait(1);
    EXPECT_EQ(first.at(0), "ok:\"fast\"");
    release.set_value();
    auto both = cap.wait(2);
    EXPECT_EQ(both.at(1), "ok:\"slow\"");
}

TEST(Router, ThrowingBodyAnswersInternalOnce)
{
    Router router;
    router.set_body("get_app_info", [](Call&) -> Answer { throw std::runtime_error("boom"); });
    // An int carries no message text, so this body must get the fixed wording, while the
    // runtime_error above passes on its own "boom".
    router.set_body("window_caption", [](Call&) -> Answer { throw 42; });
    Captured cap;
    router.dispatch_command(make("get_app_info", "main", platform::Json::object(), cap));
    router.dispatch_command(make("window_caption", "main", platform::Json::object(), cap));
    auto got = cap.wait(2);
    // Gives a surplus second answer from either body time to arrive before the count is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(cap.answers.size(), 2u);
    EXPECT_NE(std::find(got.begin(), got.end(), R"(err:{"code":"internal","message":"boom"})"), got.end());
    EXPECT_NE(std::find(got.begin(), got.end(), R"(err:{"code":"internal","message":"the command failed"})"), got.end());
}

TEST(Router, CommandsWithoutABodyGuardThenSaySo)
{
    Router router;
    Captured cap;
    router.dispatch_command(make("tidy_ask", "settings", platform::Json::object(), cap));
    router.dispatch_command(make("tidy_ask", "main", platform::Json::object(), cap));
    auto got = cap.wait(2);
    // The two answers may arrive in either order. Sorting puts "internal" before
    // "invalid_request", because they first differ at t and v.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got[0], R"(err:{"code":"internal","message":"tidy_ask is not available yet"})");
    EXPECT_EQ(got[1], R"(err:{"code":"invalid_request","message":"main window only"})");
}

TEST(Router, ReaderLabels)
{
    // A label is the lower-case prefix "reader-" plus exactly 32 lower-case hexadecimal digits.
    // Lengths 31 and 33, capital A digits and a capital R in the prefix are each refused.
    const std::string id(32, 'a');
    EXPECT_TRUE(is_reader_window_label("reader-" + id));
    EXPECT_TRUE(is_reader_window_label("reader-0123456789abcdef0123456789abcdef"));
    EXPECT_FALSE(is_reader_window_label("reader-" + std::string(32, 'A')));
    EXPECT_FALSE(is_reader_window_label("reader-" + std::string(31, 'a')));
    EXPECT_FALSE(is_reader_window_label("reader-" + std::string(33, 'a')));
    EXPECT_FALSE(is_reader_window_label("reader-"));
    EXPECT_FALSE(is_reader_window_label("Reader-" + id));
}
