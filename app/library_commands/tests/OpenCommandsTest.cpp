/*
 * Runs the library commands against real folders in a temporary directory and checks the answers,
 * the files left behind and in places the saved settings. Two outcomes are kept apart: bad
 * arguments, a wrong window or a busy gate are refusals, while a missing, locked or unsuitable
 * folder is an ordinary answer whose phase tells what happened. Calls in one test share the
 * harness and its library state, so their order matters.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "app/library_commands/Commands.h"
#include "app/library_commands/tests/Harness.h"
#include "app/library/ImportState.h"
#include "app/settings/AppSettings.h"
#include "library/Folders.h"
#include "library/LockFile.h"
#include "library/Snapshot.h"

using namespace app::library_commands;
using namespace app::library_commands::harness;
using app::ipc::IpcErrorKind;
namespace fs = std::filesystem;

namespace {

// Builds the four arguments of library_open. Names that are left out are sent as an explicit null,
// not as an absent key.
platform::Json open_args(const fs::path& folder, std::string mode = "normal", std::string setup = "none",
    platform::Json names = nullptr)
{
    return { { "path", folder.string() }, { "mode", mode }, { "setup", setup }, { "names", names } };
}

// On a refusal the test is marked failed and JSON null is returned, so the checks that follow run
// on null instead of reading a value that is not there.
platform::Json answered(const app::ipc::Answer& a)
{
    EXPECT_TRUE(a.ok()) << ipc_refusal(a).message;
    return a.ok() ? platform::Json::parse(a.value().written()) : platform::Json();
}

// Creates the parent folders first, since a stream cannot. The temporary stream closes the file
// before the function returns.
void write_file(const fs::path& p, const std::string& text)
{
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

} // namespace

TEST(LibraryCommands, MainWindowOnly)
{
    Harness h;
    using Body = app::ipc::Answer (*)(app::ipc::Call&);
    // The same commands the router is given. The table is kept by hand, so a new command is
    // covered only once it is added here too.
    const std::pair<const char*, Body> bodies[] = {
        { "library_open", library_open },
        { "library_open_default", library_open_default },
        { "library_known", library_known },
        { "library_status", library_status },
        { "library_lock_holder", library_lock_holder },
        { "library_choose_folder", library_choose_folder },
        { "library_set_fallback_names", library_set_fallback_names },
        { "library_import_status", library_import_status },
    };
    for (const auto& [name, body] : bodies) {
        // Complete, valid open arguments go to every body, which leaves the window label
        // "settings" as the reason for the refusal.
        platform::Json args = open_args(h.dir / "x", "normal", "create", names_json());
        auto c = h.call(name, args, "settings");
        auto e = ipc_refusal(body(c));
        EXPECT_EQ(e.code, IpcErrorKind::InvalidRequest) << name;
        EXPECT_EQ(e.message, "main window only") << name;
        EXPECT_FALSE(e.detail.has_value()) << name;
    }
}

TEST(LibraryCommands, OpenRefusesBadArguments)
{
    Harness h;
    const fs::path folder = h.dir / "Lib";
    struct Case {
        const char* what;
        platform::Json args;
        std::string message;
    };
    // The long path is absolute, but one slash and 4096 letters make 4097 bytes, and it gets the
    // same message as a relative one. With setup "none" the names may be null, yet a pair that is
    // sent must still pass the check, so the title ".." is refused.
    const Case refused[] = {
        { "relative path", open_args("books/lib"), "not an absolute path" },
        { "4097 bytes", open_args("/" + std::string(4096, 'a')), "not an absolute path" },
        { "create without names", open_args(folder, "normal", "create"), "fallback names required" },
        { "none with empty names", open_args(folder, "normal", "none", names_json("A", "..")), "fallback names required" },
        { "make_library while nothing needs set-up", open_args(folder, "normal", "make_library", names_json()),
            "folder cannot be converted into a library here" },
    };
    for (const auto& c : refused) {
        auto call = h.call("library_open", c.args);
        EXPECT_EQ(ipc_refusal(library_open(call)).message, c.message) << c.what;
    }
    auto bad_mode = h.call("library_open", open_args(folder, "sideways"));
    // An argument that cannot be decoded is refused with plain text, not with an IpcError, hence
    // text_refusal here and ipc_refusal above.
    EXPECT_EQ(text_refusal(library_open(bad_mode)).rfind("invalid args `mode` for command `library_open`: ", 0), 0u);
    auto no_path = h.call("library_open", platform::Json { { "mode", "normal" }, { "setup", "none" } });
    EXPECT_NE(text_refusal(library_open(no_path)).find("command library_open missing required key path"), std::string::npos);
    auto no_names = h.call("library_open_default", { { "names", nullptr } });
    EXPECT_EQ(text_refusal(library_open_default(no_names)).rfind("invalid args `names`", 0), 0u);
    // None of the refused calls got far enough to create the folder.
    EXPECT_FALSE(fs::exists(folder));
}

TEST(LibraryCommands, OpenRefusedWhileTheGateIsBusy)
{
    Harness h;
    auto hold = app::jobs::export_hold_begin(*h.gate);
    ASSERT_TRUE(hold.ok());
    auto c = h.call("library_open_default", { { "names", names_json() } });
    auto e = ipc_refusal(library_open_default(c));
    EXPECT_EQ(e.message, "an export is running");
    EXPECT_EQ(e.detail, app::ipc::AppErrorCode::ExportRunning);
    // The export hold is given back first, so the next refusal can only come from the move.
    hold.value().release();

    auto job = app::jobs::exclusive_job_begin(*h.gate, app::jobs::ExclusiveJobKind::Move);
    ASSERT_TRUE(job.ok());
    auto c2 = h.call("library_open", open_args(h.dir / "Lib", "normal", "create", names_json()));
    EXPECT_EQ(ipc_refusal(library_open(c2)).message, "a move is running");
    // The gate is asked before the folder is opened, so a refused create leaves nothing on disk.
    EXPECT_FALSE(fs::exists(h.dir / "Lib"));
}

TEST(LibraryCommands, DefaultLibraryCreatedOnAFreshStart)
{
    Harness h;
    const fs::path def = h.app_state->default_library_dir;
    // The harness only records this path and does not create it, so the command starts without a
    // folder.
    ASSERT_FALSE(fs::exists(def));
    auto c = h.call("library_open_default", { { "names", names_json("Nobody", "No title") } });
    auto status = answered(library_open_default(c));
    EXPECT_EQ(status["phase"], "open");
    EXPECT_EQ(status["path"], def.string());
    EXPECT_EQ(status["isDefault"], true);
    EXPECT_EQ(status["hasFallbackNames"], true);
    // The phase alone would not show that a library was written, so the folder itself is checked.
    EXPECT_TRUE(library::folder_has_library(def));
    // The gate is free again and the folder is remembered.
    EXPECT_FALSE(h.gate->snapshot().job.has_value());
    // Loaded from the data folder again, which shows that the path was saved and not just kept in
    // memory.
    auto settings = app::settings::load_app_settings(h.app_state->data_dir);
    ASSERT_TRUE(settings.libraryPath.has_value());
    EXPECT_EQ(*settings.libraryPath, def);

    auto st = h.call("library_status");
    // The whole record is compared: library_status must repeat exactly what the open answered.
    EXPECT_EQ(answered(library_status(st)), status);
}

TEST(LibraryCommands, OpenOutcomesAreAnsweredAsStatus)
{
    Harness h;
    const fs::path missing = h.dir / "Gone";
    // With setup "none" a missing folder is not created. The answer has the phase "missing" and
    // keeps the path that was asked for.
    auto c = h.call("library_open", open_args(missing));
    auto gone = answered(library_open(c));
    EXPECT_EQ(gone["phase"], "missing");
    EXPECT_EQ(gone["path"], missing.string()); // the window offers to create it there

    // Read-only creates nothing.
    auto ro_create = h.call("library_open", open_args(missing, "read_only", "create", names_json()));
    auto ro_failed = answered(library_open(ro_create));
    EXPECT_EQ(ro_failed["phase"], "failed") << ro_failed.dump();
    EXPECT_EQ(ro_failed["error"]["code"], "read_only") << ro_failed.dump();
    EXPECT_FALSE(fs::exists(missing));

    const fs::path other = h.dir / "Papers";
    // One unrelated file is enough to stop a create: the folder is answered as "needs_setup" with
    // canCreate false, even though valid names were sent.
    write_file(other / "notes.txt", "x");
    auto c2 = h.call("library_open", open_args(other, "normal", "create", names_json()));
    auto st2 = answered(library_open(c2));
    EXPECT_EQ(st2["phase"], "needs_setup");
    EXPECT_EQ(st2["canCreate"], false);
    EXPECT_EQ(st2["path"], other.string());
    EXPECT_EQ(st2["isCalibre"], false);

    // Another computer's fresh lock: locked, then read-only opens it without the lock.
    const fs::path lib = h.dir / "Shared";
    auto c3 = h.call("library_open", open_args(lib, "normal", "create", names_json()));
    ASSERT_EQ(answered(library_open(c3))["phase"], "open");
    // Opening another folder makes the program let go of the shared library, so the lock written
    // next is not mixed up with its own.
    auto c4 = h.call("library_open", open_args(other));
    (void)library_open(c4); // closes the shared library
    library::LockInfo info;
    info.computer = "other-pc";
    info.session = "s";
    info.pid = 1;
    // An age of about 0 seconds, well inside the 900 for which a lock counts as fresh.
    info.heartbeat_unix = static_cast<uint64_t>(std::time(nullptr));
    write_file(lib / ".zolvabooks" / "library.lock", library::lock_info_json(info));

    auto c5 = h.call("library_open", open_args(lib));
    auto locked = answered(library_open(c5));
    EXPECT_EQ(locked["phase"], "locked");
    EXPECT_EQ(locked["lockHolder"]["computer"], "other-pc");
    EXPECT_EQ(locked["lockHolder"]["sameComputer"], false);
    // The locked open did not open a library, yet the holder is still reported for the folder that
    // was tried.
    auto holder = h.call("library_lock_holder");
    EXPECT_EQ(answered(library_lock_holder(holder))["computer"], "other-pc");

    auto c6 = h.call("library_open", open_args(lib, "read_only"));
    auto ro = answered(library_open(c6));
    EXPECT_EQ(ro["phase"], "open");
    // readOnly holds the reason as text. For a library open for writing the key is absent, not
    // false, which is why the check after the take-over uses contains.
    EXPECT_EQ(ro["readOnly"], "requested");

    // The other computer's heartbeat is still fresh here, and take_over opens the library for
    // writing all the same.
    auto c7 = h.call("library_open", open_args(lib, "take_over"));
    auto taken = answered(library_open(c7));
    EXPECT_EQ(taken["phase"], "open");
    EXPECT_FALSE(taken.contains("readOnly"));
}

TEST(LibraryCommands, MakeLibraryOnlyForTheFolderThatNeedsSetUp)
{
    Harness h;
    const fs::path papers = h.dir / "Papers";
    write_file(papers / "A Book.epub", "not really");
    const fs::path elsewhere = h.dir / "Elsewhere";
    write_file(elsewhere / "b.txt", "x");
    // This open is what makes make_library possible: the command accepts it for the folder last
    // answered as "needs_setup". Elsewhere also holds a foreign file but was never opened, so it
    // is refused.
    auto first = h.call("library_open", open_args(papers));
    ASSERT_EQ(answered(library_open(first))["phase"], "needs_setup");

    auto wrong = h.call("library_open", open_args(elsewhere, "normal", "make_library", names_json()));
    auto e = ipc_refusal(library_open(wrong));
    EXPECT_EQ(e.message, "folder cannot be converted into a library here");
    EXPECT_EQ(e.detail, app::ipc::AppErrorCode::MoveOverlaps);

    auto no_names = h.call("library_open", open_args(papers, "normal", "make_library"));
    EXPECT_EQ(ipc_refusal(library_open(no_names)).message, "fallback names required");

    // The books themselves are the snapshot reader's to add; none is needed here.
    library::set_snapshot_service({ [](library::LibraryHandle&) -> library::LibResult<void> { return {}; },
        [](library::LibraryHandle&, const std::vector<library::BookFileRead>&, const std::optional<std::string>&)
            -> library::LibResult<library::RestoreSummary> { return library::RestoreSummary {}; } });
    // The two refusals before this left the pending set-up of Papers as it was, so it can still be
    // converted without opening it again.
    auto made = h.call("library_open", open_args(papers, "normal", "make_library", names_json()));
    auto st = answered(library_open(made));
    EXPECT_EQ(st["phase"], "open") << st.dump();
    EXPECT_TRUE(library::folder_has_library(papers));
    // The service is set outside the harness and would outlive this test, so the stubs are taken
    // out again.
    library::set_snapshot_service({});
}

TEST(LibraryCommands, KnownLibraries)
{
    Harness h;
    auto known = [&] {
        auto c = h.call("library_known");
        return answered(library_known(c));
    };
    EXPECT_EQ(known(), platform::Json::array());

    const fs::path a = h.dir / "A", b = h.dir / "B";
    // Opening B closes A, so A can be listed afterwards only because it is remembered.
    for (const auto& f : { a, b }) {
        auto c = h.call("library_open", open_args(f, "normal", "create", names_json()));
        ASSERT_EQ(answered(library_open(c))["phase"], "open");
    }
    // The default folder holds no library: not listed; B is current and listed once.
    EXPECT_EQ(known(), platform::Json::array({ a.string(), b.string() }));

    auto settings = app::settings::load_app_settings(h.app_state->data_dir);
    // The same folder as A in another spelling. The other added entry was never created on disk.
    settings.knownLibraries.push_back(a / ".");
    settings.knownLibraries.push_back(h.dir / "Deleted");
    ASSERT_TRUE(app::settings::save_app_settings(h.app_state->data_dir, settings).ok());
    // Takes the library out of A but leaves the folder. A and its second spelling both drop out of
    // the list, as a remembered folder is listed only while it holds a library.
    fs::remove_all(a / ".zolvabooks");
    EXPECT_EQ(known(), platform::Json::array({ b.string() }));

    auto d = h.call("library_open_default", { { "names", names_json() } });
    ASSERT_EQ(answered(library_open_default(d))["phase"], "open");
    // Once the default folder holds a library it comes first, ahead of B, which was opened
    // earlier.
    EXPECT_EQ(known()[0], h.app_state->default_library_dir.string());
}

TEST(LibraryCommands, ImportStatusIsTheRecordTheImportKeeps)
{
    Harness h;
    auto first = h.call("library_import_status");
    auto idle = answered(library_import_status(first));
    EXPECT_EQ(idle.at("state"), "idle");
    // No import runs here. The record is set directly, so the answer of 2 done out of 5 can only
    // come from the kept state.
    app::events::ImportProgress p;
    p.state = app::events::JobState::Running;
    p.total = 5;
    p.done = 2;
    app::lib_open::import_state_set(*h.shell, p, true);
    auto c = h.call("library_import_status");
    auto running = answered(library_import_status(c));
    EXPECT_EQ(running.at("state"), "running");
    EXPECT_EQ(running.at("total"), 5);
    EXPECT_EQ(running.at("done"), 2);
}
