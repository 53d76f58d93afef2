#pragma once
// The main window's synchronous controls of the Send-to-Kindle job.

#include "app/ipc/Router.h"

namespace app::kindle {

ipc::Answer kindle_status(ipc::Call& call);
ipc::Answer kindle_cancel(ipc::Call& call);
ipc::Answer kindle_dismiss(ipc::Call& call);

void register_kindle_commands(ipc::Router& router);

} // namespace app::kindle
