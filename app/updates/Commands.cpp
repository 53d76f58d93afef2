/*
 * Connects the window commands to the updater. Each handler first calls the guard for the window
 * kind it was registered with, then answers with a status or restart value. The main and settings
 * windows share the handlers for status and restart.
 */
#include "app/updates/Commands.h"

#include "app/settings/Blocking.h"
#include "app/updates/Check.h"
#include "app/updates/Restart.h"
#include "app/updates/UpdatesState.h"

namespace app::updates {

namespace {

using ipc::Answer;
using ipc::Call;
using ipc::WindowKind;

Answer status_of(Call& c, WindowKind window)
{
    ZB_TRY(c.guard(window));
    return update_status_value(update_status_snapshot(c.handle()));
}

Answer check(Call& c)
{
    ZB_TRY(c.guard(WindowKind::Settings));
    auto* app = &c.handle();
    // The check can include a whole download, so it goes through run_blocking. The lambda captures
    // the app pointer and not the Call.
    auto status = ZB_TRY(settings::run_blocking<UpdateStatus>(
        [app]() -> platform::Result<UpdateStatus, ipc::IpcError> { return check_for_update(*app, true); }));
    return update_status_value(status);
}

Answer restart(Call& c, WindowKind window)
{
    ZB_TRY(c.guard(window));
    // Refuses before restart_into_update is reached unless a kept update is ready, so a click
    // during a download or an installation gets an error reply.
    if (update_status_snapshot(c.handle()).state != UpdateState::Ready)
        return platform::err(ipc::Reject(ipc::ipc_error_new(ipc::IpcErrorKind::InvalidRequest, "no update is waiting")));
    return restart_reply_value(restart_into_update(c.handle()));
}

} // namespace

void register_update_commands(ipc::Router& router)
{
    router.set_body("settings_update_check", check);
    router.set_body("settings_update_status", [](Call& c) { return status_of(c, WindowKind::Settings); });
    router.set_body("update_status", [](Call& c) { return status_of(c, WindowKind::Main); });
    router.set_body("update_restart", [](Call& c) { return restart(c, WindowKind::Main); });
    router.set_body("settings_update_restart", [](Call& c) { return restart(c, WindowKind::Settings); });
}

} // namespace app::updates
