#pragma once
// The reading statistics of one kind of book, for one calendar year or for
// all time, read in one pass over the open library's tables. Nothing is
// written; optional tables and columns of older schemas are probed first.

#include <cstdint>
#include <optional>

#include "library/BookLength.h"
#include "library/Error.h"
#include "library/StatsReport.h"
#include "library/Timestamp.h"

namespace library {

namespace sql {
class Connection;
}

// `year` must lie in 1970-9999; none means all time. The clock gives today's
// year, which joins the years once the library has anything to show.
[[nodiscard]] LibResult<ReadingStatsReport> reading_stats_report(sql::Connection& c, std::optional<uint32_t> year, StatsKind kind,
    const Clock& clock = system_clock());

} // namespace library
