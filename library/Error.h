#pragma once
// The one error value of the library layer: eighteen kinds, each with a stable
// dotted code text. SQLite and file-system errors map to kinds in one place each.

#include <cstdint>
#include <string>
#include <system_error>

#include "library/Sql.h"
#include "platform/Result.h"

namespace library {

enum class ErrorKind : uint8_t {
    not_found,
    not_a_library,
    not_empty,
    locked,
    read_only,
    newer_version,
    corrupt,
    foreign,
    disk_full,
    io,
    backup_not_found,
    book_not_found,
    invalid,
    busy,
    cover,
    convert,
    export_,
    internal,
};

enum class CoverError : uint8_t { too_big, unsupported, damaged, too_many_pixels };
enum class ConvertError : uint8_t { no_source, protected_, missing, changed, other };
enum class ExportError : uint8_t {
    inside_library,
    not_a_folder,
    folder_gone,
    path_too_long,
    missing,
    disk_full,
    too_large,
    denied,
    write_failed,
    library_changed,
};

struct LockHolder {
    std::string computer;
    uint32_t pid = 0;
    bool same_computer = false;
    bool os_held = false;
};

struct LibraryError {
    ErrorKind kind = ErrorKind::internal;
    std::string message;           // corrupt, io, invalid, internal
    LockHolder holder;             // locked
    int64_t schema_found = 0;      // newer_version
    int64_t schema_known = 0;
    uint8_t sub = 0;               // cover, convert, export sub-kind
    const char* convert_code = ""; // convert/other: the converter's own code, a constant

    LibraryError() = default;
    LibraryError(ErrorKind k, std::string msg = {})
        : kind(k)
        , message(std::move(msg))
    {
    }
    // SQLite and file-system failures convert here so that ZB_TRY maps them once.
    LibraryError(const sql::SqlError& e);
    LibraryError(const std::error_code& e);

    static LibraryError locked(LockHolder h);
    static LibraryError newer_version(int64_t found, int64_t known);
    static LibraryError corrupt(std::string m) { return { ErrorKind::corrupt, std::move(m) }; }
    static LibraryError io(std::string m) { return { ErrorKind::io, std::move(m) }; }
    static LibraryError invalid(std::string m) { return { ErrorKind::invalid, std::move(m) }; }
    static LibraryError internal(std::string m) { return { ErrorKind::internal, std::move(m) }; }
    static LibraryError cover(CoverError c);
    static LibraryError convert(ConvertError c);
    static LibraryError convert_other(const char* code);
    static LibraryError export_error(ExportError e);
};

template <class T>
using LibResult = platform::Result<T, LibraryError>;

const char* library_error_code(const LibraryError& e);
// The text form used in log lines and as the message the front end shows.
std::string display_library_error(const LibraryError& e);

LibraryError map_sqlite_error(const sql::SqlError& e);
LibraryError map_io_error(const std::error_code& e);

} // namespace library
