/*
 * Builds the failure record that commands answer with and turns it into JSON. Library failures
 * come in as dotted code text, are matched against a constant table and leave as a kind, an
 * optional finer detail and the caller's message. The two writers use the same texts but differ in
 * key order, and one returns a value while the other adds a member to an existing object.
 */
#include "app/ipc/IpcError.h"

#include <utility>

namespace app::ipc {

// These texts become the "code" member in both JSON forms, so changing one changes what the
// receiver of an error sees.
std::string_view ipc_error_kind_text(IpcErrorKind kind)
{
    switch (kind) {
    case IpcErrorKind::InvalidRequest:
        return "invalid_request";
    case IpcErrorKind::NotFound:
        return "not_found";
    case IpcErrorKind::Conflict:
        return "conflict";
    case IpcErrorKind::DiskFull:
        return "disk_full";
    case IpcErrorKind::ReadOnly:
        return "read_only";
    case IpcErrorKind::Internal:
        return "internal";
    }
    // Reached only by a value outside the enumerators, which is then reported as internal.
    return "internal";
}

IpcError ipc_error_new(IpcErrorKind kind, std::string_view message) { return { kind, std::string(message), std::nullopt }; }

IpcError ipc_error_with(IpcErrorKind kind, std::string_view message, AppErrorCode detail)
{
    return { kind, std::string(message), detail };
}

platform::Json ipc_error_value(const IpcError& error)
{
    platform::Json v = platform::Json::object();
    v["code"] = ipc_error_kind_text(error.code);
    v["message"] = error.message;
    // Without a detail the key is left out altogether; it is not written as null.
    if (error.detail)
        v["detail"] = app_error_code_text(*error.detail);
    return v;
}

void write_ipc_error(platform::OrderedJson& object, std::string_view key, const IpcError& error)
{
    platform::OrderedJson e = platform::OrderedJson::object();
    // OrderedJson keeps insertion order, so the order of these assignments is the order of the
    // output.
    e["code"] = ipc_error_kind_text(error.code);
    e["message"] = error.message;
    if (error.detail)
        e["detail"] = app_error_code_text(*error.detail);
    // Replaces whatever the object already holds under this key; a new key goes after the existing
    // members.
    object[std::string(key)] = std::move(e);
}

// The whole code must match, case included. For example, "library.cover_too_big" gives
// InvalidRequest with CoverTooBig, while "library.disk_full" gives DiskFull and no detail. The
// message is passed on unchanged in either case.
IpcError ipc_error_from_library_code(std::string_view code, std::string message)
{
    using K = IpcErrorKind;
    using C = AppErrorCode;
    struct Row {
        std::string_view code;
        K kind;
        std::optional<C> detail;
    };
    static constexpr Row kRows[] = {
        { "library.not_found", K::NotFound, C::LibraryNotFound },
        { "library.not_a_library", K::NotFound, C::LibraryNotALibrary },
        { "library.not_empty", K::Conflict, C::LibraryNotEmpty },
        { "library.locked", K::Conflict, C::LibraryLocked },
        { "library.read_only", K::ReadOnly, C::LibraryReadOnly },
        { "library.newer_version", K::ReadOnly, C::LibraryNewerVersion },
        { "library.corrupt", K::Internal, C::LibraryCorrupt },
        { "library.foreign", K::InvalidRequest, C::LibraryForeign },
        { "library.disk_full", K::DiskFull, std::nullopt },
        { "library.io", K::Internal, C::LibraryIo },
        { "library.backup_not_found", K::NotFound, C::LibraryBackupNotFound },
        { "library.book_not_found", K::NotFound, std::nullopt },
        { "library.invalid", K::InvalidRequest, std::nullopt },
        { "library.busy", K::Conflict, std::nullopt },
        { "library.cover_too_big", K::InvalidRequest, C::CoverTooBig },
        { "library.cover_unsupported", K::InvalidRequest, C::CoverUnsupported },
        { "library.cover_damaged", K::InvalidRequest, C::CoverDamaged },
        { "library.cover_too_many_pixels", K::InvalidRequest, C::CoverTooManyPixels },
        { "export.inside_library", K::InvalidRequest, C::ExportInsideLibrary },
        { "export.not_a_folder", K::InvalidRequest, C::ExportNotAFolder },
        { "export.folder_gone", K::NotFound, C::ExportFolderGone },
        { "export.path_too_long", K::InvalidRequest, C::ExportPathTooLong },
        { "export.disk_full", K::DiskFull, std::nullopt },
        { "export.denied", K::ReadOnly, std::nullopt },
    };
    // A linear search in which the first match wins, so each code should have one row.
    for (const auto& row : kRows)
        if (row.code == code)
            return { row.kind, std::move(message), row.detail };
    return { K::Internal, std::move(message), std::nullopt };
}

} // namespace app::ipc
