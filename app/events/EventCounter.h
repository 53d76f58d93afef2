#pragma once
// The numbers of library-invalidated and zerez-changed: each sender adds one
// and sends the new value, so the first event carries 1 and no two events of
// a kind carry the same number. LibraryState holds one counter per kind.

#include <atomic>
#include <cstdint>
#include <vector>

#include "app/events/LibraryPayloads.h"
#include "app/ipc/AppHandle.h"

namespace app::events {

class EventCounter {
public:
    // The value after adding one; lock-free, so two senders may deliver
    // their events in the other order.
    std::uint64_t next() { return m_value.fetch_add(1, std::memory_order_relaxed) + 1; }
    std::uint64_t current() const { return m_value.load(std::memory_order_relaxed); }

private:
    std::atomic<std::uint64_t> m_value { 0 };
};

// What the windows show of the library is out of date as a whole.
void emit_library_invalidated(ipc::AppHandle& app, EventCounter& invalidations);
// These books changed, in the order of the batch.
void emit_zerez_changed(ipc::AppHandle& app, EventCounter& book_changes, std::vector<BookChange> changes);

} // namespace app::events
