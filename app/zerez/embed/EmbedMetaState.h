#pragma once
// The metadata-embedding job's shared state. One lock guards every field.

#include <mutex>
#include <optional>

#include "app/events/LibraryPayloads.h"
#include "app/jobs/StopFlag.h"
#include "platform/Json.h"

namespace app::zerez::embed {

struct EmbedMetaState {
    std::mutex mutex;
    std::optional<events::EmbedMetaStatus> status;
    // Once raised, the job ends with phase "cancelled".
    jobs::StopFlag stop;
};

// Declared key order; `endedAt` left out when absent.
platform::OrderedJson write_embed_status(const events::EmbedMetaStatus& status);

} // namespace app::zerez::embed
