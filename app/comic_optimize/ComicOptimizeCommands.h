#pragma once
// The main window's synchronous controls of the comic optimiser.

#include "app/ipc/Router.h"

namespace app::comic_optimize {

ipc::Answer comics_optimize_status(ipc::Call& call);
ipc::Answer comics_optimize_cancel(ipc::Call& call);
ipc::Answer comics_optimize_dismiss(ipc::Call& call);

void register_comic_optimize_commands(ipc::Router& router);

} // namespace app::comic_optimize
