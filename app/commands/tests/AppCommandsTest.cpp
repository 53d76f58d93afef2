/*
 * Runs the application commands against a fake shell and compares the exact JSON they answer. The
 * first test covers the facts for three kinds of window; the second covers a missing data folder
 * and the main-window guard.
 */
#include "app/commands/AppCommands.h"

#include <gtest/gtest.h>

#include "app/lib/AppState.h"

using namespace app;
using namespace app::ipc;

namespace {

// Records the effects a command has on the shell, so that a test can also prove that nothing
// happened.
class FakeApp : public AppHandle {
public:
    StateRegistry registry;
    // The value -1 means exit was never called, as app_quit passes 0.
    int exit_code = -1;
    std::string revealed;
    StateRegistry& states() override { return registry; }
    platform::Result<void, std::string> emit_to(std::string_view, std::string_view, const platform::Json&) override { return {}; }
    void eval_script(std::string_view, std::string) override { }
    void run_on_main(std::function<void()> f) override { f(); }
    void exit(int code) override { exit_code = code; }
    std::vector<std::string> window_labels() override { return {}; }
    void show_main_window() override { }
    platform::Result<std::optional<std::string>, std::string> pick_folder(std::string_view) override { return std::optional<std::string> {}; }
    platform::Result<void, std::string> open_with_system(std::string_view) override { return {}; }
    platform::Result<void, std::string> reveal(std::string_view p) override
    {
        revealed = p;
        // This one path fails, to show the shell's error text passing through to the reply.
        if (p == "/missing")
            return platform::err(std::string("/missing: no such file or folder"));
        return {};
    }
};

Call call_from(FakeApp& app, std::string label)
{
    Call c;
    c.command = "x";
    c.label = std::move(label);
    c.app = &app;
    return c;
}

// Gives success and refusal alike as JSON text, so both can be checked with a plain string
// comparison.
std::string text_of(const Answer& a) { return a.ok() ? a.value().written() : platform::json_write(a.error().json()); }

} // namespace

TEST(AppCommands, AppInfoForEveryWindowInDeclaredOrder)
{
    FakeApp app;
    auto st = std::make_shared<lib::AppState>();
    st->data_dir_ready = true;
    st->data_dir_overridden = true;
    app.registry.manage(st);
    // One label for each kind of window; the reader label needs its 32 hex digits.
    for (std::string label : { "main", "settings", "reader-0123456789abcdef0123456789abcdef" }) {
        auto c = call_from(app, label);
        auto a = commands::get_app_info(c);
        ASSERT_TRUE(a.ok());
        // Compared as text because parsed JSON would not show the key order. The first 67
        // characters end just after the "features" key.
        EXPECT_EQ(a.value().written().substr(0, 67), R"({"version":"2.4.0","os":"linux","dataDirOverridden":true,"features")");
        const auto info = a.value().json();
        EXPECT_EQ(info["bookFormats"].size(), 28u);
        // Index 3 is the fourth format, "fb2.zip", whose inner dot must survive as part of one
        // entry.
        EXPECT_EQ(info["bookFormats"][3], "fb2.zip");
        EXPECT_EQ(info["features"]["calibreMigration"], true);
    }
}

TEST(AppCommands, FailuresAndGuards)
{
    FakeApp app;
    auto st = std::make_shared<lib::AppState>();
    // Only the path is set; data_dir_ready keeps its default, and the refusal expected below
    // depends on that being false.
    st->data_dir = "/missing";
    app.registry.manage(st);
    auto c = call_from(app, "main");
    EXPECT_EQ(text_of(commands::get_app_info(c)),
        R"({"code":"internal","detail":"data_dir_unavailable","message":"data folder could not be created"})");
    // Quitting still works without a data folder.
    EXPECT_EQ(text_of(commands::app_quit(c)), "null");
    EXPECT_EQ(app.exit_code, 0);
    EXPECT_EQ(text_of(commands::app_show_data_folder(c)), R"({"code":"internal","message":"/missing: no such file or folder"})");

    // A fresh fake is needed, since the first one already holds an exit code and a revealed path.
    FakeApp other;
    other.registry.manage(std::make_shared<lib::AppState>());
    auto s = call_from(other, "settings");
    EXPECT_EQ(text_of(commands::app_quit(s)), R"({"code":"invalid_request","message":"main window only"})");
    EXPECT_EQ(text_of(commands::app_show_data_folder(s)), R"({"code":"invalid_request","message":"main window only"})");
    // The untouched exit code and empty path show that the guard refused before either command
    // acted.
    EXPECT_EQ(other.exit_code, -1);
    EXPECT_TRUE(other.revealed.empty());
}
