#pragma once
// The change announcements live with the open library; the book commands use
// them under their own names.

#include "app/library/Announce.h"

namespace app::zerez::commands {

using lib_open::announce_library_invalidated;
using lib_open::note_zerez_changed;
using lib_open::spawn_devices_refresh;

} // namespace app::zerez::commands
