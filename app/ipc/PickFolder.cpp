/*
 * Turns the app's folder dialog into a blocking call: the work goes to the blocking pool, and the
 * caller waits on a future for a path, an empty choice or an error.
 */
#include "app/ipc/PickFolder.h"

#include <future>

#include "app/ipc/Runtime.h"

namespace app::ipc {

platform::Result<std::optional<std::filesystem::path>, IpcError> pick_folder(AppHandle& app, std::string_view label)
{
    std::promise<platform::Result<std::optional<std::string>, std::string>> done;
    auto result = done.get_future();
    std::string owner(label);
    // The lambda refers to the promise on this stack frame, so this function must not return
    // before the result is set; the get() below ensures that.
    Runtime::shared().spawn_blocking([&app, &done, owner] {
        try {
            done.set_value(app.pick_folder(owner));
        } catch (const std::exception& ex) {
            done.set_value(platform::err(std::string(ex.what())));
        }
    });
    auto r = result.get();
    if (!r.ok())
        return platform::err(ipc_error_new(IpcErrorKind::Internal, r.error()));
    if (!r.value())
        return std::optional<std::filesystem::path> {};
    return std::optional<std::filesystem::path>(std::filesystem::path(*r.value()));
}

} // namespace app::ipc
