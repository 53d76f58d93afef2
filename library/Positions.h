#pragma once
// Where the user stopped reading, one position per book file, and how saving
// a position or opening a book moves the book's reading state. Nothing here
// opens a transaction except the two handle-level calls at the end.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "library/Book.h"
#include "library/Error.h"
#include "library/Timestamp.h"

namespace library {

struct LibraryHandle;

inline constexpr std::size_t MAX_LOCATOR_BYTES = 2048;

struct StoredPosition {
    std::string locator;
    std::optional<double> fraction;
    bool operator==(const StoredPosition&) const = default;
};

// A locator of 1 to 2048 bytes without control characters and a finite
// fraction within 0..1; else the invalid error "bookmark".
[[nodiscard]] LibResult<void> check_position_locator(std::string_view locator, double fraction);

[[nodiscard]] LibResult<std::optional<int64_t>> file_book_id(sql::Connection& c, int64_t file_id);
// The same, prepared afresh: the position save uses it.
[[nodiscard]] LibResult<std::optional<int64_t>> file_book_id_uncached(sql::Connection& c, int64_t file_id);
[[nodiscard]] LibResult<std::optional<StoredPosition>> read_file_position(sql::Connection& c, int64_t file_id);
// The book's file whose position was saved last; the higher file id on a tie.
[[nodiscard]] LibResult<std::optional<int64_t>> latest_position_file(sql::Connection& c, int64_t book_id);
// Rows written: 0 when the file does not exist. The fraction is clamped; a
// non-finite one is stored as none.
[[nodiscard]] LibResult<int> save_file_position(sql::Connection& c, int64_t file_id, std::string_view locator, double fraction,
    std::string_view time_text);
// The book's state for the moment the user reads it ("reading") or finishes
// it; rows written, 0 when the book does not exist.
[[nodiscard]] LibResult<int> touch_reading_state(sql::Connection& c, int64_t book_id, ReadingStatus status, bool keep_finished,
    std::optional<double> fraction, std::string_view time_text);

struct PositionSave {
    std::optional<int64_t> book_id; // none: the file is not in the library
    bool moved = false;             // the locator changed, so the book was marked as being read
};

// The reader's save: one write transaction that stores the position and,
// when the locator moved, marks the book as being read today.
[[nodiscard]] LibResult<PositionSave> save_reader_position(LibraryHandle& h, int64_t file_id, std::string_view locator,
    double fraction, const Clock& clock = system_clock());

// Opening a book, a sibling volume or finishing a comic: the state now, with
// keep_finished off; book_not_found when there is no such book.
[[nodiscard]] LibResult<void> mark_reading_now(LibraryHandle& h, int64_t book_id, ReadingStatus status,
    std::optional<double> fraction, const Clock& clock = system_clock());

} // namespace library
