#pragma once
// The settings window's notes-sync panel: status, change the options, choose
// the folder, show it in the file manager, sync now.

#include <string>

#include "app/ipc/AppHandle.h"
#include "app/ipc/Router.h"
#include "app/settings/AppSettings.h"
#include "platform/Json.h"

namespace app::notes_sync {

// Registers the NotesSyncRuntime record, created empty. The NotesSyncHost is
// registered by whoever builds the library state.
void register_notes_sync_state(ipc::StateRegistry& states);

// Installs settings_notes_sync_status, _set, _choose_folder, _reveal and _run.
void register_notes_sync_commands(ipc::Router& router);

// The status record for a library's settings; `key` is empty with no library.
platform::OrderedJson notes_sync_status(ipc::AppHandle& app, const settings::NotesSyncSettings& s, const std::string& key);

} // namespace app::notes_sync
