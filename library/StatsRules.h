#pragma once
// The small rules the reading statistics apply while building their
// sections: started books, the reading-source list, name order, book
// summaries and highlight samples in colour order.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace library {

struct ReadingSource {
    std::string label, latest;
    uint32_t count = 0;
    bool named = false;
    bool operator==(const ReadingSource&) const = default;
};

struct SourceEntry {
    std::optional<int64_t> id;
    std::string key, label;
    uint32_t count = 0;
    bool operator==(const SourceEntry&) const = default;
};

struct NameTally {
    std::string name;
    uint32_t first = 0, second = 0;
};

struct StatsBook {
    int64_t id = 0;
    std::string title;
    std::vector<std::string> authors;
    std::optional<std::string> cover, finished_at, published;
    std::optional<uint32_t> days_read;
    uint32_t pages = 0;
    uint8_t cover_crop = 0;
};

struct BookSummary {
    int64_t id = 0;
    std::string title;
    std::vector<std::string> authors;
    std::optional<std::string> cover, finished_at;
    std::optional<uint32_t> days_read;
    std::optional<int32_t> published_year;
    uint32_t pages = 0;
    uint8_t cover_crop = 0;
    bool operator==(const BookSummary&) const = default;
};

using AuthorMap = std::unordered_map<int64_t, std::vector<std::string>>;

// The highlight colours in the order their samples are shown.
inline constexpr std::string_view HIGHLIGHT_COLOURS[] = { "amber", "sage", "slate", "rose" };

uint32_t count_started_zerez(const std::map<std::string, uint32_t>& status_counts);
void merge_reading_source(ReadingSource& kept, const ReadingSource& next);
void order_reading_sources(std::vector<SourceEntry>& entries);
void order_top_names(std::vector<NameTally>& names);
BookSummary book_summary(const StatsBook& book);
// Year of a published text: four leading digits, 1000 to 2100.
std::optional<int32_t> published_year(const std::optional<std::string>& published);
std::vector<std::string> authors_of_book(const AuthorMap& authors, int64_t book_id);

// The samples of the keys in key order, each with its book's authors; keys without one are skipped.
template <class Sample>
std::vector<std::pair<Sample, std::vector<std::string>>> take_in_key_order(const std::vector<std::string>& keys,
    std::map<std::string, Sample>& samples, const AuthorMap& authors)
{
    std::vector<std::pair<Sample, std::vector<std::string>>> out;
    for (const auto& k : keys) {
        auto it = samples.find(k);
        if (it == samples.end())
            continue;
        Sample s = std::move(it->second);
        samples.erase(it);
        auto names = authors_of_book(authors, s.book_id);
        out.emplace_back(std::move(s), std::move(names));
    }
    return out;
}

} // namespace library
