#pragma once
// What the book list shows: the ids of one window of a query in list order,
// and the list row of any set of books.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "library/Book.h"
#include "library/Query.h"

namespace library {

inline constexpr uint64_t MAX_WINDOW = 1000;

struct BookRowSeries {
    int64_t id = 0;
    std::string name;
    std::optional<double> index;
    bool operator==(const BookRowSeries&) const = default;
};

struct BookRow {
    int64_t id = 0;
    std::string uid;
    int64_t revision = 0;
    std::string title;
    bool favourite = false;
    std::string added_at;
    std::optional<std::string> last_read_at, trashed_at;
    ReadingStatus status = ReadingStatus::unread;
    std::optional<double> progress;
    std::vector<std::string> authors; // role author only, display form
    std::optional<BookRowSeries> series;
    std::vector<std::string> formats;
    std::optional<std::string> cover;
    std::vector<std::string> present_formats;
    int64_t size = 0;
    bool cover_crop = true;
    std::vector<std::string> languages;
    BookKind kind = BookKind::book;
    std::optional<bool> comic_rtl;
    std::optional<int64_t> comic_pages;
    std::optional<uint8_t> rating;
    std::optional<std::string> path;
    bool operator==(const BookRow&) const = default;
};

// With the query's `total` known (read in the same transaction), a window in
// the second half is read from the other end of the order and turned round.
[[nodiscard]] LibResult<std::vector<int64_t>> query_book_window(SchemaConn& sc, const BookQuery& q, int64_t offset, uint64_t limit,
    std::optional<int64_t> total = std::nullopt);
// Rows in the order of `ids`; unknown ids give no row, repeats one row.
[[nodiscard]] LibResult<std::vector<BookRow>> load_book_rows(SchemaConn& sc, const std::vector<int64_t>& ids);
[[nodiscard]] LibResult<std::vector<BookRow>> list_zerez(SchemaConn& sc, const BookQuery& q, int64_t offset, uint64_t limit,
    std::optional<int64_t> total = std::nullopt);

// "reading", "finished" and "set_aside"; any other text is unread.
ReadingStatus reading_status_from_word(std::string_view word);

} // namespace library
