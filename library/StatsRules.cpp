/*
 * Applies small rules to tallies and book data: capped sums, a merge of reading sources, fixed
 * sort orders and the year of a publication text. The functions depend only on their arguments and
 * keep nothing between calls. merge_reading_source folds one source at a time into a kept one, and
 * order_reading_sources ranks a finished list of entries.
 */
#include "library/StatsRules.h"

#include "textkey/Text.h"

#include <algorithm>
#include <limits>

namespace library {

uint32_t count_started_zerez(const std::map<std::string, uint32_t>& counts)
{
    // Sums in 64 bits, so three large counts cannot wrap before the cap. Other statuses are
    // ignored, and a missing one adds nothing.
    uint64_t n = 0;
    for (const char* s : { "finished", "reading", "set_aside" })
        if (auto it = counts.find(s); it != counts.end())
            n += it->second;
    return static_cast<uint32_t>(std::min<uint64_t>(n, std::numeric_limits<uint32_t>::max()));
}

void merge_reading_source(ReadingSource& kept, const ReadingSource& next)
{
    const uint64_t sum = static_cast<uint64_t>(kept.count) + next.count;
    kept.count = static_cast<uint32_t>(std::min<uint64_t>(sum, std::numeric_limits<uint32_t>::max()));
    // std::string compares as unsigned bytes, a prefix first.
    const bool take = (next.named && !kept.named)
        || (next.named == kept.named && (next.latest > kept.latest || (next.latest == kept.latest && next.label > kept.label)));
    if (take) {
        kept.label = next.label;
        kept.latest = next.latest;
        kept.named = next.named;
    }
}

void order_reading_sources(std::vector<SourceEntry>& entries)
{
    // Input order survives only for entries alike in count, label and key.
    std::stable_sort(entries.begin(), entries.end(), [](const SourceEntry& a, const SourceEntry& b) {
        if (a.count != b.count)
            return a.count > b.count;
        if (a.label != b.label)
            return a.label < b.label;
        return a.key < b.key;
    });
}

void order_top_names(std::vector<NameTally>& names)
{
    // first outranks second completely: 2 and 0 come before 1 and 9.
    std::stable_sort(names.begin(), names.end(), [](const NameTally& a, const NameTally& b) {
        if (a.first != b.first)
            return a.first > b.first;
        if (a.second != b.second)
            return a.second > b.second;
        return a.name < b.name;
    });
}

std::optional<int32_t> published_year(const std::optional<std::string>& published)
{
    if (!published)
        return std::nullopt;
    std::string_view t = textkey::trim_ws(*published);
    if (t.size() < 4)
        return std::nullopt;
    // Longer texts must have a character starting at the fifth byte.
    if (t.size() > 4 && (static_cast<unsigned char>(t[4]) & 0xC0) == 0x80)
        return std::nullopt;
    int32_t year = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        if (t[i] < '0' || t[i] > '9')
            return std::nullopt;
        year = year * 10 + (t[i] - '0');
    }
    // The limits are inclusive: "2100" passes and "2101" gives no year.
    if (year < 1000 || year > 2100)
        return std::nullopt;
    return year;
}

BookSummary book_summary(const StatsBook& b)
{
    // Values are matched by position, so their order must follow the fields of BookSummary.
    return BookSummary { b.id, b.title, b.authors, b.cover, b.finished_at, b.days_read, published_year(b.published), b.pages, b.cover_crop };
}

std::vector<std::string> authors_of_book(const AuthorMap& authors, int64_t book_id)
{
    auto it = authors.find(book_id);
    return it == authors.end() ? std::vector<std::string> {} : it->second;
}

} // namespace library
