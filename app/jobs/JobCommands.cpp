/*
 * Puts a new state object for each of several job families into the registry and lets the families
 * install their own command bodies. Commands built on the shared job templates look up their state
 * by type when they run, so the states must be registered before such a command is dispatched.
 */
#include "app/jobs/JobCommands.h"

#include "app/audiobook/AudiobookCommands.h"
#include "app/comic_optimize/ComicOptimizeCommands.h"
#include "app/comic_optimize/ComicOptimizeJobState.h"
#include "app/convert/ConvertCommands.h"
#include "app/convert/ConvertState.h"
#include "app/export/ExportCommands.h"
#include "app/export/ExportJobState.h"
#include "app/jobs/ExclusiveJobGate.h"
#include "app/kindle/KindleCommands.h"
#include "app/kindle/KindleJobState.h"
#include "app/zerez/embed/EmbedCommands.h"
#include "app/zerez/embed/EmbedMetaState.h"

namespace app::jobs {

void register_job_states(ipc::StateRegistry& registry)
{
    // manage() stops the process when a type is registered twice, so this function can run only
    // once for a registry.
    registry.manage(std::make_shared<convert::ConvertState>());
    registry.manage(std::make_shared<export_::ExportJobState>());
    // The gate needs a shared owner, because its begin functions call shared_from_this().
    registry.manage(std::make_shared<ExclusiveJobGate>());
    registry.manage(std::make_shared<zerez::embed::EmbedMetaState>());
    registry.manage(std::make_shared<comic_optimize::ComicOptimizeJobState>());
    registry.manage(std::make_shared<kindle::KindleJobState>());
}

void register_job_commands(ipc::Router& router)
{
    export_::register_export_commands(router);
    comic_optimize::register_comic_optimize_commands(router);
    kindle::register_kindle_commands(router);
    audiobook::register_audiobook_commands(router);
    zerez::embed::register_embed_commands(router);
    convert::register_convert_commands(router);
}

} // namespace app::jobs
