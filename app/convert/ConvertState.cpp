/*
 * Copies the locked queue state into the status that events and replies carry, and writes that
 * status as JSON; the caller must hold the mutex while the copy is made.
 */
#include "app/convert/ConvertState.h"

namespace app::convert {

events::ConvertStatus convert_status_snapshot(const ConvertState& state)
{
    events::ConvertStatus s;
    auto window = events::convert_status_window(state.items);
    auto first = state.items.begin() + static_cast<std::ptrdiff_t>(window.first);
    s.items.assign(first, first + static_cast<std::ptrdiff_t>(window.count));
    s.total = state.total;
    s.settled = state.settled;
    s.converted = state.converted;
    s.partial = state.partial;
    s.endedAt = state.endedAt;
    // Worked out from the items inside the window, not from the whole queue.
    s.target = events::convert_status_target(s.items);
    s.running = state.current.has_value() || !state.waiting.empty();
    s.failed = state.failed;
    return s;
}

platform::OrderedJson write_convert_status(const events::ConvertStatus& status)
{
    return events::to_value<platform::OrderedJson>(status);
}

} // namespace app::convert
