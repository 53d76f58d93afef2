/*
 * Checks how failures and replies look as text. Error records are written in both JSON forms and
 * compared byte for byte, library codes are run through the mapping, and detail codes are
 * converted to text and back. The last test sends an ordered reply through its written text and
 * reads it back, using values that a careless conversion would change.
 */
#include "app/ipc/IpcError.h"
#include "app/ipc/Call.h"

#include <gtest/gtest.h>

using namespace app::ipc;

TEST(IpcError, JsonForms)
{
    auto plain = ipc_error_new(IpcErrorKind::InvalidRequest, "main window only");
    EXPECT_EQ(platform::json_write(ipc_error_value(plain)), R"({"code":"invalid_request","message":"main window only"})");
    // The same record goes through both writers below, so the two expected strings differ only in
    // where "detail" stands: before "message" when keys are sorted, after it when they are written
    // in order.
    auto coded = ipc_error_with(IpcErrorKind::Conflict, "library.locked", AppErrorCode::LibraryLocked);
    EXPECT_EQ(platform::json_write(ipc_error_value(coded)),
        R"({"code":"conflict","detail":"library_locked","message":"library.locked"})");
    platform::OrderedJson record = platform::OrderedJson::object();
    // An existing member shows that the writer adds to the object and leaves what was there in
    // place and in front.
    record["state"] = "failed";
    write_ipc_error(record, "error", coded);
    EXPECT_EQ(platform::json_write(record),
        R"({"state":"failed","error":{"code":"conflict","message":"library.locked","detail":"library_locked"}})");
}

TEST(IpcError, LibraryCodeMapping)
{
    struct Case {
        const char* code;
        IpcErrorKind kind;
        std::optional<AppErrorCode> detail;
    };
    // Codes such as "library.convert_changed", "export.too_large" and "azw3.too_large" have no row
    // in the mapping and check the fallback. "library.corrupt" and "library.io" share the Internal
    // kind with that fallback, so only their detail shows that a row was matched.
    const Case cases[] = {
        { "library.not_found", IpcErrorKind::NotFound, AppErrorCode::LibraryNotFound },
        { "library.not_a_library", IpcErrorKind::NotFound, AppErrorCode::LibraryNotALibrary },
        { "library.not_empty", IpcErrorKind::Conflict, AppErrorCode::LibraryNotEmpty },
        { "library.locked", IpcErrorKind::Conflict, AppErrorCode::LibraryLocked },
        { "library.read_only", IpcErrorKind::ReadOnly, AppErrorCode::LibraryReadOnly },
        { "library.newer_version", IpcErrorKind::ReadOnly, AppErrorCode::LibraryNewerVersion },
        { "library.corrupt", IpcErrorKind::Internal, AppErrorCode::LibraryCorrupt },
        { "library.foreign", IpcErrorKind::InvalidRequest, AppErrorCode::LibraryForeign },
        { "library.disk_full", IpcErrorKind::DiskFull, std::nullopt },
        { "library.io", IpcErrorKind::Internal, AppErrorCode::LibraryIo },
        { "library.backup_not_found", IpcErrorKind::NotFound, AppErrorCode::LibraryBackupNotFound },
        { "library.book_not_found", IpcErrorKind::NotFound, std::nullopt },
        { "library.invalid", IpcErrorKind::InvalidRequest, std::nullopt },
        { "library.busy", IpcErrorKind::Conflict, std::nullopt },
        { "library.cover_too_big", IpcErrorKind::InvalidRequest, AppErrorCode::CoverTooBig },
        { "library.cover_too_many_pixels", IpcErrorKind::InvalidRequest, AppErrorCode::CoverTooManyPixels },
        { "library.convert_no_source", IpcErrorKind::Internal, std::nullopt },
        { "library.convert_changed", IpcErrorKind::Internal, std::nullopt },
        { "export.inside_library", IpcErrorKind::InvalidRequest, AppErrorCode::ExportInsideLibrary },
        { "export.folder_gone", IpcErrorKind::NotFound, AppErrorCode::ExportFolderGone },
        { "export.path_too_long", IpcErrorKind::InvalidRequest, AppErrorCode::ExportPathTooLong },
        { "export.disk_full", IpcErrorKind::DiskFull, std::nullopt },
        { "export.denied", IpcErrorKind::ReadOnly, std::nullopt },
        { "export.too_large", IpcErrorKind::Internal, std::nullopt },
        { "export.library_changed", IpcErrorKind::Internal, std::nullopt },
        { "library.internal", IpcErrorKind::Internal, std::nullopt },
        { "azw3.too_large", IpcErrorKind::Internal, std::nullopt },
    };
    for (const auto& c : cases) {
        // The code doubles as the message, so the last check in the loop shows that the message
        // comes through unaltered whether or not a row matched.
        auto e = ipc_error_from_library_code(c.code, c.code);
        EXPECT_EQ(e.code, c.kind) << c.code;
        EXPECT_EQ(e.detail, c.detail) << c.code;
        EXPECT_EQ(e.message, c.code);
    }
}

TEST(AppErrorCode, TextsFollowTheNamingRuleAndRoundTrip)
{
    EXPECT_EQ(app_error_code_text(AppErrorCode::DataDirUnavailable), "data_dir_unavailable");
    EXPECT_EQ(app_error_code_text(AppErrorCode::AdoptRunning), "adopt_running");
    EXPECT_EQ(app_error_code_text(AppErrorCode::KindleNotReady), "kindle_not_ready");
    // These pin the numeric values, so inserting or reordering enumerators in a way that shifts
    // them fails here.
    EXPECT_EQ(static_cast<int>(AppErrorCode::AdoptRunning), 104);
    EXPECT_EQ(static_cast<int>(AppErrorCode::VoiceNoSource), 91);
    EXPECT_EQ(static_cast<int>(AppErrorCode::SyncUnreachable), 66);
    int named = 0;
    // Tries all 256 byte values instead of a list of names, so a newly named code is noticed
    // through the total below.
    for (int v = 0; v < 256; ++v) {
        auto text = app_error_code_text(static_cast<AppErrorCode>(v));
        // An empty text marks a number without a name. Such gaps exist: 104 is in use but only 83
        // values are named, so at least 22 of the numbers from 0 to 104 have none.
        if (text.empty())
            continue;
        ++named;
        auto back = app_error_code_from_text(text);
        // Stops the test before the empty result would be dereferenced.
        ASSERT_TRUE(back);
        EXPECT_EQ(static_cast<int>(*back), v);
    }
    EXPECT_EQ(named, 83);
    EXPECT_TRUE(app_error_code_text(static_cast<AppErrorCode>(255)).empty());
}

// An ordered record answers with its text in declared key order, and reads
// back as the same content.
TEST(Reply, OrderedRecordKeepsItsOrderAndReadsBack)
{
    platform::OrderedJson row = platform::OrderedJson::object();
    // This is -(2^53 + 1), which a double cannot hold exactly; a detour through floating point
    // would change the last digit.
    row["zeta"] = int64_t { -9007199254740993 };
    // The largest 64-bit unsigned value, 2^64 - 1, which does not fit a signed 64-bit integer.
    row["alpha"] = uint64_t { 18446744073709551615u };
    row["ratio"] = 0.1;
    row["none"] = nullptr;
    row["name"] = "Żółw \"tortoise\"";
    // The nested object puts "b" before "a", so key order is also tested below the top level and
    // inside an array.
    row["list"] = platform::OrderedJson::array({ 1, "two", platform::OrderedJson::object({ { "b", 1 }, { "a", 2 } }) });
    const Reply reply(row);
    const std::string text = reply.written();
    // Compares positions in the text; sorted keys would put "alpha" first and fail.
    EXPECT_LT(text.find("\"zeta\""), text.find("\"alpha\""));
    EXPECT_LT(text.find("\"b\""), text.find("\"a\""));
    const platform::Json back = reply.json();
    EXPECT_EQ(back["alpha"].get<uint64_t>(), 18446744073709551615u);
    EXPECT_EQ(back["zeta"].get<int64_t>(), -9007199254740993);
    // Exact equality is intended: the text must carry enough digits to give back the same double.
    EXPECT_EQ(back["ratio"].get<double>(), 0.1);
    EXPECT_EQ(back["list"][2]["a"], 2);
    // A reply built from a plain Json value must return equal content as well.
    EXPECT_EQ(Reply(platform::Json { { "k", 1 } }).json(), (platform::Json { { "k", 1 } }));
}
