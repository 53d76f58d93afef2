/*
 * Turns SQLite and file-system failures into LibraryError values, and those values into a dotted
 * code and a readable line. The converting constructors delegate to the two map functions, while
 * the factories set a kind together with the fields it uses. The text functions then read those
 * fields by kind. Enum values serve as array indexes here, so enums and code tables must change
 * together.
 */
#include "library/Error.h"

#include <cerrno>

namespace library {

// map_sqlite_error must build its result from a kind, never from the SqlError itself, or this
// constructor would call itself without end.
LibraryError::LibraryError(const sql::SqlError& e)
    : LibraryError(map_sqlite_error(e))
{
}

LibraryError::LibraryError(const std::error_code& e)
    : LibraryError(map_io_error(e))
{
}

LibraryError LibraryError::locked(LockHolder h)
{
    LibraryError e(ErrorKind::locked);
    e.holder = std::move(h);
    return e;
}

LibraryError LibraryError::newer_version(int64_t found, int64_t known)
{
    LibraryError e(ErrorKind::newer_version);
    e.schema_found = found;
    e.schema_known = known;
    return e;
}

LibraryError LibraryError::cover(CoverError c)
{
    LibraryError e(ErrorKind::cover);
    e.sub = static_cast<uint8_t>(c);
    return e;
}

LibraryError LibraryError::convert(ConvertError c)
{
    LibraryError e(ErrorKind::convert);
    e.sub = static_cast<uint8_t>(c);
    return e;
}

LibraryError LibraryError::convert_other(const char* code)
{
    LibraryError e(ErrorKind::convert);
    e.sub = static_cast<uint8_t>(ConvertError::other);
    // Just the pointer is stored, so the text must outlive every copy of the error.
    e.convert_code = code;
    return e;
}

LibraryError LibraryError::export_error(ExportError x)
{
    LibraryError e(ErrorKind::export_);
    e.sub = static_cast<uint8_t>(x);
    return e;
}

const char* library_error_code(const LibraryError& e)
{
    // Indexed by ErrorKind in declaration order: io is 9 and gives "library.io". The three null
    // slots belong to cover, convert and export_, which the switch answers from their own tables.
    static constexpr const char* kinds[] = {
        "library.not_found", "library.not_a_library", "library.not_empty", "library.locked",
        "library.read_only", "library.newer_version", "library.corrupt", "library.foreign",
        "library.disk_full", "library.io", "library.backup_not_found", "library.book_not_found",
        "library.invalid", "library.busy", nullptr, nullptr, nullptr, "library.internal",
    };
    static constexpr const char* covers[] = {
        "library.cover_too_big", "library.cover_unsupported", "library.cover_damaged", "library.cover_too_many_pixels",
    };
    static constexpr const char* converts[] = {
        "library.convert_no_source", "library.convert_protected", "library.convert_missing", "library.convert_changed",
    };
    static constexpr const char* exports[] = {
        "export.inside_library", "export.not_a_folder", "export.folder_gone", "export.path_too_long", "export.missing",
        "export.disk_full", "export.too_large", "export.denied", "export.write_failed", "export.library_changed",
    };
    switch (e.kind) {
    case ErrorKind::cover:
        return covers[e.sub < 4 ? e.sub : 0];
    case ErrorKind::convert:
        // ConvertError::other is 4, one past the last entry of converts, so this test also keeps
        // the index below in range. A null code becomes empty text because display_library_error
        // builds a std::string from the result.
        if (e.sub >= static_cast<uint8_t>(ConvertError::other))
            return e.convert_code ? e.convert_code : "";
        return converts[e.sub];
    case ErrorKind::export_:
        return exports[e.sub < 10 ? e.sub : 0];
    default:
        return kinds[static_cast<int>(e.kind)];
    }
}

std::string display_library_error(const LibraryError& e)
{
    std::string out = library_error_code(e);
    switch (e.kind) {
    case ErrorKind::corrupt:
    case ErrorKind::io:
    case ErrorKind::invalid:
    case ErrorKind::internal:
        out += ": ";
        out += e.message;
        break;
    case ErrorKind::locked:
        out += ": held by " + e.holder.computer + " (pid " + std::to_string(e.holder.pid) + ")";
        break;
    case ErrorKind::newer_version:
        // Found 9 and known 7 give "library.newer_version: schema 9, this app knows 7".
        out += ": schema " + std::to_string(e.schema_found) + ", this app knows " + std::to_string(e.schema_known);
        break;
    default:
        break;
    }
    return out;
}

LibraryError map_sqlite_error(const sql::SqlError& e)
{
    std::string message = e.message;
    if (message.empty() && !e.binding)
        message = "Error code " + std::to_string(e.code) + ": " + sqlite3_errstr(e.code);
    // Binding errors leave before the switch, so their result code never picks the kind.
    if (e.binding)
        return LibraryError::internal(std::move(message));
    switch (e.primary()) {
    case SQLITE_PERM:
    case SQLITE_IOERR:
    case SQLITE_CANTOPEN:
        return LibraryError::io(std::move(message));
    case SQLITE_READONLY:
        return LibraryError(ErrorKind::read_only);
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
        return LibraryError::corrupt(std::move(message));
    case SQLITE_FULL:
        return LibraryError(ErrorKind::disk_full);
    // Codes without a case, SQLITE_BUSY among them, become internal and keep their message.
    default:
        return LibraryError::internal(std::move(message));
    }
}

LibraryError map_io_error(const std::error_code& e)
{
    // An error number has meaning only within its category; another category could use the value
    // of ENOSPC for something else.
    if (e.category() == std::generic_category() || e.category() == std::system_category()) {
        if (e.value() == EROFS)
            return LibraryError(ErrorKind::read_only);
        if (e.value() == ENOSPC)
            return LibraryError(ErrorKind::disk_full);
    }
    return LibraryError::io(e.message() + " (os error " + std::to_string(e.value()) + ")");
}

} // namespace library
