#pragma once
// The shelf of one kind described by its tags, formats, languages, reading
// states and reading sources, for the statistics report.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "library/BookLength.h"
#include "library/Error.h"
#include "library/StatsReport.h"

namespace library {

inline constexpr int PORTRAIT_TAG_LIMIT = 24;

using StatusCounts = std::unordered_map<std::string, uint32_t>;

// `kind` none: the library has no kind column, so every live book counts.
[[nodiscard]] LibResult<Portrait> library_portrait(sql::Connection& c, bool has_origin, std::optional<StatsKind> kind,
    const StatusCounts& statuses);
// The same over live books already read.
[[nodiscard]] LibResult<Portrait> library_portrait(sql::Connection& c, bool has_origin, const LiveBooks& live, const StatusCounts& statuses);

} // namespace library
