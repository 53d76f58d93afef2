#pragma once
// The comic optimiser's shared job state. One lock guards every field.

#include <mutex>
#include <optional>
#include <string>

#include "app/events/LibraryPayloads.h"
#include "app/jobs/StopFlag.h"
#include "platform/Json.h"

namespace app::comic_optimize {

struct ComicOptimizeJobState {
    std::mutex mutex;
    std::optional<events::ComicOptimizeStatus> status;
    // Opened and shown only while the status says done.
    std::optional<std::string> output_file;
    jobs::StopFlag stop;
};

// Declared key order; `addedToLibrary` only when true, `errorCode` and
// `endedAt` left out when absent.
platform::OrderedJson write_comic_optimize_status(const events::ComicOptimizeStatus& status);

} // namespace app::comic_optimize
