#pragma once
// The statistics report's computations over rows already read: years and
// months of date texts, the calendar and its levels, and the choices of
// favourite weekday, peak month, top narrator and colour counts.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace library {

inline constexpr std::array<std::string_view, 4> ANNOTATION_COLOURS { "amber", "sage", "slate", "rose" };

std::optional<uint32_t> year_of_text(std::string_view text);
std::optional<uint32_t> month_of_text(std::string_view text);
// The year with two days of slack on each side, as two time texts.
std::pair<std::string, std::string> year_time_window(uint32_t year);

struct DayCounts {
    uint32_t finished = 0, seconds = 0, events = 0;
};
using DayMap = std::map<std::string, DayCounts>;

struct CalendarDay {
    std::string day;
    uint8_t level = 0;
    uint32_t finished = 0, seconds = 0, events = 0;
    bool operator==(const CalendarDay&) const = default;
};
std::vector<CalendarDay> calendar_levels(const DayMap& days);
uint8_t day_level(const DayCounts& d);
// Monday is 0; from a day number (days since 1970-01-01).
unsigned weekday_of(int64_t day_number);

std::optional<std::size_t> favorite_weekday(const std::array<uint32_t, 7>& days, const std::array<uint32_t, 7>& level_sums);
std::optional<std::size_t> peak_month(const std::array<uint32_t, 12>& finished, const std::array<uint32_t, 12>& active_days);

struct Listening {
    uint32_t seconds = 0, events = 0;
};
std::optional<std::string> top_narrator(const std::unordered_map<std::string, Listening>& narrators);

struct ColourCount {
    std::string color;
    uint32_t count = 0;
    bool operator==(const ColourCount&) const = default;
};
std::vector<ColourCount> colour_counts(const std::unordered_map<std::string, uint32_t>& counts);

} // namespace library
