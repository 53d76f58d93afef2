#pragma once
// The reading-activity log (time and events per local day, book, kind and
// origin) and the device-event log. None of these opens a transaction: the
// callers' transactions hold them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "library/Error.h"
#include "library/Timestamp.h"

namespace library {

struct LibraryHandle;

struct ActivityRow {
    std::string day;
    int64_t book_id = 0;
    std::string kind, origin;
    int64_t seconds = 0, events = 0;
    std::optional<std::string> narrator;
    std::string updated_at;
    bool operator==(const ActivityRow&) const = default;
};

[[nodiscard]] LibResult<bool> table_exists(sql::Connection& c, std::string_view table);

// Whether the reading_activity table is to be looked for, or was found by the
// caller already (a batch looks once, not per book).
enum class ActivityTable : uint8_t { look, present };

// The row of that day, book, kind and (cleaned) origin; none without the
// table or the row.
[[nodiscard]] LibResult<std::optional<ActivityRow>> read_activity_row(sql::Connection& c, std::string_view day, int64_t book_id,
    std::string_view kind, std::string_view origin, ActivityTable table = ActivityTable::look);

// Adds one event of `seconds` to the row of (day, book, kind, origin); the
// count of rows written, 0 for a missing book or table.
[[nodiscard]] LibResult<int> upsert_activity(sql::Connection& c, std::string_view day, int64_t book_id, std::string_view kind,
    std::string_view origin, uint32_t seconds, const std::optional<std::string>& narrator, std::string_view time_text,
    ActivityTable table = ActivityTable::look);

// One "read" event of origin "here" unless the book already has that row for the day.
[[nodiscard]] LibResult<int> mark_read_day(sql::Connection& c, std::string_view day, int64_t book_id, std::string_view time_text);

// Reading or listening time of this program's reader.
[[nodiscard]] LibResult<int> record_activity(LibraryHandle& h, int64_t book_id, std::string_view day, std::string_view kind,
    uint32_t seconds, const std::optional<std::string>& narrator, const Clock& clock = system_clock());

// One device event ("sync" or "send") at the current time.
[[nodiscard]] LibResult<void> record_device_event(LibraryHandle& h, std::string_view kind, std::string_view device_key,
    std::string_view device_name, int32_t books, const Clock& clock = system_clock());

} // namespace library
