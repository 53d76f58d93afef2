/*
 * Turns the job status into ordered JSON through the shared event serializer.
 */
#include "app/zerez/embed/EmbedMetaState.h"

namespace app::zerez::embed {

platform::OrderedJson write_embed_status(const events::EmbedMetaStatus& status)
{
    return events::to_value<platform::OrderedJson>(status);
}

} // namespace app::zerez::embed
