/*
 * Checks how library errors are named and how foreign errors become library errors. Each error has
 * a stable code and a text form that may add details to it. SQLite result codes and system error
 * codes are reduced to a few kinds, and the original message is kept where the kind alone does not
 * say enough.
 */
#include "library/Error.h"

#include <gtest/gtest.h>

using namespace library;

TEST(LibraryError, CodesAndTextForms)
{
    struct Case {
        LibraryError error;
        const char* code;
        const char* text;
    };
    // The text is the code, followed by a colon and the details for kinds that carry some.
    // Internal errors keep the colon even when their message is empty. The code from convert_other
    // passes through as given, without the "library." prefix, and the two flags of a lock's holder
    // do not appear in its text.
    const Case cases[] = {
        { LibraryError(ErrorKind::not_found), "library.not_found", "library.not_found" },
        { LibraryError(ErrorKind::not_a_library), "library.not_a_library", "library.not_a_library" },
        { LibraryError(ErrorKind::not_empty), "library.not_empty", "library.not_empty" },
        { LibraryError::locked({ "desk", 0, true, true }), "library.locked", "library.locked: held by desk (pid 0)" },
        { LibraryError(ErrorKind::read_only), "library.read_only", "library.read_only" },
        { LibraryError::newer_version(27, 26), "library.newer_version", "library.newer_version: schema 27, this app knows 26" },
        { LibraryError::corrupt("bad page"), "library.corrupt", "library.corrupt: bad page" },
        { LibraryError(ErrorKind::foreign), "library.foreign", "library.foreign" },
        { LibraryError(ErrorKind::disk_full), "library.disk_full", "library.disk_full" },
        { LibraryError::io("denied"), "library.io", "library.io: denied" },
        { LibraryError(ErrorKind::backup_not_found), "library.backup_not_found", "library.backup_not_found" },
        { LibraryError(ErrorKind::book_not_found), "library.book_not_found", "library.book_not_found" },
        { LibraryError::invalid("empty title"), "library.invalid", "library.invalid: empty title" },
        { LibraryError(ErrorKind::busy), "library.busy", "library.busy" },
        { LibraryError::cover(CoverError::too_big), "library.cover_too_big", "library.cover_too_big" },
        { LibraryError::cover(CoverError::too_many_pixels), "library.cover_too_many_pixels", "library.cover_too_many_pixels" },
        { LibraryError::convert(ConvertError::no_source), "library.convert_no_source", "library.convert_no_source" },
        { LibraryError::convert_other("azw3.failed"), "azw3.failed", "azw3.failed" },
        { LibraryError::export_error(ExportError::library_changed), "export.library_changed", "export.library_changed" },
        { LibraryError::internal(""), "library.internal", "library.internal: " },
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(library_error_code(c.error), c.code);
        EXPECT_EQ(display_library_error(c.error), c.text);
    }
}

TEST(LibraryError, SqliteMapping)
{
    struct Case {
        int code;
        ErrorKind kind;
        bool keeps_message;
    };
    // Several rows use extended codes, which hold the primary code in their low byte:
    // SQLITE_IOERR_SHORT_READ is 522, that is 10 + 2 * 256. A mapping that compared whole values
    // would miss them. The busy codes become internal here, not ErrorKind::busy, and the message
    // is dropped for read-only and full-disk errors.
    const Case cases[] = {
        { SQLITE_IOERR_SHORT_READ, ErrorKind::io, true },
        { SQLITE_READONLY_DBMOVED, ErrorKind::read_only, false },
        { SQLITE_CORRUPT_INDEX, ErrorKind::corrupt, true },
        { SQLITE_CANTOPEN_ISDIR, ErrorKind::io, true },
        { SQLITE_NOTADB, ErrorKind::corrupt, true },
        { SQLITE_FULL, ErrorKind::disk_full, false },
        { SQLITE_PERM, ErrorKind::io, true },
        { SQLITE_BUSY, ErrorKind::internal, true },
        { SQLITE_BUSY_SNAPSHOT, ErrorKind::internal, true },
        { SQLITE_CONSTRAINT_UNIQUE, ErrorKind::internal, true },
        { SQLITE_LOCKED, ErrorKind::internal, true },
    };
    for (const auto& c : cases) {
        LibraryError e = map_sqlite_error(sql::SqlError { c.code, "sqlite says", false });
        EXPECT_EQ(e.kind, c.kind) << c.code;
        EXPECT_EQ(e.message, c.keeps_message ? "sqlite says" : "") << c.code;
    }
    // This error comes from the SQL wrapper and not from SQLite, yet its message must survive the
    // mapping.
    LibraryError own = map_sqlite_error(sql::no_row_error());
    EXPECT_EQ(own.kind, ErrorKind::internal);
    EXPECT_EQ(own.message, sql::no_row_error().message);
    // Without a message the text is built from the code, here 10 for SQLITE_IOERR, and SQLite's
    // own description of it, so the error is never blank.
    LibraryError bare = map_sqlite_error(sql::SqlError { SQLITE_IOERR, "", false });
    EXPECT_EQ(bare.message, std::string("Error code 10: ") + sqlite3_errstr(SQLITE_IOERR));
}

TEST(LibraryError, IoMapping)
{
    EXPECT_EQ(map_io_error(std::error_code(EROFS, std::system_category())).kind, ErrorKind::read_only);
    // Uses the generic category where the neighbouring cases use the system one; both must be
    // understood.
    EXPECT_EQ(map_io_error(std::error_code(ENOSPC, std::generic_category())).kind, ErrorKind::disk_full);
    LibraryError denied = map_io_error(std::error_code(EACCES, std::system_category()));
    EXPECT_EQ(denied.kind, ErrorKind::io);
    // EACCES is 13 on Linux. The number has to be in the message, because the kind alone does not
    // tell this error from other io errors.
    EXPECT_NE(denied.message.find("13"), std::string::npos);
    // An exceeded quota counts as a plain io error, not as a full disk.
    EXPECT_EQ(map_io_error(std::error_code(EDQUOT, std::system_category())).kind, ErrorKind::io);
}
