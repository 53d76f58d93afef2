#pragma once
// Shared helpers of the settings and update commands: running file work on
// the blocking pool, announcing events, and turning save failures into the
// command error record.

#include <functional>
#include <future>
#include <memory>
#include <string>
#include <string_view>

#include "app/ipc/AppHandle.h"
#include "app/ipc/IpcError.h"
#include "app/ipc/Runtime.h"
#include "app/settings/AppSettings.h"
#include "platform/Json.h"
#include "platform/Result.h"

namespace app::settings {

// Runs job on the blocking pool and waits for it. A job that throws becomes
// an internal error with the failure's text.
template <class T>
platform::Result<T, ipc::IpcError> run_blocking(std::function<platform::Result<T, ipc::IpcError>()> job)
{
    auto promise = std::make_shared<std::promise<platform::Result<T, ipc::IpcError>>>();
    auto future = promise->get_future();
    ipc::Runtime::shared().spawn_blocking([promise, job = std::move(job)]() mutable {
        try {
            promise->set_value(job());
        } catch (const std::exception& ex) {
            promise->set_value(platform::err(ipc::ipc_error_new(ipc::IpcErrorKind::Internal,
                std::string("the blocking task failed: ") + ex.what())));
        } catch (...) {
            promise->set_value(
                platform::err(ipc::ipc_error_new(ipc::IpcErrorKind::Internal, "the blocking task failed")));
        }
    });
    return future.get();
}

// Emits to "main" then "settings"; a failure is one line "event: ..." on stderr.
void emit_app_event(ipc::AppHandle& app, std::string_view name, const platform::Json& payload);

// File-system error categories to command error kinds.
ipc::IpcError ipc_error_from_io(std::error_code code, std::string message);
ipc::IpcError ipc_error_from_save(const SaveError& e);

} // namespace app::settings
