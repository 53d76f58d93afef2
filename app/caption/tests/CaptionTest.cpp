/*
 * Checks the caption answer and the push path against a fake shell that writes down what it is
 * asked to send. Each recorded string begins with the route taken, so one comparison covers route,
 * window, event name and payload.
 */
#include "app/caption/Caption.h"

#include <gtest/gtest.h>

using namespace app;
using namespace app::ipc;

namespace {

// Stands in for the shell. `flags` starts empty, which is how the first test reaches the fallback
// answer; `sent` keeps deliveries in call order.
class FakeApp : public AppHandle {
public:
    StateRegistry registry;
    std::optional<WindowFlags> flags;
    std::vector<std::string> sent;
    StateRegistry& states() override { return registry; }
    platform::Result<void, std::string> emit_to(std::string_view l, std::string_view e, const platform::Json& p) override
    {
        // "all:" marks emit_to and "one:" marks emit_to_window, so a caption sent by the wrong one
        // of the two fails the comparison.
        sent.push_back("all:" + std::string(l) + ":" + std::string(e) + ":" + platform::json_write(p));
        return {};
    }
    platform::Result<void, std::string> emit_to_window(std::string_view l, std::string_view e, const platform::Json& p) override
    {
        sent.push_back("one:" + std::string(l) + ":" + std::string(e) + ":" + platform::json_write(p));
        return {};
    }
    void eval_script(std::string_view l, std::string s) override { sent.push_back("js:" + std::string(l) + ":" + s); }
    void run_on_main(std::function<void()> f) override { f(); }
    void exit(int) override { }
    std::vector<std::string> window_labels() override { return {}; }
    std::optional<WindowFlags> window_flags(std::string_view) override { return flags; }
    void show_main_window() override { }
    platform::Result<std::optional<std::string>, std::string> pick_folder(std::string_view) override { return std::optional<std::string> {}; }
    platform::Result<void, std::string> open_with_system(std::string_view) override { return {}; }
    platform::Result<void, std::string> reveal(std::string_view) override { return {}; }
};

} // namespace

TEST(Caption, AnswerFromTheShellsFlagsOrTheFallback)
{
    FakeApp app;
    Call c;
    c.command = "window_caption";
    c.label = "settings";
    c.app = &app;
    auto fallback = caption::window_caption(c);
    ASSERT_TRUE(fallback.ok());
    EXPECT_EQ(fallback.value().written(), R"({"active":true,"hover":null,"maximized":false,"pressed":null})");
    // The values are maximised, then active, both the reverse of the fallback, so an answer that
    // ignored the shell's flags would fail.
    app.flags = AppHandle::WindowFlags { true, false };
    EXPECT_EQ(caption::window_caption(c).value().written(), R"({"active":false,"hover":null,"maximized":true,"pressed":null})");
}

TEST(Caption, ChangesGoToTheOneWindowOrItsHook)
{
    FakeApp app;
    // The record's default state equals `same`, so the first push is already a repeat.
    caption::CaptionRecord main { "main" };
    events::CaptionState same { std::nullopt, std::nullopt, false, true };
    caption::push_caption_state(app, main, same);
    EXPECT_TRUE(app.sent.empty()); // unchanged state is never pushed
    events::CaptionState maxed { std::nullopt, std::nullopt, true, true };
    caption::push_caption_state(app, main, maxed);
    ASSERT_EQ(app.sent.size(), 1u);
    EXPECT_EQ(app.sent[0], R"(one:main:window-caption:{"active":true,"hover":null,"maximized":true,"pressed":null})");

    // Built as "reader-" and 32 hex digits so that the label counts as a reader window and takes
    // the hook route.
    const std::string reader = "reader-" + std::string(32, 'f');
    caption::CaptionRecord r { reader };
    // `maxed` was already sent to the main window, yet it goes out again here, because each record
    // compares only with its own last state.
    caption::push_caption_state(app, r, maxed);
    ASSERT_EQ(app.sent.size(), 2u);
    // The `?.` call does nothing in a page that has not defined the hook.
    EXPECT_EQ(app.sent[1], "js:" + reader + R"(:window.__zoCaption?.({"active":true,"hover":null,"maximized":true,"pressed":null}))");
}
