/*
 * Runs one library open to its end on the blocking runner and returns the cached status it leaves,
 * so an open that fails is still answered as a status.
 */
#include "app/library_commands/OpenStep.h"

#include "app/events/Members.h"
#include "app/ipc/BookFrame.h"
#include "app/jobs/ExclusiveJobGate.h"
#include "app/library/Open.h"

namespace app::library_commands {

platform::Result<events::LibraryStatus, ipc::IpcError> open_under_gate(ipc::AppHandle& app,
    const std::filesystem::path& folder, library::OpenMode mode, lib_open::OpenRequest request,
    std::optional<library::LibraryNames> names)
{
    return ipc::run_blocking<events::LibraryStatus>([&]() -> ipc::FrameResult<events::LibraryStatus> {
        std::optional<jobs::ExclusiveJobGuard> held;
        // An app without a registered gate opens ungated. A busy gate returns its error here,
        // before the folder is touched.
        if (auto* gate = app.states().try_state<jobs::ExclusiveJobGate>())
            held.emplace(ZB_TRY(jobs::exclusive_job_begin(*gate, jobs::ExclusiveJobKind::LibraryOperation)));
        lib_open::open_library_folder(app, folder, mode, request, std::move(names));
        // Copied before the release, while the gate still keeps other exclusive jobs out.
        auto status = lib_open::cached_status(lib_open::library_state(app));
        if (held)
            held->release();
        return status;
    });
}

ipc::Reply status_reply(const events::LibraryStatus& status)
{
    return ipc::Reply(events::to_value<platform::OrderedJson>(status));
}

} // namespace app::library_commands
