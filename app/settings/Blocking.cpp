/*
 * Finds the shared SettingsHost, sends events to the windows and turns failures into IpcError
 * records. Save errors take one path: ipc_error_from_save settles NewerVersion and InvalidPath by
 * kind and hands Io errors to ipc_error_from_io, which picks by error code.
 */
#include "app/settings/Blocking.h"

#include <cerrno>
#include <cstdio>

#include "app/settings/SettingsHost.h"

namespace app::settings {

SettingsHost& settings_host(ipc::AppHandle& app) { return app.states().state<SettingsHost>(); }

void emit_app_event(ipc::AppHandle& app, std::string_view name, const platform::Json& payload)
{
    for (const char* label : { "main", "settings" }) {
        // The try sits inside the loop so that a failure for main does not keep the event from
        // settings.
        try {
            auto sent = app.emit_to(label, name, payload);
            if (!sent.ok())
                std::fprintf(stderr, "event: %s\n", sent.error().c_str());
        } catch (const std::exception& ex) {
            std::fprintf(stderr, "event: %s\n", ex.what());
        }
    }
}

ipc::IpcError ipc_error_from_io(std::error_code code, std::string message)
{
    using K = ipc::IpcErrorKind;
    K kind = K::Internal;
    // The errno names apply only in these two categories; a code from another one stays Internal
    // whatever its number.
    if (code.category() == std::generic_category() || code.category() == std::system_category()) {
        switch (code.value()) {
        case ENOENT:
            kind = K::NotFound;
            break;
        case EACCES:
        case EPERM:
        case EROFS:
            kind = K::ReadOnly;
            break;
        case EEXIST:
            kind = K::Conflict;
            break;
        case EINVAL:
            kind = K::InvalidRequest;
            break;
        case ENOSPC:
        case EDQUOT:
            kind = K::DiskFull;
            break;
        default:
            break;
        }
    }
    return ipc::ipc_error_new(kind, message);
}

ipc::IpcError ipc_error_from_save(const SaveError& e)
{
    switch (e.kind) {
    case SaveFailure::NewerVersion:
        return ipc::ipc_error_new(ipc::IpcErrorKind::Conflict, e.message);
    case SaveFailure::InvalidPath:
        return ipc::ipc_error_new(ipc::IpcErrorKind::Internal, e.message);
    case SaveFailure::Io:
        break;
    }
    // Here the code decides: ENOSPC gives DiskFull, and the invalid_argument of a failed dump
    // gives InvalidRequest.
    return ipc_error_from_io(e.code, e.message);
}

} // namespace app::settings
