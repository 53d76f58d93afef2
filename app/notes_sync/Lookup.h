#pragma once
// Where every notes-sync path starts: which library is open, its notes-sync
// settings, and whether a folder may receive notes files.

#include <filesystem>
#include <optional>
#include <string>

#include "app/ipc/AppHandle.h"
#include "app/ipc/IpcError.h"
#include "app/settings/AppSettings.h"
#include "platform/Result.h"

namespace app::notes_sync {

// The open library's uid, which is also its notes-sync key; none while no
// library is open or its uid is not known yet.
std::optional<std::string> library_uid_of_state(ipc::AppHandle& app);
// settings.json loaded afresh, and the entry that applies to that library.
settings::NotesSyncSettings current_notes_settings(ipc::AppHandle& app, const std::optional<std::string>& uid);

// An existing directory (a link to one passes) that overlaps neither the
// library folder nor the data folder.
platform::Result<void, ipc::IpcError> check_notes_folder(ipc::AppHandle& app, const std::filesystem::path& folder);

ipc::IpcError no_library_open();

} // namespace app::notes_sync
