/*
 * Converts between ticks, Unix time, day numbers and timestamp text. Formatting splits ticks into
 * whole days and the seconds within the day, and civil_from_days turns the days into a date.
 * Parsing goes the other way through days_from_civil, then converts back to catch dates that do
 * not exist. The text is read and written as UTC; only parse_activity_day moves a time into the
 * local zone.
 */
#include "library/Timestamp.h"

#include <cstdio>
#include <ctime>

namespace library {

uint64_t system_ticks()
{
    timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    // A clock set before 1970 gives 0 ticks, which format_utc_timestamp raises to
    // 1970-01-01T00:00:00.000Z.
    if (ts.tv_sec < 0)
        return 0;
    return UNIX_EPOCH_TICKS + static_cast<uint64_t>(ts.tv_sec) * TICKS_PER_SECOND + static_cast<uint64_t>(ts.tv_nsec) / 100;
}

const Clock& system_clock()
{
    static const Clock c = system_ticks;
    return c;
}

uint64_t unix_seconds_to_ticks(int64_t s)
{
    int64_t t = s * static_cast<int64_t>(TICKS_PER_SECOND) + static_cast<int64_t>(UNIX_EPOCH_TICKS);
    return t < 0 ? 0 : static_cast<uint64_t>(t);
}

uint64_t ticks_to_unix_seconds(uint64_t t) { return t < UNIX_EPOCH_TICKS ? 0 : (t - UNIX_EPOCH_TICKS) / TICKS_PER_SECOND; }

int64_t ticks_to_unix_ms(uint64_t t) { return t < UNIX_EPOCH_TICKS ? 0 : static_cast<int64_t>((t - UNIX_EPOCH_TICKS) / 10000); }

// Counts years from March, so that a leap day falls at the end of its year. For 1970-01-01 the
// year becomes 1969, with era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 - 719468 is
// 0.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d)
{
    y -= m <= 2;
    // Taking off 399 first makes the division round down for negative years, which keeps yoe
    // within 0 to 399.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

namespace {

// The inverse of days_from_civil, with the same March years and 400-year eras of 146097 days.
void civil_from_days(int64_t z, int64_t& y, unsigned& m, unsigned& d)
{
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // The corrections take out leap days, so the last day of a leap year does not spill into the
    // next year: doe 1460 gives 1459 / 365 = 3, where a plain division would give 4.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
}

bool digit(char c) { return c >= '0' && c <= '9'; }
// Does no checks: the caller must have made sure that the n characters exist and are digits.
int num(std::string_view s, std::size_t at, std::size_t n)
{
    int v = 0;
    for (std::size_t i = 0; i < n; ++i)
        v = v * 10 + (s[at + i] - '0');
    return v;
}

} // namespace

std::string format_utc_timestamp(uint64_t ticks)
{
    if (ticks < UNIX_EPOCH_TICKS)
        ticks = UNIX_EPOCH_TICKS;
    const uint64_t d = ticks - UNIX_EPOCH_TICKS;
    const uint64_t secs = d / TICKS_PER_SECOND;
    // Ticks below a millisecond are cut off, not rounded.
    const unsigned ms = static_cast<unsigned>((d % TICKS_PER_SECOND) / 10000);
    int64_t y;
    unsigned mo, day;
    civil_from_days(static_cast<int64_t>(secs / 86400), y, mo, day);
    const unsigned sod = static_cast<unsigned>(secs % 86400);
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02u:%02u:%02u.%03uZ", static_cast<long long>(y), mo, day, sod / 3600,
        (sod / 60) % 60, sod % 60, ms);
    return buf;
}

std::string now_text(const Clock& clock) { return format_utc_timestamp(clock()); }

std::optional<int64_t> parse_civil_date(std::string_view s)
{
    if (s.size() != 10 || s[4] != '-' || s[7] != '-')
        return std::nullopt;
    for (std::size_t i : { 0, 1, 2, 3, 5, 6, 8, 9 })
        if (!digit(s[i]))
            return std::nullopt;
    const int y = num(s, 0, 4), m = num(s, 5, 2), d = num(s, 8, 2);
    if (m < 1 || m > 12 || d < 1 || d > 31)
        return std::nullopt;
    // Day 31 has passed for any month so far. The round trip rejects the impossible ones:
    // 2023-02-30 comes back as 2023-03-02.
    const int64_t days = days_from_civil(y, static_cast<unsigned>(m), static_cast<unsigned>(d));
    int64_t y2;
    unsigned m2, d2;
    civil_from_days(days, y2, m2, d2);
    if (y2 != y || static_cast<int>(m2) != m || static_cast<int>(d2) != d)
        return std::nullopt;
    return days;
}

bool parse_time_text(std::string_view s)
{
    if (s.size() != 24)
        return false;
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    if (s[10] != 'T' || s[23] != 'Z' || s[13] != ':' || s[16] != ':' || s[19] != '.')
        return false;
    if (!parse_civil_date(s.substr(0, 10)))
        return false;
    for (std::size_t i : { 11, 12, 14, 15, 17, 18, 20, 21, 22 })
        if (!digit(s[i]))
            return false;
    return num(s, 11, 2) <= 23 && num(s, 14, 2) <= 59 && num(s, 17, 2) <= 59;
}

// In a zone two hours ahead of UTC, 2024-05-01T23:30:00.000Z gives 2024-05-02. The milliseconds
// are left out, as they cannot change the day.
std::optional<std::string> parse_activity_day(std::string_view s)
{
    if (!parse_time_text(s))
        return std::nullopt;
    auto days = parse_civil_date(s.substr(0, 10));
    time_t t = static_cast<time_t>(*days * 86400 + num(s, 11, 2) * 3600 + num(s, 14, 2) * 60 + num(s, 17, 2));
    tm local {};
    if (!localtime_r(&t, &local) || local.tm_year + 1900 > 65535)
        return std::nullopt;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    // A shift past the end of 9999 gives a five-digit year, and that longer text fails here.
    if (!parse_civil_date(buf))
        return std::nullopt;
    return std::string(buf);
}

std::optional<std::string> date_of_time_text(std::string_view s)
{
    if (auto day = parse_activity_day(s))
        return day;
    // The date must end at a character boundary, so a UTF-8 continuation byte in tenth place after
    // it is refused. A date taken this way is returned as written, with no time zone shift.
    if (s.size() >= 10 && (s.size() == 10 || (static_cast<unsigned char>(s[10]) & 0xC0) != 0x80)
        && parse_civil_date(s.substr(0, 10)))
        return std::string(s.substr(0, 10));
    return std::nullopt;
}

} // namespace library
