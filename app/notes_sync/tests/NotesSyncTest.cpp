/*
 * Drives the notes-sync commands through a router, and the run functions directly, against two
 * real library databases in a temporary folder. The fixture registers a host backed by
 * FakeLibrary, and a test picks the open library with open or close_library, writes settings with
 * change and reads them back with stored. Results are checked in the command's answer, in
 * settings.json, in the runtime record and by looking for the note file. Tests that start the
 * background task use wait_idle before they look at what it wrote.
 */
#include "app/notes_sync/Commands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "Fakes.h"
#include "app/ipc/Runtime.h"
#include "app/notes_sync/Lookup.h"
#include "app/notes_sync/Runtime.h"
#include "library/Library.h"
#include "library/Pool.h"

using namespace app;
using namespace app::notes_sync;
using namespace app::notes_sync::testing;
using platform::Json;
using settings::AppSettings;
using settings::NotesSyncSettings;
namespace fs = std::filesystem;

namespace {

// One opened library with one annotated book.
struct OpenLibrary {
    fs::path folder;
    library::LibraryHandle handle;
    std::string uid;

    explicit OpenLibrary(fs::path f)
        : folder(std::move(f))
    {
        fs::create_directories(folder / ".zolvabooks");
        auto h = library::open_library_db(folder, "1.0.0-test", library::OpenMode::normal, std::nullopt);
        // A constructor cannot use the ASSERT macros, so a failed open is thrown and fails the
        // test that way.
        if (!h.ok())
            throw std::runtime_error(library::display_library_error(h.error()));
        handle = std::move(h).value();
        uid = library::read_library_uid(handle.writer).value();
        auto& c = handle.writer;
        (void)library::sql::execute(c, "INSERT INTO books(uid, title, added_at, modified_at) VALUES ('b1', 'Night Train', 'T', 'T')");
        (void)library::sql::execute(c,
            "INSERT INTO annotations(book_id, text_excerpt, created_at, updated_at) VALUES (1, 'a passage', "
            "'2024-05-01T10:00:00.000Z', '2024-05-01T10:00:00.000Z')");
    }
    // The handle is released here, before the fixture's TempDir removes the files below it.
    ~OpenLibrary() { library::release_library_handle(handle); }
};

// Member order matters: root comes first because the paths and libraries are built from it, and it
// is destroyed last, after both libraries have released their handles.
class NotesSyncTest : public ::testing::Test {
protected:
    TempDir root;
    fs::path data = root / "data";
    fs::path notes = root / "notes";
    OpenLibrary a { root / "A" };
    OpenLibrary b { root / "B" };
    FakeApp app;
    std::shared_ptr<FakeLibrary> lib = std::make_shared<FakeLibrary>();
    ipc::Router router;

    NotesSyncTest()
    {
        fs::create_directories(data);
        fs::create_directories(notes);
        auto host = std::make_shared<NotesSyncHost>();
        host->data_dir = data;
        host->library = lib;
        app.registry.manage(host);
        register_notes_sync_state(app.registry);
        register_notes_sync_commands(router);
    }
    ~NotesSyncTest() override
    {
        // The gate opens first, because a run still held there would keep running set until
        // wait_idle gives up.
        lib->open_gate();
        wait_idle();
        // running turns false shortly before the task function returns, so the shared runtime is
        // drained before app and the other members are destroyed.
        ipc::Runtime::shared().drain();
    }

    // Switches uid, folder and pool together, as if the user had opened this library.
    void open(OpenLibrary& l) { lib->set(l.uid, l.folder, library::library_pool(l.handle)); }
    void close_library() { lib->set(std::nullopt, std::nullopt, nullptr); }
    void change(const std::function<void(AppSettings&)>& f) { ASSERT_TRUE(settings::modify_app_settings(data, f).ok()); }
    AppSettings stored() { return settings::load_app_settings(data); }
    // An enabled entry for the folder, with the other options at their defaults.
    NotesSyncSettings on(fs::path folder)
    {
        NotesSyncSettings s;
        s.enabled = true;
        s.folder = std::move(folder);
        return s;
    }
    std::string call(const std::string& command, Json args = Json::object(), const std::string& label = "settings")
    {
        return answer_text(dispatch(router, app, command, label, std::move(args)));
    }
    // For commands expected to succeed: an error answer is thrown with its text, so the test stops
    // there instead of parsing nothing.
    Json ok_json(const std::string& command, Json args = Json::object())
    {
        auto a = dispatch(router, app, command, "settings", std::move(args));
        if (!a.ok())
            throw std::runtime_error(answer_text(a));
        return Json::parse(a.value().written());
    }
    NotesSyncRuntime& rt() { return notes_sync_runtime(app); }
    void wait_idle()
    {
        // 1000 rounds of 10 ms give the task about ten seconds before the test fails.
        for (int i = 0; i < 1000; ++i) {
            {
                std::lock_guard lock(rt().flags_mutex);
                if (!rt().running)
                    return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        FAIL() << "the background task did not end";
    }
    // The file is named after the book title that OpenLibrary inserts, the same in both libraries.
    bool notes_written() { return fs::exists(notes / "Night Train.md"); }
};

} // namespace

TEST_F(NotesSyncTest, SettingsWindowOnly)
{
    open(a);
    for (const char* command : { "settings_notes_sync_status", "settings_notes_sync_set", "settings_notes_sync_choose_folder",
             "settings_notes_sync_reveal", "settings_notes_sync_run" })
        for (const char* label : { "main", "reader-1" })
            EXPECT_EQ(call(command, Json { { "patch", Json::object() } }, label),
                "err:{\"code\":\"invalid_request\",\"message\":\"settings window only\"}")
                << command << " " << label;
    // The refusal has to come before any effect: no dialog was opened and no settings file was
    // written.
    EXPECT_TRUE(app.picks.empty());
    EXPECT_FALSE(fs::exists(data / "settings.json"));
}

TEST_F(NotesSyncTest, StatusShowsTheGlobalEntryWithoutALibrary)
{
    // With no settings file the defaults are shown, and the folder, last and lastError keys are
    // left out rather than sent as null.
    EXPECT_EQ(call("settings_notes_sync_status"),
        "ok:{\"enabled\":false,\"frontmatter\":true,\"groupByAuthor\":false,\"wikilinks\":false}");
    change([&](AppSettings& s) { s.notesSync = on(root / "gone"); });
    Json st = ok_json("settings_notes_sync_status");
    EXPECT_EQ(st["folder"], (root / "gone").string());
    // No run has taken place and no error was stored, so this comes from the status looking at the
    // folder itself.
    EXPECT_EQ(st["lastError"], "notes_sync.folder_missing");
    EXPECT_FALSE(st.contains("last"));
}

TEST_F(NotesSyncTest, SetWithoutALibraryChangesTheGlobalEntryOnly)
{
    change([&](AppSettings& s) { s.notesSync.folder = notes; });
    Json st = ok_json("settings_notes_sync_set", { { "patch", { { "enabled", true }, { "wikilinks", true } } } });
    EXPECT_EQ(st["enabled"], true);
    EXPECT_TRUE(stored().notesSync.enabled);
    EXPECT_TRUE(stored().notesSyncByLibrary.empty());
    // Sync is now enabled with a valid folder, but without an open library there is nothing to
    // write.
    EXPECT_FALSE(notes_written());
}

TEST_F(NotesSyncTest, FirstLibraryTakesTheGlobalEntryOver)
{
    change([&](AppSettings& s) { s.notesSync = on(notes); });
    open(a);
    Json st = ok_json("settings_notes_sync_set", { { "patch", { { "wikilinks", true } } } });
    AppSettings s = stored();
    // The global entry moves rather than being copied: it is back to its defaults, while the
    // library's own entry holds the folder and enabled flag along with the patched wikilinks.
    EXPECT_TRUE(s.notesSync.is_default());
    ASSERT_TRUE(s.notesSyncByLibrary.count(a.uid));
    const auto& mine = s.notesSyncByLibrary.at(a.uid);
    EXPECT_TRUE(mine.enabled);
    EXPECT_TRUE(mine.wikilinks);
    EXPECT_EQ(mine.folder, std::optional<fs::path>(notes));
    // The run went before the answer.
    EXPECT_TRUE(notes_written());
    EXPECT_EQ(st["last"]["syncedZerez"], 1);
    EXPECT_EQ(st["last"]["totalNotes"], 1);
    // A timestamp such as 2024-05-01T10:00:00.000Z has 24 characters.
    EXPECT_EQ(st["last"]["at"].get<std::string>().size(), 24u);
    EXPECT_FALSE(st.contains("lastError"));
}

TEST_F(NotesSyncTest, DefaultRecordsAreNotKeptUnlessALegacyOwnerIsKnown)
{
    open(a);
    change([&](AppSettings& s) { s.notesSyncByLibrary[a.uid].wikilinks = true; });
    // Turning wikilinks off again makes the record equal to the defaults, so it is dropped from
    // the map.
    ok_json("settings_notes_sync_set", { { "patch", { { "wikilinks", false } } } });
    EXPECT_FALSE(stored().notesSyncByLibrary.count(a.uid));
    change([&](AppSettings& s) {
        // With legacyOwnerPath set, the same patch has to keep the record even though it holds
        // only defaults.
        s.legacyOwnerPath = root / "old";
        s.notesSyncByLibrary[a.uid].wikilinks = true;
    });
    ok_json("settings_notes_sync_set", { { "patch", { { "wikilinks", false } } } });
    ASSERT_TRUE(stored().notesSyncByLibrary.count(a.uid));
    EXPECT_TRUE(stored().notesSyncByLibrary.at(a.uid).is_default());
}

TEST_F(NotesSyncTest, SetKeepsGoingWhenItsRunFails)
{
    open(a);
    change([&](AppSettings& s) { s.notesSyncByLibrary[a.uid] = on(root / "deleted"); });
    // An empty patch changes no option but still leads to a run. The run's failure shows up in
    // lastError while the command itself succeeds.
    Json st = ok_json("settings_notes_sync_set", Json { { "patch", Json::object() } });
    EXPECT_EQ(st["lastError"], "notes_sync.folder_missing");
    EXPECT_EQ(rt().last_error(a.uid), std::optional<std::string>("notes_sync.folder_missing"));
    // Clearing the folder forgets the error and switches sync off.
    rt().last_runs[a.uid] = NotesSyncLastRun { "2024-05-01T10:00:00.000Z", 1, 2, 3 };
    // enabled is sent as true on purpose: clearFolder is applied first, and enabled cannot be set
    // without a folder.
    st = ok_json("settings_notes_sync_set", { { "patch", { { "clearFolder", true }, { "enabled", true } } } });
    EXPECT_EQ(st["enabled"], false);
    EXPECT_FALSE(st.contains("folder"));
    EXPECT_FALSE(st.contains("lastError"));
    // The last run survives the clearing; only the error is forgotten.
    EXPECT_EQ(st["last"]["unchangedZerez"], 2);
    // The number 1 is not accepted as a boolean. rfind with position 0 tests only that the answer
    // starts with this text.
    EXPECT_EQ(call("settings_notes_sync_set", { { "patch", { { "wikilinks", 1 } } } }).rfind("err:\"invalid args `patch`", 0), 0u);
}

TEST_F(NotesSyncTest, RunNow)
{
    EXPECT_EQ(call("settings_notes_sync_run"),
        "err:{\"code\":\"conflict\",\"detail\":\"library_not_open\",\"message\":\"no library is open\"}");
    open(a);
    EXPECT_EQ(call("settings_notes_sync_run"), "err:{\"code\":\"invalid_request\",\"message\":\"notes_sync.not_configured\"}");
    // Only the folder is set. A run asked for by hand goes ahead although enabled is false, and
    // leaves it false.
    change([&](AppSettings& s) { s.notesSyncByLibrary[a.uid].folder = notes; });
    Json st = ok_json("settings_notes_sync_run");
    EXPECT_EQ(st["enabled"], false);
    EXPECT_EQ(st["last"]["syncedZerez"], 1);
    EXPECT_TRUE(notes_written());
    st = ok_json("settings_notes_sync_run");
    // Nothing changed between the two runs, so the second one counts the book as unchanged.
    EXPECT_EQ(st["last"]["unchangedZerez"], 1);
}

TEST_F(NotesSyncTest, ChooseFolder)
{
    open(a);
    app.picked = std::nullopt;
    // A cancelled dialog answers null and is not an error.
    EXPECT_EQ(call("settings_notes_sync_choose_folder"), "ok:null");
    EXPECT_FALSE(fs::exists(data / "settings.json"));
    EXPECT_EQ(app.picks, (std::vector<std::string> { "settings" }));

    struct Refusal {
        fs::path folder;
        std::string answer;
    };
    fs::create_directories(a.folder / "Notes");
    // root.path() contains both the library and the data folder; the library check comes first, so
    // its message is expected. The overlap counts in both directions, for a folder inside the
    // library as well as one around it.
    const Refusal refusals[] = {
        { a.folder / "Notes", "err:{\"code\":\"invalid_request\",\"detail\":\"move_overlaps\",\"message\":\"notes_sync.overlaps_library\"}" },
        { data, "err:{\"code\":\"invalid_request\",\"detail\":\"move_overlaps\",\"message\":\"notes_sync.overlaps_data\"}" },
        { root.path(), "err:{\"code\":\"invalid_request\",\"detail\":\"move_overlaps\",\"message\":\"notes_sync.overlaps_library\"}" },
        { root / "missing", "err:{\"code\":\"invalid_request\",\"message\":\"notes_sync.folder_missing\"}" },
    };
    for (const auto& r : refusals) {
        app.picked = r.folder.string();
        EXPECT_EQ(call("settings_notes_sync_choose_folder"), r.answer) << r.folder;
    }
    EXPECT_FALSE(fs::exists(data / "settings.json"));

    // Another library opened while the dialog was open: nothing stored.
    app.picked = notes.string();
    // The command starts with library A and the hook switches to B before the dialog returns. The
    // chosen folder is valid, so only the switch can stop it from being stored.
    app.while_picking = [&] { open(b); };
    EXPECT_EQ(call("settings_notes_sync_choose_folder"), "ok:null");
    EXPECT_FALSE(fs::exists(data / "settings.json"));
    app.while_picking = nullptr;

    // Stored; with sync on, a background run follows.
    change([&](AppSettings& s) { s.notesSyncByLibrary[b.uid].enabled = true; });
    // An old error is planted so that the answer shows that choosing a folder clears it.
    rt().set_error(b.uid, "notes_sync.write_failed");
    Json st = ok_json("settings_notes_sync_choose_folder");
    EXPECT_EQ(st["folder"], notes.string());
    EXPECT_FALSE(st.contains("lastError"));
    EXPECT_EQ(stored().notesSyncByLibrary.at(b.uid).folder, std::optional<fs::path>(notes));
    // The command answers without waiting for the background run, so the file is checked only once
    // the task has ended.
    wait_idle();
    EXPECT_TRUE(notes_written());
}

TEST_F(NotesSyncTest, Reveal)
{
    const std::string missing = "err:{\"code\":\"not_found\",\"message\":\"notes_sync.folder_missing\"}";
    // An unset folder and a deleted one give the same answer.
    EXPECT_EQ(call("settings_notes_sync_reveal"), missing);
    change([&](AppSettings& s) { s.notesSync.folder = root / "deleted"; });
    EXPECT_EQ(call("settings_notes_sync_reveal"), missing);
    change([&](AppSettings& s) { s.notesSync.folder = notes; });
    EXPECT_EQ(call("settings_notes_sync_reveal"), "ok:null");
    // A single entry shows that the two refused calls never reached the shell.
    EXPECT_EQ(app.revealed, (std::vector<std::string> { notes.string() }));
    app.reveal_failure = "no file manager";
    EXPECT_EQ(call("settings_notes_sync_reveal"), "err:{\"code\":\"internal\",\"message\":\"no file manager\"}");
}

TEST_F(NotesSyncTest, TriggersFoldIntoOneMoreRun)
{
    open(a);
    change([&](AppSettings& s) { s.notesSyncByLibrary[a.uid] = on(notes); });
    lib->close_gate();
    notes_sync_after_change(app);
    // The first pass is now held at the gate and has already cleared pending, so the triggers
    // below count as new changes.
    lib->wait_for_pool_calls(1);
    for (int i = 0; i < 10; ++i)
        notes_sync_after_change(app);
    lib->open_gate();
    wait_idle();
    // One call for the held pass and one for the follow-up: ten triggers cost a single extra run.
    EXPECT_EQ(lib->calls(), 2);
    EXPECT_TRUE(notes_written());
    EXPECT_TRUE(rt().last_run(a.uid));
}

TEST_F(NotesSyncTest, TriggersThatStartNothing)
{
    notes_sync_after_change(app); // no library
    open(a);
    notes_sync_after_change(app); // no settings
    change([&](AppSettings& s) { s.notesSyncByLibrary[a.uid].folder = notes; });
    notes_sync_after_change(app); // not enabled
    // Enabled but without a folder, a state that apply_patch does not produce, so it is written
    // directly.
    change([&](AppSettings& s) { s.notesSyncByLibrary[a.uid] = NotesSyncSettings { true, std::nullopt, true, false, false }; });
    notes_sync_after_change(app); // no folder
    // Both flags are read under their lock. Neither was touched, because the triggers returned
    // before reaching the runtime, and the pool was never asked for.
    std::lock_guard lock(rt().flags_mutex);
    EXPECT_FALSE(rt().running);
    EXPECT_FALSE(rt().pending);
    EXPECT_EQ(lib->calls(), 0);
}

TEST_F(NotesSyncTest, RunsBelongToOneLibrary)
{
    open(b);
    // The run is for A while B is open: it succeeds with an empty value, writes no file and
    // records no error.
    auto r = notes_sync_run(app, a.uid, a.uid, on(notes));
    ASSERT_TRUE(r.ok());
    EXPECT_FALSE(r.value());
    EXPECT_FALSE(notes_written());
    EXPECT_FALSE(rt().last_error(a.uid));

    // Two libraries keep their own outcomes.
    ASSERT_TRUE(notes_sync_run(app, b.uid, b.uid, on(notes)).ok());
    open(a);
    fs::create_directories(root / "notes-a");
    // Each library writes to its own folder, and the run for A must leave B's stored outcome in
    // place.
    ASSERT_TRUE(notes_sync_run(app, a.uid, a.uid, on(root / "notes-a")).ok());
    EXPECT_TRUE(rt().last_run(a.uid));
    EXPECT_TRUE(rt().last_run(b.uid));
}

TEST_F(NotesSyncTest, FailuresAreRecordedPerLibrary)
{
    open(a);
    auto missing = notes_sync_run(app, a.uid, a.uid, on(root / "deleted"));
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message, "notes_sync.folder_missing");
    EXPECT_EQ(rt().last_error(a.uid), std::optional<std::string>("notes_sync.folder_missing"));
    // A successful run erases the error that the missing folder left.
    ASSERT_TRUE(notes_sync_run(app, a.uid, a.uid, on(notes)).ok());
    EXPECT_FALSE(rt().last_error(a.uid));
    auto first = rt().last_run(a.uid);
    ASSERT_TRUE(first);

    // A writer failure: a file where the author folder would go.
    std::ofstream(notes / "Unknown") << "in the way";
    NotesSyncSettings grouped = on(notes);
    grouped.groupByAuthor = true;
    auto failed = notes_sync_run(app, a.uid, a.uid, grouped);
    ASSERT_FALSE(failed.ok());
    // The caller gets the writer's own message, while the record keeps the general code
    // notes_sync.write_failed for the settings window.
    EXPECT_EQ(failed.error().message.rfind("library.io", 0), 0u) << failed.error().message;
    EXPECT_EQ(rt().last_error(a.uid), std::optional<std::string>("notes_sync.write_failed"));
    // The failed run leaves the last successful outcome untouched, and the other library gets no
    // error.
    EXPECT_EQ(rt().last_run(a.uid), first);
    EXPECT_FALSE(rt().last_error(b.uid));
}
