#pragma once
// The main window's commands for the library as a whole.

#include "app/ipc/Call.h"
#include "app/ipc/Router.h"

namespace app::library_commands {

ipc::Answer library_open(ipc::Call& call);
ipc::Answer library_open_default(ipc::Call& call);
ipc::Answer library_known(ipc::Call& call);
ipc::Answer library_status(ipc::Call& call);

ipc::Answer library_lock_holder(ipc::Call& call);
ipc::Answer library_choose_folder(ipc::Call& call);
ipc::Answer library_set_fallback_names(ipc::Call& call);

ipc::Answer library_import_status(ipc::Call& call);

void register_library_commands(ipc::Router& router);

} // namespace app::library_commands
