#pragma once
// The conversion queue's shared state. One lock guards every field; the
// worker and the commands keep them as described beside each.

#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/events/LibraryPayloads.h"
#include "app/jobs/StopFlag.h"
#include "platform/Json.h"

namespace app::convert {

// A book waiting for its turn; it shares its id with its item.
struct ConvertEntry {
    std::uint64_t item = 0;
    std::int64_t book = 0;
    events::ConvertTarget target = events::ConvertTarget::Epub;
};

// The conversion the worker is running; its item is no longer waiting.
struct ConvertInProgress {
    std::uint64_t item = 0;
    events::ConvertTarget target = events::ConvertTarget::Epub;
    jobs::StopFlag stop;
};

struct ConvertState {
    std::mutex mutex;
    std::deque<ConvertEntry> waiting;
    // Every queued book since the list was last cleared, in queue order.
    std::vector<events::ConvertItem> items;
    std::vector<events::ConvertFailure> failed;
    std::optional<std::string> endedAt;
    std::uint32_t total = 0;
    std::uint32_t settled = 0;
    std::uint32_t converted = 0;
    std::uint32_t partial = 0;
    std::optional<ConvertInProgress> current;
    std::uint64_t next_item = 1;
    // Spacing of `conversion` events.
    std::optional<std::chrono::steady_clock::time_point> last_event;
    bool event_pending = false;
};

// The status of a locked queue: at most the window of items, the shared
// target, whether anything converts or waits, and the rest as it stands.
events::ConvertStatus convert_status_snapshot(const ConvertState& state);

// Declared key order, `endedAt` and `target` left out when absent.
platform::OrderedJson write_convert_status(const events::ConvertStatus& status);

} // namespace app::convert
