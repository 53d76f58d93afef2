/*
 * Binds three command names to the generic job functions, instantiated for the embedding job's
 * state. Status adds the writer that turns the state into JSON, and dismiss adds the event type it
 * works with.
 */
#include "app/zerez/embed/EmbedCommands.h"

#include "app/zerez/embed/EmbedMetaState.h"
#include "app/jobs/SingleJob.h"

namespace app::zerez::embed {

ipc::Answer zerez_embed_status(ipc::Call& call) { return jobs::job_status<EmbedMetaState>(call, write_embed_status); }

ipc::Answer zerez_embed_cancel(ipc::Call& call)
{
    return jobs::job_cancel<EmbedMetaState>(call);
}

ipc::Answer zerez_embed_dismiss(ipc::Call& call)
{
    return jobs::job_dismiss<EmbedMetaState, events::EmbedMetadataEvent>(call);
}

void register_embed_commands(ipc::Router& router)
{
    router.set_body("zerez_embed_status", zerez_embed_status);
    router.set_body("zerez_embed_cancel", zerez_embed_cancel);
    router.set_body("zerez_embed_dismiss", zerez_embed_dismiss);
}

} // namespace app::zerez::embed
