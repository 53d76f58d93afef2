#pragma once
// The Send-to-Kindle job's shared state. One lock guards every field.

#include <mutex>
#include <optional>

#include "app/events/DevicePayloads.h"
#include "app/jobs/StopFlag.h"
#include "platform/Json.h"

namespace app::kindle {

struct KindleJobState {
    std::mutex mutex;
    std::optional<events::KindleJobView> status;
    jobs::StopFlag stop;
};

// Declared key order; `stopCode` and `endedAt` left out when absent.
platform::OrderedJson write_kindle_status(const events::KindleJobView& status);

} // namespace app::kindle
