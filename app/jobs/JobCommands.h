#pragma once
// Start-up's two entries for the long jobs: the shared job states and the
// main window's status, cancel and dismiss commands.

#include "app/ipc/Router.h"
#include "app/ipc/StateRegistry.h"

namespace app::jobs {

// Registers the conversion queue, export, gate, metadata embedding, comic
// optimisation and Send-to-Kindle states, in that order, each empty. The
// audiobook record is process-wide and made on first use instead.
void register_job_states(ipc::StateRegistry& registry);

// Installs the 21 job-control command bodies.
void register_job_commands(ipc::Router& router);

} // namespace app::jobs
