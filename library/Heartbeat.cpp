/*
 * Waits one period, beats the lock that the callback hands out, and repeats this on its own thread
 * until the destructor sets m_stop and joins.
 */
#include "library/Heartbeat.h"

#include <cstdio>

namespace library {

LockHeartbeat::LockHeartbeat(std::function<std::shared_ptr<SharedLock>()> current, std::chrono::milliseconds period)
    : m_current(std::move(current))
    , m_period(period)
    , m_thread([this] { run(); })
{
}

LockHeartbeat::~LockHeartbeat()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void LockHeartbeat::run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (m_wake.wait_for(lock, m_period, [this] { return m_stop; }))
            return;
        // Beats outside the mutex, so the destructor can set m_stop meanwhile; the predicate then
        // ends the next wait at once.
        lock.unlock();
        if (auto shared = m_current()) {
            auto r = beat_library_lock(*shared);
            if (!r)
                std::fprintf(stderr, "lock heartbeat: %s\n", display_library_error(r.error()).c_str());
        }
        lock.lock();
    }
}

} // namespace library
