#pragma once
// The set-up step: settles the folders and brings stored state into memory.

#include "app/ipc/AppHandle.h"
#include "app/lib/AppState.h"
#include "platform/Folders.h"

namespace app::lib {

// Fails only when a per-user folder cannot be resolved ("unknown path").
platform::Result<void, std::string> setup(ipc::AppHandle& app, const platform::EnvLookup& env);

} // namespace app::lib
