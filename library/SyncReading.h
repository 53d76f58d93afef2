#pragma once
// Which stored reading state a reading-sync service is sent: only what it
// does not know yet, never an unread, set-aside or barely opened book, never
// a time in the future, and never what the service itself reported.

#include <optional>
#include <string>
#include <string_view>

#include "library/ReadingPlan.h"

namespace library {

struct SyncReadingState {
    ReadingStatus status = ReadingStatus::reading; // reading or finished
    std::optional<double> progress;
    std::optional<std::string> read_at, finished_at;
    bool operator==(const SyncReadingState&) const = default;
};

// None: nothing is sent. `remote` is the service's state when known; the
// service id is the one its pulls store as their origin.
std::optional<SyncReadingState> prepare_sync_reading_state(const ReadingState& state, const std::optional<ReadingUpdate>& remote,
    const std::optional<std::string>& service_id, uint64_t now_ticks);

} // namespace library
