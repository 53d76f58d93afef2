/*
 * Answers the notes sync commands of the settings window. Settings are kept per library under its
 * uid, with one global record used while no library is open. A change is made inside one blocking
 * load and save, then the runtime's error is cleared or a run is started where that applies, and
 * the status is built last so that it shows the outcome. The answer uses the record the change
 * produced, not one loaded again.
 */
#include "app/notes_sync/Commands.h"

#include "app/ipc/PickFolder.h"
#include "app/notes_sync/Lookup.h"
#include "app/notes_sync/NotesSyncHost.h"
#include "app/notes_sync/Patch.h"
#include "app/notes_sync/Runtime.h"
#include "app/settings/Blocking.h"
#include "app/settings/PerLibrary.h"

namespace app::notes_sync {

namespace {

using ipc::Answer;
using ipc::Call;
using ipc::IpcError;
using ipc::IpcErrorKind;
using ipc::Reject;
using ipc::WindowKind;
using settings::AppSettings;
using settings::NotesSyncSettings;

// Without a library the key is the empty string, and the runtime's errors and last run are looked
// up under it too.
std::string key_of(const std::optional<std::string>& uid) { return uid.value_or(""); }

// An empty uid counts as no library, the same as an absent one.
bool library_open(const std::optional<std::string>& uid) { return uid && !uid->empty(); }

Answer status_answer(ipc::AppHandle& app, const NotesSyncSettings& s, const std::optional<std::string>& uid)
{
    return ipc::Reply(notes_sync_status(app, s, key_of(uid)));
}

// One locked load, change and save of settings.json. A file of a newer
// program is left as it is, and the answer shows the changed record anyway.
platform::Result<void, IpcError> change_settings(ipc::AppHandle& app, const std::function<void(AppSettings&)>& change)
{
    auto saved = settings::modify_app_settings(notes_sync_host(app).data_dir, change);
    if (!saved.ok() && saved.error().kind != settings::SaveFailure::NewerVersion)
        return platform::err(ipc::ipc_error_new(IpcErrorKind::Internal, saved.error().message));
    return {};
}

// The library's record taken over: the global entry goes back to the defaults
// once libraries keep their own.
void store_for_library(AppSettings& s, const std::string& key, const NotesSyncSettings& record)
{
    // While legacyOwnerPath is set, the global record is left untouched.
    if (!s.legacyOwnerPath)
        s.notesSync = NotesSyncSettings {};
    s.notesSyncByLibrary[key] = record;
}

Answer status_command(Call& c)
{
    ZB_TRY(c.guard(WindowKind::Settings));
    auto& app = c.handle();
    auto uid = library_uid_of_state(app);
    return status_answer(app, current_notes_settings(app, uid), uid);
}

Answer set_command(Call& c)
{
    // The patch is decoded before the window check, so a malformed one is answered as an argument
    // error whichever window sent it.
    NotesSyncPatch patch = ZB_TRY(c.arg<NotesSyncPatch>("patch"));
    ZB_TRY(c.guard(WindowKind::Settings));
    auto& app = c.handle();
    const auto uid = library_uid_of_state(app);
    const std::string key = key_of(uid);
    NotesSyncSettings result;
    ZB_TRY((settings::run_blocking<bool>([&]() -> platform::Result<bool, IpcError> {
        ZB_TRY(change_settings(app, [&](AppSettings& s) {
            if (library_open(uid)) {
                // Starts from the settings in force for this library, so the patch is applied on
                // top of them and not on top of the defaults.
                result = settings::notes_sync_settings_for(s, key);
                apply_patch(result, patch);
                if (!s.legacyOwnerPath)
                    s.notesSync = NotesSyncSettings {};
                // A record back at its defaults needs no entry when the global record is at its
                // defaults as well. While legacyOwnerPath is set the global record may say
                // something else, so even an all-default record is stored.
                if (result.is_default() && !s.legacyOwnerPath && s.notesSync.is_default())
                    s.notesSyncByLibrary.erase(key);
                else
                    s.notesSyncByLibrary[key] = result;
            } else {
                apply_patch(s.notesSync, patch);
                result = s.notesSync;
            }
        }));
        return true;
    })));
    auto& rt = notes_sync_runtime(app);
    // A patch without clearFolder counts as false and keeps the last error.
    if (patch.clearFolder.value_or(false))
        rt.clear_error(key);
    // The settings are already saved, so a run that cannot start does not turn the change into a
    // refusal.
    if (result.enabled && library_open(uid))
        (void)notes_sync_run(app, key, uid, result);
    return status_answer(app, result, uid);
}

Answer choose_folder_command(Call& c)
{
    ZB_TRY(c.guard(WindowKind::Settings));
    auto& app = c.handle();
    // The picker can stay open for a long time, so the library is noted before it is shown.
    const auto before = library_uid_of_state(app);
    auto picked = ipc::pick_folder(app, c.label);
    if (!picked.ok())
        return platform::err(Reject(std::move(picked).error()));
    if (!picked.value())
        return ipc::Reply(nullptr);
    const std::filesystem::path folder = *picked.value();
    const auto uid = library_uid_of_state(app);
    // If another library was opened meanwhile, the choice is dropped and answered like a cancelled
    // picker, so the folder does not end up in the wrong library's settings.
    if (uid != before)
        return ipc::Reply(nullptr);
    // Checked before the save, so a refused folder leaves the stored one in place.
    if (auto checked = check_notes_folder(app, folder); !checked.ok())
        return platform::err(Reject(std::move(checked).error()));
    const std::string key = key_of(uid);
    NotesSyncSettings stored;
    ZB_TRY((settings::run_blocking<bool>([&]() -> platform::Result<bool, IpcError> {
        ZB_TRY(change_settings(app, [&](AppSettings& s) {
            if (library_open(uid)) {
                stored = settings::notes_sync_settings_for(s, key);
                stored.folder = folder;
                store_for_library(s, key, stored);
            } else {
                s.notesSync.folder = folder;
                stored = s.notesSync;
            }
        }));
        return true;
    })));
    // The last error belonged to the previous folder.
    notes_sync_runtime(app).clear_error(key);
    if (stored.enabled)
        notes_sync_after_change(app);
    return status_answer(app, stored, uid);
}

Answer reveal_command(Call& c)
{
    ZB_TRY(c.guard(WindowKind::Settings));
    auto& app = c.handle();
    ZB_TRY((settings::run_blocking<bool>([&]() -> platform::Result<bool, IpcError> {
        auto s = current_notes_settings(app, library_uid_of_state(app));
        std::error_code ec;
        // With an error code is_directory returns false instead of throwing, so a folder that
        // cannot be reached is answered as missing.
        if (!s.folder || !std::filesystem::is_directory(*s.folder, ec))
            return platform::err(ipc::ipc_error_new(IpcErrorKind::NotFound, "notes_sync.folder_missing"));
        if (auto shown = app.reveal(s.folder->string()); !shown.ok())
            return platform::err(ipc::ipc_error_new(IpcErrorKind::Internal, shown.error()));
        return true;
    })));
    return ipc::Reply(nullptr);
}

Answer run_command(Call& c)
{
    ZB_TRY(c.guard(WindowKind::Settings));
    auto& app = c.handle();
    const auto uid = library_uid_of_state(app);
    // Here the run is what was asked for, so its failure is the answer, unlike in set_command.
    auto ran = notes_sync_run(app, key_of(uid), uid, current_notes_settings(app, uid));
    if (!ran.ok())
        return platform::err(Reject(std::move(ran).error()));
    // Read again because the library may have changed during the run: the status describes the one
    // open now.
    const auto now = library_uid_of_state(app);
    return status_answer(app, current_notes_settings(app, now), now);
}

} // namespace

// Builds the answer in a fixed key order. The keys folder, last and lastError are left out when
// there is nothing to report, not sent as null.
platform::OrderedJson notes_sync_status(ipc::AppHandle& app, const NotesSyncSettings& s, const std::string& key)
{
    platform::OrderedJson o = platform::OrderedJson::object();
    o["enabled"] = s.enabled;
    if (s.folder)
        o["folder"] = settings::path_text(*s.folder);
    o["frontmatter"] = s.frontmatter;
    o["groupByAuthor"] = s.groupByAuthor;
    o["wikilinks"] = s.wikilinks;
    auto& rt = notes_sync_runtime(app);
    if (auto last = rt.last_run(key))
        o["last"] = last_run_json(*last);
    auto error = rt.last_error(key);
    // An error the runtime recorded goes first. The missing folder is worked out afresh for each
    // status and not stored, so the message disappears once the folder is back.
    if (!error && s.folder) {
        std::error_code ec;
        if (!std::filesystem::is_directory(*s.folder, ec))
            error = "notes_sync.folder_missing";
    }
    if (error)
        o["lastError"] = *error;
    return o;
}

void register_notes_sync_state(ipc::StateRegistry& states) { states.try_manage(std::make_shared<NotesSyncRuntime>()); }

// The bodies are local to this source file, so the names bound here are the way to reach them.
void register_notes_sync_commands(ipc::Router& router)
{
    router.set_body("settings_notes_sync_status", status_command);
    router.set_body("settings_notes_sync_set", set_command);
    router.set_body("settings_notes_sync_choose_folder", choose_folder_command);
    router.set_body("settings_notes_sync_reveal", reveal_command);
    router.set_body("settings_notes_sync_run", run_command);
}

} // namespace app::notes_sync
