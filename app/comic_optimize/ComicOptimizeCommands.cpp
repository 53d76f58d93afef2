/*
 * Binds the comic optimiser's status, cancel and dismiss commands to the shared single-job
 * helpers, giving them this job's state type, status writer and dismiss event.
 */
#include "app/comic_optimize/ComicOptimizeCommands.h"

#include "app/comic_optimize/ComicOptimizeJobState.h"
#include "app/jobs/SingleJob.h"

namespace app::comic_optimize {

ipc::Answer comics_optimize_status(ipc::Call& call) { return jobs::job_status<ComicOptimizeJobState>(call, write_comic_optimize_status); }

ipc::Answer comics_optimize_cancel(ipc::Call& call)
{
    return jobs::job_cancel<ComicOptimizeJobState>(call);
}

ipc::Answer comics_optimize_dismiss(ipc::Call& call)
{
    // `output_file` belongs to this job's own state type, so its reset is handed to the shared
    // dismissal as a callback.
    return jobs::job_dismiss<ComicOptimizeJobState, events::ComicOptimizeEvent>(call, [](ComicOptimizeJobState& s) { s.output_file.reset(); });
}

void register_comic_optimize_commands(ipc::Router& router)
{
    router.set_body("comics_optimize_status", comics_optimize_status);
    router.set_body("comics_optimize_cancel", comics_optimize_cancel);
    router.set_body("comics_optimize_dismiss", comics_optimize_dismiss);
}

} // namespace app::comic_optimize
