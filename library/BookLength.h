#pragma once
// Estimated page counts of live books: a stored page count, else a word
// count, else the file size weighed by the file's format.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "library/Error.h"

namespace library {

namespace sql {
class Connection;
}

// The two report kinds; the only texts that reach the statistics statements.
enum class StatsKind : uint8_t { book, comic };
std::string_view kind_condition(StatsKind kind);

inline constexpr uint32_t WORDS_PER_PAGE = 275;
inline constexpr uint32_t MAX_SIZE_PAGES = 2500;

uint32_t saturating_add(uint32_t a, uint32_t b);
uint32_t clamp_count(int64_t v);

struct BookLength {
    std::string format, sha256; // of the book's original file
    uint32_t pages = 0;
};

struct BookLengths {
    std::unordered_map<int64_t, BookLength> books;
    uint32_t total_pages = 0;
};

uint32_t bytes_per_page(std::string_view format);
uint32_t estimate_pages(std::optional<int64_t> page_count, std::optional<int64_t> word_count, int64_t size,
    std::string_view format);

// The ids of live books of the kind, read once and handed to the statistics
// scans, which then read their tables in stored order without a join.
// `kind` none: the library has no kind column, so every live book counts.
// The ids of the live books, asked once per link row: a bit per id over
// their range, or a sorted list when the ids are too spread out for that.
class LiveBooks {
public:
    LiveBooks() = default;
    explicit LiveBooks(std::vector<int64_t> ids);
    [[nodiscard]] std::size_t count(int64_t id) const
    {
        if (dense_) {
            const uint64_t at = static_cast<uint64_t>(id) - static_cast<uint64_t>(low_);
            if (id < low_ || at >= bits_.size() * 64)
                return 0;
            return (bits_[at >> 6] >> (at & 63)) & 1;
        }
        return std::binary_search(ids_.begin(), ids_.end(), id) ? 1 : 0;
    }
    [[nodiscard]] std::size_t size() const { return ids_.size(); }

private:
    std::vector<int64_t> ids_;
    std::vector<uint64_t> bits_;
    int64_t low_ = 0;
    bool dense_ = false;
};
[[nodiscard]] LibResult<LiveBooks> live_book_ids(sql::Connection& c, std::optional<StatsKind> kind);

[[nodiscard]] LibResult<BookLengths> book_length_estimates(sql::Connection& c, bool has_page_count, std::optional<StatsKind> kind);
[[nodiscard]] LibResult<BookLengths> book_length_estimates(sql::Connection& c, bool has_page_count, const LiveBooks& live);

} // namespace library
