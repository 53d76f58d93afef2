#pragma once
// The status, cancel and dismiss commands of a job family with one job at a
// time. A State has `mutex`, an optional `status` record and a `stop` flag.

#include <functional>
#include <mutex>

#include "app/events/AppEvent.h"
#include "app/ipc/Call.h"
#include "app/jobs/StopFlag.h"

namespace app::jobs {

// The current status written by `write`, or null when there is no job.
template <class State, class Write>
ipc::Answer job_status(ipc::Call& call, Write write)
{
    ZB_TRY(call.guard(ipc::WindowKind::Main));
    auto& state = call.handle().states().state<State>();
    decltype(state.status) copy;
    {
        std::lock_guard lock(state.mutex);
        copy = state.status;
    }
    if (!copy)
        return ipc::Reply(nullptr);
    return ipc::Reply(write(*copy));
}

// Raises the running job's stop flag; `on_raised` runs under the lock when it did.
template <class State>
ipc::Answer job_cancel(ipc::Call& call, const std::function<void()>& on_raised = {})
{
    ZB_TRY(call.guard(ipc::WindowKind::Main));
    auto& state = call.handle().states().state<State>();
    std::lock_guard lock(state.mutex);
    if (raise_stop(state.stop) && on_raised)
        on_raised();
    return ipc::Reply(nullptr);
}

// Clears a finished job (never a running one) and sends the family's event
// with the empty payload. It is sent under the lock, so no later change can
// be published first. `clear` forgets what else the job left behind.
template <class State, class Event>
ipc::Answer job_dismiss(ipc::Call& call, const std::function<void(State&)>& clear = {})
{
    ZB_TRY(call.guard(ipc::WindowKind::Main));
    auto& state = call.handle().states().state<State>();
    std::lock_guard lock(state.mutex);
    if (state.stop)
        return ipc::Reply(nullptr);
    state.status.reset();
    if (clear)
        clear(state);
    events::emit_app_event(call.handle(), Event {});
    return ipc::Reply(nullptr);
}

} // namespace app::jobs
