#include "app/comic_optimize/ComicOptimizeCommands.h"

#include "app/comic_optimize/ComicOptimizeJobState.h"
#include "app/events/AppEvent.h"

namespace app::comic_optimize {

namespace {

ComicOptimizeJobState& state_of(ipc::Call& call) { return call.handle().states().state<ComicOptimizeJobState>(); }

} // namespace

ipc::Answer comics_optimize_status(ipc::Call& call)
{
    ZB_TRY(call.guard(ipc::WindowKind::Main));
    auto& state = state_of(call);
    std::optional<events::ComicOptimizeStatus> copy;
    {
        std::lock_guard lock(state.mutex);
        copy = state.status;
    }
    if (!copy)
        return ipc::Reply(nullptr);
    return ipc::Reply(write_comic_optimize_status(*copy));
}

ipc::Answer comics_optimize_cancel(ipc::Call& call)
{
    ZB_TRY(call.guard(ipc::WindowKind::Main));
    auto& state = state_of(call);
    std::lock_guard lock(state.mutex);
    jobs::raise_stop(state.stop);
    return ipc::Reply(nullptr);
}

ipc::Answer comics_optimize_dismiss(ipc::Call& call)
{
    ZB_TRY(call.guard(ipc::WindowKind::Main));
    auto& state = state_of(call);
    std::lock_guard lock(state.mutex);
    if (state.stop)
        return ipc::Reply(nullptr);
    state.status.reset();
    state.output_file.reset();
    events::emit_app_event(call.handle(), events::ComicOptimizeEvent {});
    return ipc::Reply(nullptr);
}

void register_comic_optimize_commands(ipc::Router& router)
{
    router.set_body("comics_optimize_status", comics_optimize_status);
    router.set_body("comics_optimize_cancel", comics_optimize_cancel);
    router.set_body("comics_optimize_dismiss", comics_optimize_dismiss);
}

} // namespace app::comic_optimize
