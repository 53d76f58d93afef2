/*
 * Takes the next number from the caller's counter, puts it into a new event and hands that to
 * emit_app_event.
 */
#include "app/events/EventCounter.h"

#include "app/events/AppEvent.h"

namespace app::events {

void emit_library_invalidated(ipc::AppHandle& app, EventCounter& invalidations)
{
    emit_app_event(app, LibraryInvalidatedEvent { { invalidations.next() } });
}

void emit_zerez_changed(ipc::AppHandle& app, EventCounter& book_changes, std::vector<BookChange> changes)
{
    emit_app_event(app, ZerezChangedEvent { { book_changes.next(), std::move(changes) } });
}

} // namespace app::events
