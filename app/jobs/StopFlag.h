#pragma once
// A running job's stop flag: shared by the job's state and its thread, and
// present in the state exactly while the job runs.

#include <atomic>
#include <memory>

namespace app::jobs {

using StopFlag = std::shared_ptr<std::atomic<bool>>;

inline StopFlag make_stop_flag() { return std::make_shared<std::atomic<bool>>(false); }

// Raises the flag when a job runs; false when there is none.
inline bool raise_stop(const StopFlag& flag)
{
    if (!flag)
        return false;
    flag->store(true);
    return true;
}

} // namespace app::jobs
