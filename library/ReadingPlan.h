#pragma once
// What an incoming reading report (from an e-reader, a reading-sync service
// or an imported list) may change in a book's stored reading state. The rules
// are pure: only newer reports move a state forward, nothing dated more than
// a day ahead is taken, and a backward move is a conflict that only the
// user's leave applies.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/Book.h"
#include "library/Error.h"

namespace library {

inline constexpr double MIN_READING_PROGRESS = 0.01;
inline constexpr uint64_t ONE_DAY_TICKS = 864000000000ULL;

// One report as the reporter gave it; nothing in it is checked on arrival.
struct ReadingUpdate {
    int64_t book_id = 0;
    ReadingStatus status = ReadingStatus::unread;
    std::optional<double> progress;
    std::optional<std::string> read_at, started_at, finished_at;
};

struct ReadingPlan {
    enum Kind : uint8_t { unchanged, apply, conflict } kind = unchanged;
    ReadingState state; // the new state of apply and conflict
};

// unread 0, reading and set_aside 1, finished 2.
int status_rank(ReadingStatus s);
// A finite progress clamped to 0..1, in millionths and truncated; else 0.
int64_t progress_millionths(const std::optional<double>& p);
// Byte-wise order of time texts; for valid timestamp text, chronological.
bool time_text_later(std::string_view a, std::string_view b);
// now plus one day as timestamp text: the latest time a report may carry.
std::string report_time_limit(uint64_t now_ticks);
// The text when it is valid timestamp text no later than the limit.
std::optional<std::string> usable_time(const std::optional<std::string>& text, std::string_view limit);
std::optional<double> clamped_progress(const std::optional<double>& p);
// Equal in every field a state carries (the writer's updated_at aside).
bool same_reading_state(const ReadingState& a, const ReadingState& b);

struct BookLiveness {
    bool live = false; // the book exists and is not in the Trash
    std::optional<ReadingState> state;
};
[[nodiscard]] LibResult<BookLiveness> book_is_live(sql::Connection& c, int64_t book_id);

// Whether the candidate replaces the kept report of the same book.
bool update_is_later(const ReadingUpdate& candidate, const ReadingUpdate& kept);
// One report per book, in the order each book first occurs.
std::vector<const ReadingUpdate*> group_reading_updates(const std::vector<ReadingUpdate>& reports);

ReadingOrigin clean_reading_origin(ReadingOrigin::Kind kind, std::string_view id, std::string_view name);

// `now_ticks` is the caller's one clock reading for a whole batch.
ReadingPlan plan_reading_update(const std::optional<ReadingState>& current, const ReadingUpdate& report, const ReadingOrigin& origin,
    uint64_t now_ticks);

} // namespace library
