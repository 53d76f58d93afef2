/*
 * Reads the open library and its settings through the registered NotesSyncHost.
 * library_uid_of_state gives the uid that current_notes_settings uses to pick an entry from
 * settings.json, and check_notes_folder compares a candidate folder with the library and data
 * folders. The uid and settings are not cached here, so a caller asks again to learn whether the
 * library has changed.
 */
#include "app/notes_sync/Lookup.h"

#include "app/notes_sync/NotesSyncHost.h"
#include "app/settings/PerLibrary.h"
#include "library/PathOverlap.h"

namespace app::notes_sync {

NotesSyncHost& notes_sync_host(ipc::AppHandle& app) { return app.states().state<NotesSyncHost>(); }

std::optional<std::string> library_uid_of_state(ipc::AppHandle& app)
{
    auto& host = notes_sync_host(app);
    return host.library ? host.library->uid() : std::nullopt;
}

settings::NotesSyncSettings current_notes_settings(ipc::AppHandle& app, const std::optional<std::string>& uid)
{
    auto s = settings::load_app_settings(notes_sync_host(app).data_dir);
    return settings::notes_sync_settings_for(s, uid ? std::optional<std::string_view>(*uid) : std::nullopt);
}

platform::Result<void, ipc::IpcError> check_notes_folder(ipc::AppHandle& app, const std::filesystem::path& folder)
{
    using ipc::IpcErrorKind;
    std::error_code ec;
    // The error_code overload returns false on a failed look-up instead of throwing, so such a
    // path also ends as folder_missing.
    if (!folder.is_absolute() || !std::filesystem::is_directory(folder, ec))
        return platform::err(ipc::ipc_error_new(IpcErrorKind::InvalidRequest, "notes_sync.folder_missing"));
    auto& host = notes_sync_host(app);
    // Checked before the data folder, so a folder that overlaps both is reported as
    // overlaps_library.
    if (auto lib = host.library ? host.library->folder() : std::nullopt; lib && library::paths_overlap(folder, *lib))
        return platform::err(ipc::ipc_error_with(IpcErrorKind::InvalidRequest, "notes_sync.overlaps_library", ipc::AppErrorCode::MoveOverlaps));
    if (!host.data_dir.empty() && library::paths_overlap(folder, host.data_dir))
        return platform::err(ipc::ipc_error_with(IpcErrorKind::InvalidRequest, "notes_sync.overlaps_data", ipc::AppErrorCode::MoveOverlaps));
    return {};
}

ipc::IpcError no_library_open()
{
    return ipc::ipc_error_with(ipc::IpcErrorKind::Conflict, "no library is open", ipc::AppErrorCode::LibraryNotOpen);
}

} // namespace app::notes_sync
