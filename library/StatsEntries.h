#pragma once
// The statistics report's rows turned into its entries: authors of the
// listed books, desk, finished and spine entries, the device ranking and the
// year's superlatives.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "library/BookLength.h"
#include "library/Error.h"
#include "library/StatsReport.h"

namespace library {

namespace sql {
class Connection;
}

struct StatsAuthor {
    int64_t id = 0;
    std::string name; // natural order
};
using StatsAuthors = std::unordered_map<int64_t, std::vector<StatsAuthor>>;

// Authors (role author only) of the books, in their stored order; one statement.
[[nodiscard]] LibResult<StatsAuthors> authors_of_zerez(sql::Connection& c, const std::vector<int64_t>& book_ids);
std::vector<std::string> stats_author_names(const StatsAuthors& authors, int64_t book_id);

struct DeskRow {
    int64_t id = 0;
    std::string title;
    std::optional<std::string> cover;
    bool cover_crop = false;
    double progress = 0;
    std::string origin = "here";
    std::optional<std::string> origin_name, last_time;
};

struct FinishedRow {
    int64_t id = 0;
    std::string title;
    std::optional<std::string> cover;
    bool cover_crop = false;
    std::optional<std::string> started_at, finished_at, finish_date;
    std::string origin = "here";
    std::optional<std::string> origin_name, published;
};

struct RecentRow {
    int64_t id = 0;
    std::string title;
    std::optional<std::string> cover;
};

std::vector<DeskBook> complete_desk_zerez(std::vector<DeskRow> rows, const StatsAuthors& authors, const BookLengths& lengths);
std::vector<FinishedBook> complete_finished_zerez(std::vector<FinishedRow> rows, const StatsAuthors& authors, const BookLengths& lengths);
std::vector<SpineBook> complete_spine_zerez(std::vector<RecentRow> rows, const StatsAuthors& authors, const BookLengths& lengths);

struct DeviceTally {
    uint32_t events = 0, books = 0;
};
using DeviceTallies = std::unordered_map<std::string, DeviceTally>;
// Most events first, then most books, then name in byte order.
std::vector<std::string> ordered_device_names(const DeviceTallies& devices);

// Year of a publication text: four leading digits from 1000 to 2100.
std::optional<uint32_t> publication_year(const std::optional<std::string>& published);

Unwrapped finished_superlatives(const std::vector<FinishedBook>& finished, const StatsAuthors& authors, uint32_t sync_count,
    uint32_t sent_books, std::vector<std::string> devices, uint32_t listen_seconds, std::optional<std::string> top_narrator);

} // namespace library
