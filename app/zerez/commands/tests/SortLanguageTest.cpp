/*
 * Exercises the zerez_set_sort_language command from the call down to the order of the stored
 * title keys. The fixture swaps the library hooks for counters, and its readers look at two
 * separate places: the settings table of the open library and the language held in the app's
 * library state. The tests rely on these two being able to differ, as after an unusable tag or
 * with a read-only library. Device refreshes are awaited by polling, while the other effects are
 * checked right after the call.
 */
#include <gtest/gtest.h>

#include "app/zerez/commands/SortLanguage.h"
#include "app/zerez/commands/tests/Fakes.h"

using namespace app::zerez::commands;
using namespace app::zerez::commands::testing;
using platform::Json;
namespace sql = library::sql;

namespace {

class SortLanguage : public ::testing::Test, public LibraryCommands {
protected:
    int cover_clears = 0;
    int device_refreshes = 0;
    std::mutex refresh_mutex;

    void SetUp() override
    {
        auto hooks = std::make_shared<app::lib_open::LibraryHooks>();
        hooks->cover_cache_clear = [this] { ++cover_clears; };
        // The test polls this counter while a refresh may still be on its way, so both sides take
        // refresh_mutex.
        hooks->refresh_devices = [this] {
            std::lock_guard g(refresh_mutex);
            ++device_refreshes;
        };
        app->states().manage(hooks);
    }
    void fill(library::LibraryHandle& h)
    {
        // Inserted in an order that matches neither expected sorting, so ids alone cannot give a
        // right result. The bytes C3 84 are the letter Ä in UTF-8.
        for (const char* t : { "Zebra", "\xC3\x84pfel", "Apfel" })
            library::test::insert_book(h.writer, t);
    }
    std::vector<std::string> titles()
    {
        std::vector<std::string> out;
        // Ordering by the stored title_key shows whether the keys were rebuilt; id settles equal
        // keys.
        auto st = handle().writer.prepare("SELECT title FROM books ORDER BY title_key, id");
        while (st.value().step().value())
            out.push_back(st.value().text(0));
        return out;
    }
    std::string stored_language()
    {
        return sql::query_text(handle().writer, "SELECT value FROM settings WHERE key = 'sort_language'").value().value_or("");
    }
    std::string remembered()
    {
        auto& s = app::lib_open::library_state(*app);
        std::lock_guard g(s.sort_language_mutex);
        return s.sort_language;
    }
    std::uint64_t generation() { return app::lib_open::library_state(*app).generation.load(); }
};

} // namespace

TEST_F(SortLanguage, SwitchRebuildsKeysAndTellsTheWindows)
{
    open([this](library::LibraryHandle& h) { fill(h); });
    const std::vector<std::string> english { "Apfel", "\xC3\x84pfel", "Zebra" };
    EXPECT_EQ(titles(), english);
    // Taken before the call so that the checks below compare steps and not absolute values.
    const auto gen = generation();
    const int clears = cover_clears;

    EXPECT_EQ(call("zerez_set_sort_language", { { "language", "sv_SE" } }), "ok:true");
    EXPECT_EQ(titles(), (std::vector<std::string> { "Apfel", "Zebra", "\xC3\x84pfel" }));
    EXPECT_EQ(stored_language(), "sv-SE");
    auto invalidated = app->events("library-invalidated");
    ASSERT_EQ(invalidated.size(), 1u);
    EXPECT_EQ(invalidated[0].payload, Json({ { "generation", gen + 1 } }));
    EXPECT_EQ(cover_clears, clears + 1);

    // The same language again changes nothing and says nothing.
    app->forget_events();
    // The hyphen form equals what the first call stored for sv_SE, so the two spellings count as
    // one language.
    EXPECT_EQ(call("zerez_set_sort_language", { { "language", "sv-SE" } }), "ok:false");
    EXPECT_TRUE(app->events("library-invalidated").empty());

    // Not a language tag: the keys sort as English, the text is kept as given.
    EXPECT_EQ(call("zerez_set_sort_language", { { "language", "12-34" } }), "ok:true");
    EXPECT_EQ(titles(), english);
    EXPECT_EQ(stored_language(), "en");
    EXPECT_EQ(remembered(), "12-34");
    // Two calls above answered ok:true, so two refreshes are due. The loop waits about one second
    // at most, 200 rounds of 5 ms, and releases the lock before each sleep so that the hook can
    // count.
    for (int i = 0; i < 200; ++i) {
        {
            std::lock_guard g(refresh_mutex);
            if (device_refreshes == 2)
                break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::lock_guard g(refresh_mutex);
    EXPECT_EQ(device_refreshes, 2);
}

TEST_F(SortLanguage, TextLimits)
{
    open();
    const std::string refused = R"(err:{"code":"invalid_request","message":"language tag expected"})";
    EXPECT_EQ(call("zerez_set_sort_language", { { "language", "de" } }), "ok:false"); // sorts as English does
    EXPECT_EQ(call("zerez_set_sort_language", { { "language", "" } }), refused);
    // One byte over the longest accepted text; 35 bytes pass further down.
    EXPECT_EQ(call("zerez_set_sort_language", { { "language", std::string(36, 'a') } }), refused);
    std::string wide;
    for (int i = 0; i < 12; ++i)
        wide += "\xE3\x81\x82"; // 36 bytes in 12 characters
    EXPECT_EQ(call("zerez_set_sort_language", { { "language", wide } }), refused);
    // The three refusals in between left the value of the first call in place.
    EXPECT_EQ(remembered(), "de");
    // Only the prefix is compared, because true and false both show that the length was accepted.
    EXPECT_EQ(call("zerez_set_sort_language", { { "language", std::string(35, 'a') } }).rfind("ok:", 0), 0u);
    EXPECT_EQ(call("zerez_set_sort_language", { { "language", "de" } }, "settings"),
        R"(err:{"code":"invalid_request","message":"main window only"})");
    EXPECT_NE(call("zerez_set_sort_language", Json::object()).find("missing required key language"), std::string::npos);
}

TEST_F(SortLanguage, RememberedForLibrariesOpenedLater)
{
    // With no library open there are no keys to change, so the answer is false, yet the language
    // is remembered.
    EXPECT_EQ(call("zerez_set_sort_language", { { "language", "sv" } }), "ok:false");
    EXPECT_EQ(remembered(), "sv");
    EXPECT_TRUE(app->events("library-invalidated").empty());

    open([this](library::LibraryHandle& h) { fill(h); }, true);
    EXPECT_EQ(call("zerez_set_sort_language", { { "language", "sv" } }), "ok:false");
    EXPECT_EQ(stored_language(), "en"); // a read-only library keeps its keys
    close();

    // What the program does when a writable library opens.
    auto& s = app::lib_open::library_state(*app);
    library::LibraryHandle h = library::open_library_db(folder, "test", library::OpenMode::normal, std::nullopt).value();
    apply_sort_language(s, h);
    EXPECT_EQ(sql::query_text(h.writer, "SELECT value FROM settings WHERE key = 'sort_language'").value(), "sv");
}
