/*
 * Turns the state of the job gate into a refusal or a go-ahead.
 */
#include "app/library_commands/GateCheck.h"

#include "app/jobs/ExclusiveJobGate.h"

namespace app::library_commands {

platform::Result<void, ipc::IpcError> check_job_gate(ipc::AppHandle& app)
{
    auto* gate = app.states().try_state<jobs::ExclusiveJobGate>();
    if (!gate)
        return {};
    // One snapshot serves all the checks, so they describe the same moment. Nothing is reserved,
    // and a job may start right after this returns.
    const auto f = gate->snapshot();
    if (f.shutting_down)
        return platform::err(ipc::ipc_error_new(ipc::IpcErrorKind::Conflict, "application is shutting down"));
    if (f.job)
        return platform::err(jobs::job_gate_busy_error(*f.job));
    if (f.running_exports > 0)
        return platform::err(
            ipc::ipc_error_with(ipc::IpcErrorKind::Conflict, "an export is running", ipc::AppErrorCode::ExportRunning));
    return {};
}

} // namespace app::library_commands
