#pragma once
// The one process-wide slot that lets a single book conversion run at a time,
// shared by every path that converts a book file.

#include <condition_variable>
#include <functional>
#include <mutex>

namespace app::jobs {

struct ConversionSlot {
    std::mutex mutex;
    std::condition_variable changed;
    bool taken = false;
};

ConversionSlot& conversion_slot();

// Waits until the slot is free and takes it. Asks `stop` first and after
// every signal, so a waiter gives up as soon as its job is cancelled and
// someone wakes the slot; false then, without the slot.
[[nodiscard]] bool conversion_slot_acquire(ConversionSlot& slot, const std::function<bool()>& stop);
void conversion_slot_release(ConversionSlot& slot);

// Signals every waiter under the slot's lock, so each looks at its stop
// check again. Cancel commands call it right after raising a stop flag.
void conversion_slot_wake(ConversionSlot& slot);

} // namespace app::jobs
