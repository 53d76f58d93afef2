#include "app/kindle/KindleCommands.h"

#include "app/events/AppEvent.h"
#include "app/jobs/ConversionSlot.h"
#include "app/kindle/KindleJobState.h"

namespace app::kindle {

namespace {

KindleJobState& state_of(ipc::Call& call) { return call.handle().states().state<KindleJobState>(); }

} // namespace

ipc::Answer kindle_status(ipc::Call& call)
{
    ZB_TRY(call.guard(ipc::WindowKind::Main));
    auto& state = state_of(call);
    std::optional<events::KindleJobView> copy;
    {
        std::lock_guard lock(state.mutex);
        copy = state.status;
    }
    if (!copy)
        return ipc::Reply(nullptr);
    return ipc::Reply(write_kindle_status(*copy));
}

ipc::Answer kindle_cancel(ipc::Call& call)
{
    ZB_TRY(call.guard(ipc::WindowKind::Main));
    auto& state = state_of(call);
    std::lock_guard lock(state.mutex);
    // A send waiting for the slot to convert a book stops at once.
    if (jobs::raise_stop(state.stop))
        jobs::conversion_slot_wake(jobs::conversion_slot());
    return ipc::Reply(nullptr);
}

ipc::Answer kindle_dismiss(ipc::Call& call)
{
    ZB_TRY(call.guard(ipc::WindowKind::Main));
    auto& state = state_of(call);
    std::lock_guard lock(state.mutex);
    if (state.stop)
        return ipc::Reply(nullptr);
    state.status.reset();
    events::emit_app_event(call.handle(), events::KindleEvent {});
    return ipc::Reply(nullptr);
}

void register_kindle_commands(ipc::Router& router)
{
    router.set_body("kindle_status", kindle_status);
    router.set_body("kindle_cancel", kindle_cancel);
    router.set_body("kindle_dismiss", kindle_dismiss);
}

} // namespace app::kindle
