#pragma once
// The main window's synchronous controls of the conversion queue.

#include "app/ipc/Router.h"

namespace app::convert {

ipc::Answer conversion_status(ipc::Call& call);
ipc::Answer conversion_cancel(ipc::Call& call);
ipc::Answer conversion_dismiss(ipc::Call& call);

void register_convert_commands(ipc::Router& router);

} // namespace app::convert
