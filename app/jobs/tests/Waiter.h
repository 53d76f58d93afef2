#pragma once
// A job thread that waits for the conversion slot while another conversion
// holds it, watching its own stop flag.

#include <chrono>
#include <atomic>
#include <future>
#include <thread>

#include "app/jobs/ConversionSlot.h"
#include "app/jobs/StopFlag.h"

namespace app::jobs::testing {

// Long enough never to fire on a healthy run; it only keeps a broken wake
// from hanging the test run.
inline constexpr auto kHangGuard = std::chrono::seconds(20);

class SlotWaiter {
public:
    // Takes the slot for the conversion in progress, then starts the waiter.
    explicit SlotWaiter(StopFlag stop)
        : m_stop(std::move(stop))
    {
        held = conversion_slot_acquire(conversion_slot(), nullptr);
        m_result = std::async(std::launch::async, [this, flag = m_stop] {
            return conversion_slot_acquire(conversion_slot(), [&] {
                ++m_asked;
                return flag->load();
            });
        });
        // The stop check runs under the slot's lock just before the wait, so
        // once it has been asked the waiter is blocked on the condition.
        auto until = std::chrono::steady_clock::now() + kHangGuard;
        while (m_asked.load() == 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
    }
    ~SlotWaiter()
    {
        if (held)
            conversion_slot_release(conversion_slot());
        if (m_result.valid() && m_result.get())
            conversion_slot_release(conversion_slot());
    }

    // Whether the waiter gave up without the slot.
    bool gave_up()
    {
        if (m_result.wait_for(kHangGuard) != std::future_status::ready)
            return false;
        return !m_result.get();
    }

    bool held = false;

private:
    StopFlag m_stop;
    std::atomic<int> m_asked { 0 };
    std::future<bool> m_result;
};

} // namespace app::jobs::testing
