#pragma once
// The main window's synchronous controls of the metadata-embedding job.

#include "app/ipc/Router.h"

namespace app::zerez::embed {

ipc::Answer zerez_embed_status(ipc::Call& call);
ipc::Answer zerez_embed_cancel(ipc::Call& call);
ipc::Answer zerez_embed_dismiss(ipc::Call& call);

void register_embed_commands(ipc::Router& router);

} // namespace app::zerez::embed
