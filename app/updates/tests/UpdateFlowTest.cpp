/*
 * Runs the update feature from start-up to a kept download against a local feed. A typical case
 * builds a fresh UpdateEnv, sets up or spoils one thing, calls prepare() and then
 * check_for_update(), and compares the returned status with the stored state, the events sent and
 * the requests the feed counted. The hit counts show that a path stopped before the network, which
 * a status alone cannot. Files in the data folder have to be written before prepare() reads them.
 * The last tests cover the commands and the JSON text of a status.
 */
#include <gtest/gtest.h>

#include "app/settings/ReplaceFile.h"
#include "app/updates/Check.h"
#include "app/updates/Commands.h"
#include "app/updates/Keep.h"
#include "app/updates/tests/UpdateEnv.h"

using namespace app::updates;
using namespace app::updates::testing;
using app::settings::read_whole_file;
using app::settings::replace_file;
using platform::Json;

namespace {

// Gives the state names in the order they were sent to the main window. The lists events and
// payloads run in parallel, so one index describes the same event in both, and they are read under
// the app's lock to stay in step.
std::vector<std::string> update_states(UpdateEnv& e)
{
    std::vector<std::string> out;
    std::lock_guard lock(e.app.m);
    for (std::size_t i = 0; i < e.app.events.size(); ++i)
        if (e.app.events[i].first == "main" && e.app.events[i].second == "update")
            out.push_back(e.app.payloads[i]["state"].get<std::string>());
    return out;
}

// Parses with the ordered type because plain Json sorts its keys and would hide the order in which
// the file was written.
std::vector<std::string> keys_in_order(const std::string& text)
{
    std::vector<std::string> out;
    auto doc = platform::OrderedJson::parse(text);
    for (const auto& [k, v] : doc.items())
        out.push_back(k);
    return out;
}

} // namespace

// Each case removes one condition while a valid newer release is being served, so zero hits on the
// feed prove that the check gave up before asking, not that there was nothing to find.
TEST(UpdateState, UnavailableUnlessEverythingIsThere)
{
    struct Case {
        const char* name;
        std::function<void(UpdateEnv&)> setup;
        bool data_ok;
    };
    // A key of nothing but white space counts as no key, and one endpoint that is not text is as
    // bad as an empty list.
    const Case cases[] = {
        { "installed without the setup kind", [](UpdateEnv& e) { e.platform->installer = InstallerKind::Deb; }, true },
        { "data folder not made", [](UpdateEnv&) {}, false },
        { "blank key", [](UpdateEnv& e) { e.services->plugins["updater"]["pubkey"] = " \t\n"; }, true },
        { "no endpoints", [](UpdateEnv& e) { e.services->plugins["updater"]["endpoints"] = Json::array(); }, true },
        { "endpoint not text", [](UpdateEnv& e) { e.services->plugins["updater"]["endpoints"] = { 5 }; }, true },
        { "no updater entry", [](UpdateEnv& e) { e.services->plugins = Json::object(); }, true },
    };
    for (const auto& c : cases) {
        UpdateEnv e;
        e.publish("2.5.0", "pkg");
        c.setup(e);
        // The setup has to run first: availability is settled in this call, and the check below
        // only reports it.
        e.prepare(c.data_ok);
        EXPECT_EQ(update_status_snapshot(e.app), UpdateStatus::unavailable()) << c.name;
        EXPECT_EQ(check_for_update(e.app, true), UpdateStatus::unavailable()) << c.name;
        EXPECT_EQ(e.feed.hits(e.feed_path()), 0) << c.name;
        // An unset data folder marks the state as never prepared, so no later step has a place to
        // write.
        EXPECT_FALSE(e.state->data_dir) << c.name;
        EXPECT_TRUE(e.app.events.empty()) << c.name;
    }
}

TEST(UpdateState, RecordOfCheckTimes)
{
    struct Case {
        const char* text; // nullptr: no file
        std::uint64_t asked, good;
    };
    // A missing field reads as 0 and an unknown one is ignored, but damage anywhere discards the
    // whole record. With asked -5 and good 7 both become 0; the 7 is not rescued. A repeated key
    // or text after the closing brace does the same.
    const Case cases[] = {
        { nullptr, 0, 0 },
        { R"({"good":77})", 0, 77 },
        { R"({"asked":5,"good":6,"other":"x"})", 5, 6 },
        { R"({"asked":5,"asked":6,"good":7})", 0, 0 },
        { R"({"asked":-5,"good":7})", 0, 0 },
        { R"({"asked":5,"good":7} x)", 0, 0 },
        { "[1,2]", 0, 0 },
    };
    for (const auto& c : cases) {
        UpdateEnv e;
        std::filesystem::create_directories(e.data_dir());
        if (c.text)
            ASSERT_TRUE(replace_file(e.data_dir() / "updates.json", c.text).ok());
        e.prepare();
        EXPECT_EQ(e.state->asked, c.asked) << (c.text ? c.text : "none");
        EXPECT_EQ(e.state->good, c.good);
        // The idle status shows the time of the last good check, not of the last question: the
        // record with asked 5 and good 6 gives idle(6).
        EXPECT_EQ(update_status_snapshot(e.app), UpdateStatus::idle(c.good));
        EXPECT_TRUE(e.app.events.empty()); // the start-up value is set without an event
    }
}

TEST(UpdateCheck, ManualCheckDownloadsVerifiesAndKeeps)
{
    UpdateEnv e;
    // Far longer than the 1234 bytes the record announces, so the sizes below show which of the
    // two was used.
    const std::string package(300000, 'p');
    Json record = e.publish("2.5.0", package);
    e.prepare();
    auto status = check_for_update(e.app, true);
    ASSERT_EQ(status.state, UpdateState::Ready) << write_update_status_json(status);
    EXPECT_EQ(status.version, "2.5.0");
    // The finished status carries the real length in place of the announced one.
    EXPECT_EQ(status.size, 300000);
    EXPECT_EQ(status.notes.at("de"), std::vector<std::string> { "Schneller" });
    auto states = update_states(e);
    // How many downloading events are sent depends on timing, so only the first two states and the
    // last are fixed.
    ASSERT_GE(states.size(), 3u);
    EXPECT_EQ(states.front(), "checking");
    EXPECT_EQ(states[1], "downloading");
    EXPECT_EQ(states.back(), "ready");
    {
        std::lock_guard lock(e.app.m);
        Json first_download;
        // Stops at the first downloading event, the one sent before any byte has arrived; later
        // ones carry other numbers.
        for (std::size_t i = 0; i < e.app.payloads.size(); ++i)
            if (e.app.payloads[i]["state"] == "downloading") {
                first_download = e.app.payloads[i];
                break;
            }
        EXPECT_EQ(first_download["received"], 0);
        EXPECT_EQ(first_download["total"], 1234); // the announced size until the server says more
    }

    EXPECT_EQ(read_whole_file(e.updates_dir() / "package"), package);
    auto manifest = read_whole_file(e.updates_dir() / "manifest.json").value();
    // The manifest is the feed's record plus one added key for the kept size, written in byte
    // order. The added key comes last because zolvabooks is a prefix of it.
    EXPECT_EQ(keys_in_order(manifest), (std::vector<std::string> { "notes", "platforms", "pub_date", "version", "zolvabooks", "zolvabooksKeptSize" }));
    EXPECT_EQ(Json::parse(manifest)["zolvabooksKeptSize"], 300000);
    // The exact text is compared, so the field order and the lack of spaces are part of the check.
    // Both times are the environment's starting clock.
    EXPECT_EQ(read_whole_file(e.data_dir() / "updates.json"), R"({"asked":1700000000,"good":1700000000})");
    EXPECT_TRUE(e.state->waiting.has_value());

    // While ready, another check starts nothing.
    EXPECT_EQ(check_for_update(e.app, true).state, UpdateState::Ready);
    EXPECT_EQ(e.feed.hits(e.feed_path()), 1);

    // The kept download is found again at the next start.
    UpdateEnv next;
    // The new environment has made a key of its own, so it takes over the settings holding the key
    // that signed the kept package.
    next.services->plugins = e.services->plugins;
    // The 42 is the check time an idle result would carry; a ready status has no such field, so it
    // does not appear below.
    auto [release, restored] = restore_kept_update(next.app, e.updates_dir(), 42);
    ASSERT_TRUE(release.has_value());
    EXPECT_EQ(restored, UpdateStatus::ready("2.5.0", status.notes, 300000));
}

// Each case first keeps a good download and then spoils one thing. The restore must give no
// release, report idle with the time it was handed, and delete the whole folder, so that nothing
// half valid is left for the next start.
TEST(UpdateCheck, KeptDownloadThatNoLongerFitsIsRemoved)
{
    struct Case {
        const char* name;
        std::function<void(UpdateEnv&)> spoil;
    };
    const Case cases[] = {
        { "package one byte short",
            [](UpdateEnv& e) {
                // The package is 11 bytes long; 10 remain against a recorded size of 11.
                auto p = read_whole_file(e.updates_dir() / "package").value();
                p.pop_back();
                ASSERT_TRUE(replace_file(e.updates_dir() / "package", p).ok());
            } },
        { "already installed", [](UpdateEnv& e) { e.services->app_version = "2.5.0"; } },
        { "manifest gone", [](UpdateEnv& e) { std::filesystem::remove(e.updates_dir() / "manifest.json"); } },
        { "negative kept size",
            [](UpdateEnv& e) {
                auto m = Json::parse(read_whole_file(e.updates_dir() / "manifest.json").value());
                // The manifest stays valid JSON here; only the number is one that no file length
                // can match.
                m["zolvabooksKeptSize"] = -1;
                ASSERT_TRUE(replace_file(e.updates_dir() / "manifest.json", m.dump()).ok());
            } },
    };
    for (const auto& c : cases) {
        UpdateEnv e;
        e.publish("2.5.0", "the package");
        e.prepare();
        ASSERT_EQ(check_for_update(e.app, true).state, UpdateState::Ready) << c.name;
        c.spoil(e);
        auto [release, status] = restore_kept_update(e.app, e.updates_dir(), 99);
        EXPECT_FALSE(release.has_value()) << c.name;
        EXPECT_EQ(status, UpdateStatus::idle(99)) << c.name;
        EXPECT_FALSE(std::filesystem::exists(e.updates_dir())) << c.name;
    }
}

// The two stored times move apart here. The asked time moves in every case, even offline. The good
// time moves once the feed has given a usable answer, so it also moves when the package is refused
// afterwards or when there is nothing for this platform.
TEST(UpdateCheck, OutcomesAgainstTheLocalFeed)
{
    struct Case {
        const char* name;
        std::function<void(UpdateEnv&)> setup;
        bool manual;
        UpdateState state;
        bool good_updated;
        bool package_fetched;
        bool waiting;
    };
    const Case cases[] = {
        { "package outside the update folder",
            [](UpdateEnv& e) { e.publish("2.5.0", "pkg", "", "/other/zolva.bin"); }, true, UpdateState::Failed, true,
            false, false },
        { "signed with another key",
            [](UpdateEnv& e) {
                // The settings do not hold this key, so the record is accepted and the package
                // fetched, and the refusal comes from verification.
                static TestKey stranger;
                e.publish("2.5.0", "pkg", "", "", &stranger);
            },
            true, UpdateState::Failed, true, true, false },
        { "signed for another version", [](UpdateEnv& e) { e.publish("2.5.0", "pkg", "2.4.9"); }, true,
            UpdateState::Failed, true, true, false },
        { "offline", [](UpdateEnv& e) { e.services->plugins["updater"]["endpoints"] = { "http://127.0.0.1:1/zerez/latest.json" }; },
            true, UpdateState::CheckFailed, false, false, false },
        { "feed error", [](UpdateEnv& e) { e.feed.route(e.feed_path(), { 500, "down", {} }); }, true,
            UpdateState::CheckFailed, false, false, false },
        { "metered automatic check",
            [](UpdateEnv& e) {
                // On a costly connection an automatic check stops at Found. The release stays in
                // waiting, so the download can still be started later.
                e.publish("2.5.0", "pkg");
                e.platform->costly = true;
            },
            false, UpdateState::Found, true, false, true },
        { "metered manual check",
            [](UpdateEnv& e) {
                // The same connection with a manual check: the user asked, so the download goes
                // ahead.
                e.publish("2.5.0", "pkg");
                e.platform->costly = true;
            },
            true, UpdateState::Ready, true, true, true },
        { "unmetered automatic check", [](UpdateEnv& e) { e.publish("2.5.0", "pkg"); }, false, UpdateState::Ready, true,
            true, true },
        { "nothing newer", [](UpdateEnv& e) { e.publish("2.4.0", "pkg"); }, false, UpdateState::Idle, true, false, false },
        { "no entry for this platform",
            [](UpdateEnv& e) {
                // A newer version without an entry for this platform ends as Idle, not as a
                // failure, and counts as a good check.
                e.feed.route(e.feed_path(),
                    { 200, Json({ { "version", "2.5.0" }, { "platforms", { { "windows-x86_64", { { "url", "https://x/y" }, { "signature", "s" } } } } } }).dump(), {} });
            },
            true, UpdateState::Idle, true, false, false },
    };
    for (const auto& c : cases) {
        UpdateEnv e;
        std::filesystem::create_directories(e.data_dir());
        // Seeded with 5 and 6 so that an untouched value differs from both 0 and the clock. After
        // a failed check good must still be 6.
        ASSERT_TRUE(replace_file(e.data_dir() / "updates.json", R"({"asked":5,"good":6})").ok());
        c.setup(e);
        e.prepare();
        auto status = check_for_update(e.app, c.manual);
        EXPECT_EQ(status.state, c.state) << c.name << ": " << write_update_status_json(status);
        std::uint64_t expect_good = c.good_updated ? 1'700'000'000 : 6;
        EXPECT_EQ(e.state->good, expect_good) << c.name;
        EXPECT_EQ(e.state->asked, 1'700'000'000u) << c.name;
        // A package in the wrong folder, a foreign key and a signature for version 2.4.9 all end
        // in the same problem.
        if (status.state == UpdateState::Failed) {
            EXPECT_EQ(status.problem, UpdateProblem::NotZolvas) << c.name;
            EXPECT_EQ(status.checked, expect_good) << c.name;
        }
        if (status.state == UpdateState::CheckFailed || status.state == UpdateState::Idle)
            EXPECT_EQ(status.checked, expect_good) << c.name;
        // Asks whether the default package path was requested at all; the number of requests does
        // not matter.
        EXPECT_EQ(e.feed.hits("/zerez/pkg/zolva-2.5.0.bin") > 0, c.package_fetched) << c.name;
        EXPECT_EQ(e.state->waiting.has_value(), c.waiting) << c.name;
        EXPECT_EQ(update_states(e).front(), "checking") << c.name;
    }
}

TEST(UpdateCheck, FoundReleaseIsDownloadedWhenTheUserAsks)
{
    UpdateEnv e;
    e.publish("2.5.0", "pkg");
    e.platform->costly = true;
    e.prepare();
    ASSERT_EQ(check_for_update(e.app, false).state, UpdateState::Found);
    EXPECT_EQ(e.feed.hits(e.feed_path()), 1);
    // Moves time forward so that a second question to the feed would show up as a new asked time.
    e.clock = 1'800'000'000;
    auto status = check_for_update(e.app, true);
    EXPECT_EQ(status.state, UpdateState::Ready);
    EXPECT_EQ(e.feed.hits(e.feed_path()), 1); // no second question to the feed
    EXPECT_EQ(e.state->asked, 1'700'000'000u);
}

TEST(UpdateCheck, OnlyOneCheckAtATime)
{
    UpdateEnv e;
    e.publish("2.5.0", "pkg");
    e.prepare();
    // The three states in which work is under way. The check must hand the status back unchanged,
    // so the download returns with its 10 of 20 bytes.
    for (auto busy : { UpdateStatus::checking(), UpdateStatus::downloading("2.5.0", {}, 10, 20),
             UpdateStatus::installing("2.5.0") }) {
        {
            // The inner block releases the lock before the check runs on the same thread.
            std::lock_guard lock(e.state->lock);
            e.state->status = busy;
        }
        EXPECT_EQ(check_for_update(e.app, true), busy);
    }
    // Counted after all three rounds, so none of them reached the feed or sent an event.
    EXPECT_EQ(e.feed.hits(e.feed_path()), 0);
    EXPECT_TRUE(e.app.events.empty());
}

TEST(UpdateCommands, StatusAndCheckFromTheirWindows)
{
    UpdateEnv e;
    e.publish("2.5.0", "pkg");
    e.prepare();
    app::ipc::Router router;
    register_update_commands(router);
    using app::settings::testing::answer_text;
    using app::settings::testing::dispatch;
    // Each command answers one window only, and a call from the other is refused before it does
    // any work.
    EXPECT_EQ(answer_text(dispatch(router, e.app, "update_status", "settings")),
        R"(err:{"code":"invalid_request","message":"main window only"})");
    EXPECT_EQ(answer_text(dispatch(router, e.app, "settings_update_status", "main")),
        R"(err:{"code":"invalid_request","message":"settings window only"})");
    EXPECT_EQ(answer_text(dispatch(router, e.app, "settings_update_check", "main")),
        R"(err:{"code":"invalid_request","message":"settings window only"})");
    // No record of check times exists yet, so checked is 0. The keys are in byte order, unlike the
    // text from write_update_status_json.
    EXPECT_EQ(answer_text(dispatch(router, e.app, "update_status", "main")), R"(ok:{"checked":0,"state":"idle"})");
    auto checked = dispatch(router, e.app, "settings_update_check", "settings");
    ASSERT_TRUE(checked.ok());
    EXPECT_EQ(checked.value()["state"], "ready");
    // Both commands must give the same text for the same state, so the settings window can use
    // either answer.
    EXPECT_EQ(answer_text(dispatch(router, e.app, "settings_update_status", "settings")), answer_text(checked));

    // With no installer kind the command still succeeds and reports unavailable; it is not an
    // error for the caller to handle.
    UpdateEnv off;
    off.platform->installer = InstallerKind::None;
    off.prepare();
    app::ipc::Router r2;
    register_update_commands(r2);
    EXPECT_EQ(answer_text(dispatch(r2, off.app, "settings_update_check", "settings")), R"(ok:{"state":"unavailable"})");
    EXPECT_TRUE(off.app.events.empty());
}

TEST(UpdateStatusJson, WrittenInStateOrder)
{
    struct Case {
        UpdateStatus status;
        const char* text;
    };
    // The text starts with the state and then holds only the fields that state has: installing has
    // no size, and checking has nothing more. Empty notes are still written, as {}.
    const Case cases[] = {
        { UpdateStatus::unavailable(), R"({"state":"unavailable"})" },
        { UpdateStatus::idle(5), R"({"state":"idle","checked":5})" },
        { UpdateStatus::checking(), R"({"state":"checking"})" },
        { UpdateStatus::found("2.5.0", {}, 10), R"({"state":"found","version":"2.5.0","notes":{},"size":10})" },
        { UpdateStatus::downloading("2.5.0", { { "en", { "a" } } }, 1, 9),
            R"({"state":"downloading","version":"2.5.0","notes":{"en":["a"]},"received":1,"total":9})" },
        { UpdateStatus::installing("2.5.0"), R"({"state":"installing","version":"2.5.0"})" },
        { UpdateStatus::failed("2.5.0", UpdateProblem::CantReplace, 3),
            R"({"state":"failed","version":"2.5.0","problem":"cant_replace","checked":3})" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(write_update_status_json(c.status), c.text);
    auto v = update_status_value(UpdateStatus::downloading("2.5.0", {}, 1, 9));
    EXPECT_EQ(v.begin().key(), "notes"); // the event's keys come in byte order
}
