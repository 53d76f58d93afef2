#pragma once
// The job gate looked at without taking it, so a command is refused before it
// shows a dialog or starts work that the gate would refuse later anyway.

#include "app/ipc/AppHandle.h"
#include "app/ipc/IpcError.h"
#include "platform/Result.h"

namespace app::library_commands {

// Shutting down, then a library-wide job (its own refusal), then a running
// export; a program without a gate refuses nothing.
platform::Result<void, ipc::IpcError> check_job_gate(ipc::AppHandle& app);

} // namespace app::library_commands
