#pragma once
// What the windows are told after books changed: the changed books one by one,
// or, after a change that makes every list stale, that all of it is stale.

#include <vector>

#include "app/events/LibraryPayloads.h"
#include "app/ipc/AppHandle.h"

namespace app::lib_open {

// Starts the devices view refresh on a thread of its own; does not wait.
void spawn_devices_refresh(ipc::AppHandle& app);

// Cover cache, invalidation counter with its library-invalidated event, then
// the devices refresh. Call once the writer lock is released.
void announce_library_invalidated(ipc::AppHandle& app);

// Raises the change counter and sends zerez-changed with the books in the
// order given; removals, trashings and restorings also refresh the devices
// view. Call once the writer lock is released.
void note_zerez_changed(ipc::AppHandle& app, std::vector<events::BookChange> changes);

// Announces as added the books with an id above the added-books watermark,
// a page of 1000 at a time, and raises the watermark to the highest id seen.
void scan_zerez_added(ipc::AppHandle& app);

} // namespace app::lib_open
