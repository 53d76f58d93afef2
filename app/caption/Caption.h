#pragma once
// Title-bar state for pages. Linux windows keep their native title bar, so the
// state comes from the shell's maximised and focus flags and nothing is hovered
// or pressed; pages learn it by asking, by event, or (reader windows) by hook.

#include <string>

#include "app/events/LibraryPayloads.h"
#include "app/ipc/Router.h"

namespace app::caption {

struct CaptionRecord {
    std::string label;
    events::CaptionState state { std::nullopt, std::nullopt, false, true };
};

// Stores the new state and, when it changed, sends it to that one window.
void push_caption_state(ipc::AppHandle& app, CaptionRecord& record, const events::CaptionState& next);

ipc::Answer window_caption(ipc::Call& call);

void register_caption_commands(ipc::Router& router);

} // namespace app::caption
