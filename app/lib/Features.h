#pragma once
// Brings the built features into the running program: their shared records,
// their commands, and their parts of start-up and exit.

#include <memory>

#include "app/config/AppContext.h"
#include "app/ipc/Router.h"
#include "app/lib/AppState.h"
#include "app/lib/RunEvents.h"
#include "app/settings/WindowControl.h"

namespace app::lib {

// Before set-up: the records that commands reach, and the command bodies.
void register_feature_states(ipc::StateRegistry& states);
void register_feature_commands(ipc::Router& router);

// Set-up steps 13 and 14 and the feature records that need the folders.
void start_features(ipc::AppHandle& app, const config::AppContext& ctx, const AppState& state,
    std::shared_ptr<settings::WindowControl> windows);

// The update feature's part of ending the application.
void add_update_exit_rules(ipc::AppHandle& app, ExitServices& exit);

} // namespace app::lib
