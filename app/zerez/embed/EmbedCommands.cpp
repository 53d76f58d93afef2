#include "app/zerez/embed/EmbedCommands.h"

#include "app/events/AppEvent.h"
#include "app/zerez/embed/EmbedMetaState.h"

namespace app::zerez::embed {

namespace {

EmbedMetaState& state_of(ipc::Call& call) { return call.handle().states().state<EmbedMetaState>(); }

} // namespace

ipc::Answer zerez_embed_status(ipc::Call& call)
{
    ZB_TRY(call.guard(ipc::WindowKind::Main));
    auto& state = state_of(call);
    std::optional<events::EmbedMetaStatus> copy;
    {
        std::lock_guard lock(state.mutex);
        copy = state.status;
    }
    if (!copy)
        return ipc::Reply(nullptr);
    return ipc::Reply(write_embed_status(*copy));
}

ipc::Answer zerez_embed_cancel(ipc::Call& call)
{
    ZB_TRY(call.guard(ipc::WindowKind::Main));
    auto& state = state_of(call);
    std::lock_guard lock(state.mutex);
    jobs::raise_stop(state.stop);
    return ipc::Reply(nullptr);
}

ipc::Answer zerez_embed_dismiss(ipc::Call& call)
{
    ZB_TRY(call.guard(ipc::WindowKind::Main));
    auto& state = state_of(call);
    std::lock_guard lock(state.mutex);
    if (state.stop)
        return ipc::Reply(nullptr);
    state.status.reset();
    events::emit_app_event(call.handle(), events::EmbedMetadataEvent {});
    return ipc::Reply(nullptr);
}

void register_embed_commands(ipc::Router& router)
{
    router.set_body("zerez_embed_status", zerez_embed_status);
    router.set_body("zerez_embed_cancel", zerez_embed_cancel);
    router.set_body("zerez_embed_dismiss", zerez_embed_dismiss);
}

} // namespace app::zerez::embed
