#pragma once
// The thread that keeps the open library's lock record fresh: every 300
// seconds it beats the lock it is given, and a lock another session took
// over turns the library read-only (through the shared lock's flag).

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "library/LockFile.h"

namespace library {

class LockHeartbeat {
public:
    // `current` answers the open library's lock, or null when none is open.
    explicit LockHeartbeat(std::function<std::shared_ptr<SharedLock>()> current,
        std::chrono::milliseconds period = std::chrono::seconds(LOCK_HEARTBEAT_SECONDS));
    ~LockHeartbeat();
    LockHeartbeat(const LockHeartbeat&) = delete;
    LockHeartbeat& operator=(const LockHeartbeat&) = delete;

private:
    void run();

    std::function<std::shared_ptr<SharedLock>()> m_current;
    std::chrono::milliseconds m_period;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    std::thread m_thread;
};

} // namespace library
