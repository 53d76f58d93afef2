#include "app/export/ExportCommands.h"

#include "app/export/ExportJobState.h"
#include "app/jobs/ConversionSlot.h"
#include "app/jobs/SingleJob.h"

namespace app::export_ {

ipc::Answer export_status(ipc::Call& call) { return jobs::job_status<ExportJobState>(call, export_status_serialize); }

ipc::Answer export_cancel(ipc::Call& call)
{
    // A job waiting for the slot to convert a book sees its flag at once
    // instead of after the conversion in progress.
    return jobs::job_cancel<ExportJobState>(call, [] { jobs::conversion_slot_wake(jobs::conversion_slot()); });
}

ipc::Answer export_dismiss(ipc::Call& call)
{
    return jobs::job_dismiss<ExportJobState, events::ExportEvent>(call, [](ExportJobState& s) { s.folder.reset(); });
}

ipc::Answer export_close(ipc::Call& call)
{
    ZB_TRY(call.guard(ipc::WindowKind::Main));
    auto& state = call.handle().states().state<ExportJobState>();
    std::lock_guard lock(state.mutex);
    state.prepared.reset();
    state.chosen.reset();
    ++state.generation;
    return ipc::Reply(nullptr);
}

void register_export_commands(ipc::Router& router)
{
    router.set_body("export_status", export_status);
    router.set_body("export_cancel", export_cancel);
    router.set_body("export_close", export_close);
    router.set_body("export_dismiss", export_dismiss);
}

} // namespace app::export_
