#pragma once
// The blocking step every opening command ends in: the gate taken for a
// library operation, the open, the status it left, the gate released.

#include <filesystem>
#include <optional>

#include "app/events/LibraryPayloads.h"
#include "app/ipc/AppHandle.h"
#include "app/ipc/Call.h"
#include "app/library/OpenPlan.h"
#include "library/Library.h"

namespace app::library_commands {

platform::Result<events::LibraryStatus, ipc::IpcError> open_under_gate(ipc::AppHandle& app,
    const std::filesystem::path& folder, library::OpenMode mode, lib_open::OpenRequest request,
    std::optional<library::LibraryNames> names);

// The status as the commands answer it, keys in their declared order.
ipc::Reply status_reply(const events::LibraryStatus& status);

} // namespace app::library_commands
