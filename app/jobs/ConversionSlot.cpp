/*
 * Passes one taken flag from holder to holder through a mutex and a condition variable.
 */
#include "app/jobs/ConversionSlot.h"

namespace app::jobs {

ConversionSlot& conversion_slot()
{
    static ConversionSlot slot;
    return slot;
}

bool conversion_slot_acquire(ConversionSlot& slot, const std::function<bool()>& stop)
{
    std::unique_lock lock(slot.mutex);
    for (;;) {
        // Runs with the slot's mutex held, so stop must not call back into the slot. An empty
        // function means the wait cannot be called off.
        if (stop && stop())
            return false;
        if (!slot.taken) {
            slot.taken = true;
            return true;
        }
        slot.changed.wait(lock);
    }
}

void conversion_slot_release(ConversionSlot& slot)
{
    {
        std::lock_guard lock(slot.mutex);
        slot.taken = false;
    }
    slot.changed.notify_all();
}

void conversion_slot_wake(ConversionSlot& slot)
{
    std::lock_guard lock(slot.mutex);
    slot.changed.notify_all();
}

} // namespace app::jobs
