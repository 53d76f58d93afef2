/*
 * Hands KindleJobState to the shared job code for the status, cancel and dismiss requests, which
 * the router can reach once register_kindle_commands has run.
 */
#include "app/kindle/KindleCommands.h"

#include "app/jobs/ConversionSlot.h"
#include "app/kindle/KindleJobState.h"
#include "app/jobs/SingleJob.h"

namespace app::kindle {

// write_kindle_status is passed along because the shared code needs to be told how this job's view
// becomes JSON.
ipc::Answer kindle_status(ipc::Call& call) { return jobs::job_status<KindleJobState>(call, write_kindle_status); }

ipc::Answer kindle_cancel(ipc::Call& call)
{
    // A send waiting for the slot to convert a book stops at once.
    return jobs::job_cancel<KindleJobState>(call, [] { jobs::conversion_slot_wake(jobs::conversion_slot()); });
}

ipc::Answer kindle_dismiss(ipc::Call& call)
{
    return jobs::job_dismiss<KindleJobState, events::KindleEvent>(call);
}

void register_kindle_commands(ipc::Router& router)
{
    router.set_body("kindle_status", kindle_status);
    router.set_body("kindle_cancel", kindle_cancel);
    router.set_body("kindle_dismiss", kindle_dismiss);
}

} // namespace app::kindle
