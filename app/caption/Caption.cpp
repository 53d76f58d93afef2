/*
 * Keeps pages informed of their window's title-bar state, by pushing changes and by answering
 * window_caption. A push compares the new state with the stored one, then picks a script hook for
 * reader windows or an event for the others.
 */
#include "app/caption/Caption.h"

#include <cstdio>

#include "app/events/AppEvent.h"
#include "app/events/Members.h"
#include "app/events/ScriptHooks.h"

namespace app::caption {

using namespace app::ipc;

void push_caption_state(AppHandle& app, CaptionRecord& record, const events::CaptionState& next)
{
    auto old = record.state;
    // Stored before sending, so the record holds the newest state even if delivery fails; pushing
    // that same state again sends nothing.
    record.state = next;
    if (old == next)
        return;
    if (is_reader_window_label(record.label)) {
        app.eval_script(record.label, events::hook_script(events::ScriptHook::Caption, events::to_value<platform::Json>(next)));
        return;
    }
    auto serialized = events::serialize_app_event(events::WindowCaptionEvent { next });
    if (!serialized.ok()) {
        std::fprintf(stderr, "event: %s\n", serialized.error().c_str());
        return;
    }
    if (auto sent = app.emit_to_window(record.label, serialized->name, serialized->payload); !sent.ok())
        std::fprintf(stderr, "event: %s\n", sent.error().c_str());
}

Answer window_caption(Call& call)
{
    ZB_TRY(call.guard(WindowKind::Any));
    // Used as it stands when the shell has no flags for the window: not maximised, but active.
    events::CaptionState state { std::nullopt, std::nullopt, false, true };
    if (auto flags = call.handle().window_flags(call.label)) {
        state.maximized = flags->maximized;
        state.active = flags->active;
    }
    return Reply(events::to_value<platform::Json>(state));
}

void register_caption_commands(Router& router) { router.set_body("window_caption", window_caption); }

} // namespace app::caption
