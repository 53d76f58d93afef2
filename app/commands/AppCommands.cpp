/*
 * Answers application-wide commands: facts for any window, and quitting or showing the data folder
 * for the main window alone. Each handler runs its window guard first, so a refused call has no
 * effect.
 */
#include "app/commands/AppCommands.h"

#include <future>

#include "app/ipc/Runtime.h"
#include "app/lib/AppState.h"

namespace app::commands {

using namespace app::ipc;

Answer get_app_info(Call& call)
{
    ZB_TRY(call.guard(WindowKind::Any));
    auto& state = call.handle().states().state<lib::AppState>();
    // Without a data folder the whole answer is refused, with a detail code that pages can test
    // for.
    if (!state.data_dir_ready)
        return platform::err(Reject(ipc_error_with(
            IpcErrorKind::Internal, "data folder could not be created", AppErrorCode::DataDirUnavailable)));
    platform::OrderedJson info = platform::OrderedJson::object();
    info["version"] = lib::app_version();
    info["os"] = "linux";
    info["dataDirOverridden"] = state.data_dir_overridden;
    info["features"] = { { "calibreMigration", true } };
    info["bookFormats"] = book_file_formats;
    return Reply(info);
}

Answer app_quit(Call& call)
{
    ZB_TRY(call.guard(WindowKind::Main));
    call.handle().exit(0);
    return platform::Json(nullptr);
}

Answer app_show_data_folder(Call& call)
{
    ZB_TRY(call.guard(WindowKind::Main));
    auto dir = call.handle().states().state<lib::AppState>().data_dir;
    // The worker refers to this local promise and to the call's handle. Waiting on `result` below
    // keeps both alive until the worker has set its value, so the wait must not be removed or
    // given a timeout.
    std::promise<platform::Result<void, std::string>> done;
    auto result = done.get_future();
    AppHandle* app = &call.handle();
    Runtime::shared().spawn_blocking([&done, app, dir] { done.set_value(app->reveal(dir.string())); });
    auto r = result.get();
    if (!r.ok())
        return platform::err(Reject(ipc_error_new(IpcErrorKind::Internal, r.error())));
    return platform::Json(nullptr);
}

void register_app_commands(Router& router)
{
    router.set_body("get_app_info", get_app_info);
    router.set_body("app_quit", app_quit);
    router.set_body("app_show_data_folder", app_show_data_folder);
}

} // namespace app::commands
