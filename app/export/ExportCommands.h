#pragma once
// The main window's synchronous controls of the export job.

#include "app/ipc/Router.h"

namespace app::export_ {

ipc::Answer export_status(ipc::Call& call);
ipc::Answer export_cancel(ipc::Call& call);
ipc::Answer export_close(ipc::Call& call);
ipc::Answer export_dismiss(ipc::Call& call);

void register_export_commands(ipc::Router& router);

} // namespace app::export_
