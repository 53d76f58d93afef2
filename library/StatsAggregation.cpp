/*
 * Turns values already gathered by the caller into small statistics: numbers from date texts, an
 * activity level per day, and winners among tallies. The functions work on their arguments alone
 * and keep no state between calls. calendar_levels grades its days through day_level, while
 * favorite_weekday and peak_month share choose with different entry conditions. An empty optional
 * means that a text did not parse or that a tally had nothing to pick.
 */
#include "library/StatsAggregation.h"

#include <charconv>
#include <cstdio>

#include "library/BookLength.h"

namespace library {

namespace {

// The byte at `at` does not continue a multi-byte character.
bool starts_char(std::string_view s, std::size_t at) { return at >= s.size() || (static_cast<unsigned char>(s[at]) & 0xC0) != 0x80; }

// Index of the largest first value; ties go to the larger second value, then to the lower index,
// since only a strictly better entry replaces best. With by_first_only a zero in first rules an
// entry out. Otherwise a nonzero second is enough: first {0, 0} with second {1, 3} gives 1.
template <std::size_t N>
std::optional<std::size_t> choose(const std::array<uint32_t, N>& first, const std::array<uint32_t, N>& second, bool by_first_only)
{
    std::optional<std::size_t> best;
    for (std::size_t i = 0; i < N; ++i) {
        const bool takes_part = by_first_only ? first[i] > 0 : (first[i] > 0 || second[i] > 0);
        if (!takes_part)
            continue;
        if (!best || first[i] > first[*best] || (first[i] == first[*best] && second[i] > second[*best]))
            best = i;
    }
    return best;
}

} // namespace

std::optional<uint32_t> year_of_text(std::string_view text)
{
    if (text.size() < 4 || !starts_char(text, 4))
        return std::nullopt;
    std::string_view head = text.substr(0, 4);
    if (head.front() == '+')
        head.remove_prefix(1);
    int32_t y = 0;
    auto [end, ec] = std::from_chars(head.data(), head.data() + head.size(), y);
    // The test on end demands that the number use up the whole head: "202x" parses as 202 and is
    // still refused.
    if (ec != std::errc {} || end != head.data() + head.size() || y < 1970 || y > 9999)
        return std::nullopt;
    return static_cast<uint32_t>(y);
}

std::optional<uint32_t> month_of_text(std::string_view text)
{
    if (text.size() < 7 || !starts_char(text, 5) || !starts_char(text, 7))
        return std::nullopt;
    std::string_view mm = text.substr(5, 2);
    // from_chars accepts no leading plus, so it is dropped by hand: "+5" reads as 5.
    if (mm.front() == '+')
        mm.remove_prefix(1);
    uint32_t m = 0;
    auto [end, ec] = std::from_chars(mm.data(), mm.data() + mm.size(), m);
    if (ec != std::errc {} || end != mm.data() + mm.size() || m < 1 || m > 12)
        return std::nullopt;
    return m;
}

std::pair<std::string, std::string> year_time_window(uint32_t year)
{
    char a[32], b[32];
    std::snprintf(a, sizeof a, "%04u-12-30T00:00:00.000Z", year - 1);
    std::snprintf(b, sizeof b, "%04u-01-03T00:00:00.000Z", year + 1);
    return { a, b };
}

uint8_t day_level(const DayCounts& d)
{
    const uint8_t time = d.seconds >= 3600 ? 4 : d.seconds >= 1800 ? 3 : d.seconds >= 600 ? 2 : d.seconds >= 1 ? 1 : 0;
    // A finish weighs as much as three events. One finish and 2 events make 5, level 3; 700
    // seconds on that day give only level 2, so the day gets 3.
    const uint32_t a = saturating_add(saturating_add(saturating_add(d.finished, d.finished), d.finished), d.events);
    const uint8_t act = a >= 10 ? 4 : a >= 5 ? 3 : a >= 2 ? 2 : a == 1 ? 1 : 0;
    return std::max(time, act);
}

std::vector<CalendarDay> calendar_levels(const DayMap& days)
{
    std::vector<CalendarDay> out;
    for (const auto& [day, c] : days)
        if (const uint8_t level = day_level(c))
            out.push_back(CalendarDay { day, level, c.finished, c.seconds, c.events });
    return out;
}

// Day 0 was a Thursday, hence the 3. Adding 7 again lifts the negative remainders of days before
// 1970: -4 gives -1, then 6, a Sunday.
unsigned weekday_of(int64_t day_number) { return static_cast<unsigned>((((day_number + 3) % 7) + 7) % 7); }

std::optional<std::size_t> favorite_weekday(const std::array<uint32_t, 7>& days, const std::array<uint32_t, 7>& level_sums)
{
    return choose(days, level_sums, true);
}

std::optional<std::size_t> peak_month(const std::array<uint32_t, 12>& finished, const std::array<uint32_t, 12>& active_days)
{
    return choose(finished, active_days, false);
}

std::optional<std::string> top_narrator(const std::unordered_map<std::string, Listening>& narrators)
{
    const std::pair<const std::string, Listening>* best = nullptr;
    for (const auto& e : narrators) {
        if (!best) {
            best = &e;
            continue;
        }
        const auto& [bn, bl] = *best;
        const auto& [n, l] = e;
        // Hash map order is unspecified, so ties are settled by events and then by the unique
        // name, which makes the winner independent of iteration order.
        if (l.seconds > bl.seconds || (l.seconds == bl.seconds && (l.events > bl.events || (l.events == bl.events && n < bn))))
            best = &e;
    }
    if (!best)
        return std::nullopt;
    return best->first;
}

std::vector<ColourCount> colour_counts(const std::unordered_map<std::string, uint32_t>& counts)
{
    std::vector<ColourCount> out;
    // Colours without a count still get a zero entry, and keys outside the list are dropped.
    for (std::string_view c : ANNOTATION_COLOURS) {
        auto it = counts.find(std::string(c));
        out.push_back(ColourCount { std::string(c), it == counts.end() ? 0 : it->second });
    }
    return out;
}

} // namespace library
