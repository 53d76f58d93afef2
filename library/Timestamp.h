#pragma once
// The one text form of a point in time: UTC with milliseconds, 24 characters
// (2024-05-01T09:30:00.000Z). Times are 100-ns ticks since 1601-01-01 UTC.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace library {

inline constexpr uint64_t UNIX_EPOCH_TICKS = 116444736000000000ULL;
inline constexpr uint64_t TICKS_PER_SECOND = 10000000ULL;

// The system clock as ticks; a Clock lets tests set the time.
uint64_t system_ticks();
using Clock = std::function<uint64_t()>;
const Clock& system_clock();

uint64_t unix_seconds_to_ticks(int64_t seconds);
// Whole seconds since 1970; 0 before 1970.
uint64_t ticks_to_unix_seconds(uint64_t ticks);
// Milliseconds since 1970; 0 before 1970.
int64_t ticks_to_unix_ms(uint64_t ticks);

std::string format_utc_timestamp(uint64_t ticks);
std::string now_text(const Clock& clock = system_clock());
bool parse_time_text(std::string_view text);
// The day number (days since 1970-01-01) of a YYYY-MM-DD text.
std::optional<int64_t> parse_civil_date(std::string_view text);
// The local calendar day (YYYY-MM-DD) of a timestamp text in the computer's
// time zone; none for any other text.
std::optional<std::string> parse_activity_day(std::string_view text);
// The same, falling back to a leading bare date.
std::optional<std::string> date_of_time_text(std::string_view text);

int64_t days_from_civil(int64_t y, unsigned m, unsigned d);

} // namespace library
