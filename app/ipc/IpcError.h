#pragma once
// The one failure record of every command, with its two JSON writers and the
// translation of library error codes into it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/ipc/AppErrorCode.h"
#include "platform/Json.h"

namespace app::ipc {

enum class IpcErrorKind : std::uint8_t {
    InvalidRequest,
    NotFound,
    Conflict,
    DiskFull,
    ReadOnly,
    Internal,
};

std::string_view ipc_error_kind_text(IpcErrorKind kind);

struct IpcError {
    IpcErrorKind code = IpcErrorKind::Internal;
    std::string message;
    std::optional<AppErrorCode> detail;

    bool operator==(const IpcError&) const = default;
};

IpcError ipc_error_new(IpcErrorKind kind, std::string_view message);
IpcError ipc_error_with(IpcErrorKind kind, std::string_view message, AppErrorCode detail);

// Value-built form: an object whose keys come out sorted ("code", "detail", "message").
platform::Json ipc_error_value(const IpcError& error);
// Text-written form: members in declared order "code", "message", "detail".
void write_ipc_error(platform::OrderedJson& object, std::string_view key, const IpcError& error);

// Kind and detail for a library error's dotted code text; unknown codes
// (every converter's own code among them) give internal with no detail.
IpcError ipc_error_from_library_code(std::string_view code_text, std::string message);

} // namespace app::ipc
