#pragma once
// The book list commands that open books, set the comic direction, move books
// in the hand-sorted order and switch the sort language.

#include "app/ipc/Router.h"

namespace app::zerez::commands {

void register_zerez_open_commands(ipc::Router& router);

} // namespace app::zerez::commands
