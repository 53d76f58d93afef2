/*
 * Gives a command call its argument lookup, its window check and the JSON form of its refusals.
 * The typed readers in the header go through find, which tells a bytes payload from a missing key,
 * and guard compares the calling window's label with the kind a command asks for.
 */
#include "app/ipc/Call.h"

namespace app::ipc {

platform::Json Reject::json() const
{
    if (const auto* e = std::get_if<IpcError>(&value))
        return ipc_error_value(*e);
    // A plain refusal becomes a bare JSON string, not an object.
    return std::get<std::string>(value);
}

bool is_reader_window_id(std::string_view id)
{
    if (id.size() != 32)
        return false;
    // Uppercase hex digits are refused, so an id has one spelling only.
    for (char c : id)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

bool is_reader_window_label(std::string_view label)
{
    constexpr std::string_view prefix = "reader-";
    // The prefix has 7 characters and the id 32, so only labels of 39 can pass; a bare "reader-"
    // leaves an empty id and fails.
    return label.size() >= prefix.size() && label.starts_with(prefix) && is_reader_window_id(label.substr(prefix.size()));
}

std::string Call::bytes_refusal(std::string_view key) const
{
    return "command " + command + " expected a value for key " + std::string(key)
        + " but the IPC call used a bytes payload";
}

platform::Result<const platform::Json*, Reject> Call::find(std::string_view key) const
{
    if (std::holds_alternative<Bytes>(arguments))
        return platform::err(Reject(bytes_refusal(key)));
    const auto& args = std::get<platform::Json>(arguments);
    auto missing = [&] { return Reject("command " + command + " missing required key " + std::string(key)); };
    if (!args.is_object())
        return platform::err(missing());
    auto it = args.find(key);
    if (it == args.end())
        return platform::err(missing());
    // Points into the call's arguments and is valid only as long as they are. A null member counts
    // as found here, while opt_arg treats it as absent.
    return &*it;
}

platform::Result<std::string_view, Reject> Call::bytes(std::string_view key) const
{
    // The view borrows the call's own data; the key serves only the refusal text.
    if (const auto* b = std::get_if<Bytes>(&arguments))
        return std::string_view(b->data);
    return platform::err(Reject("command " + command + " missing required key " + std::string(key)));
}

platform::Result<void, Reject> Call::guard(WindowKind kind) const
{
    switch (kind) {
    case WindowKind::Main:
        if (label != "main")
            return platform::err(Reject(ipc_error_new(IpcErrorKind::InvalidRequest, "main window only")));
        break;
    case WindowKind::Settings:
        if (label != "settings")
            return platform::err(Reject(ipc_error_new(IpcErrorKind::InvalidRequest, "settings window only")));
        break;
    case WindowKind::Reader:
        if (!is_reader_window_label(label))
            return platform::err(Reject(ipc_error_new(IpcErrorKind::InvalidRequest, "not a reader window")));
        break;
    case WindowKind::Any:
        break;
    }
    return {};
}

} // namespace app::ipc
