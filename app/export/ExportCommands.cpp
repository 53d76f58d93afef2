#include "app/export/ExportCommands.h"

#include "app/events/AppEvent.h"
#include "app/export/ExportJobState.h"
#include "app/jobs/ConversionSlot.h"

namespace app::export_ {

namespace {

ExportJobState& state_of(ipc::Call& call) { return call.handle().states().state<ExportJobState>(); }

} // namespace

ipc::Answer export_status(ipc::Call& call)
{
    ZB_TRY(call.guard(ipc::WindowKind::Main));
    auto& state = state_of(call);
    std::optional<events::ExportStatus> copy;
    {
        std::lock_guard lock(state.mutex);
        copy = state.status;
    }
    if (!copy)
        return ipc::Reply(nullptr);
    return ipc::Reply(export_status_serialize(*copy));
}

ipc::Answer export_cancel(ipc::Call& call)
{
    ZB_TRY(call.guard(ipc::WindowKind::Main));
    auto& state = state_of(call);
    std::lock_guard lock(state.mutex);
    // A job waiting for the slot to convert a book sees its flag at once
    // instead of after the conversion in progress.
    if (jobs::raise_stop(state.stop))
        jobs::conversion_slot_wake(jobs::conversion_slot());
    return ipc::Reply(nullptr);
}

ipc::Answer export_close(ipc::Call& call)
{
    ZB_TRY(call.guard(ipc::WindowKind::Main));
    auto& state = state_of(call);
    std::lock_guard lock(state.mutex);
    state.prepared.reset();
    state.chosen.reset();
    ++state.generation;
    return ipc::Reply(nullptr);
}

ipc::Answer export_dismiss(ipc::Call& call)
{
    ZB_TRY(call.guard(ipc::WindowKind::Main));
    auto& state = state_of(call);
    std::lock_guard lock(state.mutex);
    if (state.stop)
        return ipc::Reply(nullptr);
    state.status.reset();
    state.folder.reset();
    // Sent under the lock, so no later change can be published first.
    events::emit_app_event(call.handle(), events::ExportEvent {});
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
