#pragma once
// The system folder picker for commands that let the user choose a folder. A
// cancelled picker is the user's choice, not a failure.

#include <filesystem>
#include <optional>

#include "app/ipc/AppHandle.h"
#include "app/ipc/IpcError.h"

namespace app::ipc {

// Blocks the calling task until the dialog closes; the dialog itself runs on
// the main thread, owned by the calling window.
platform::Result<std::optional<std::filesystem::path>, IpcError> pick_folder(AppHandle& app, std::string_view window_label);

} // namespace app::ipc
