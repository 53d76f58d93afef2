/*
 * Tells listeners that books or the whole library changed: a counter in the library state is
 * raised first, and its new value travels in the event. A whole-library change also drops cached
 * covers before the event goes out, and changes that concern devices start a refresh on a detached
 * thread.
 */
#include "app/zerez/commands/Announce.h"

#include <cstdio>
#include <thread>

#include "app/events/AppEvent.h"
#include "app/library/Open.h"

namespace app::zerez::commands {

void spawn_devices_refresh(ipc::AppHandle& app)
{
    auto* hooks = app.states().try_state<lib_open::LibraryHooks>();
    if (!hooks || !hooks->refresh_devices)
        return;
    try {
        // Starting a thread can throw; the failure is logged and the caller goes on.
        std::thread(hooks->refresh_devices).detach();
    } catch (const std::exception& ex) {
        std::fprintf(stderr, "devices: refresh not started: %s\n", ex.what());
    }
}

void announce_library_invalidated(ipc::AppHandle& app)
{
    auto* hooks = app.states().try_state<lib_open::LibraryHooks>();
    if (hooks && hooks->cover_cache_clear)
        hooks->cover_cache_clear();
    auto& state = lib_open::library_state(app);
    const auto generation = ++state.generation;
    events::emit_app_event(app, events::LibraryInvalidatedEvent { { generation } });
    spawn_devices_refresh(app);
}

void note_zerez_changed(ipc::AppHandle& app, std::vector<events::BookChange> changes)
{
    auto& state = lib_open::library_state(app);
    const auto seq = ++state.change_seq;
    bool devices = false;
    // Depends on the enum's order: a kind declared after Updated starts a refresh. The list is
    // read here, before the event takes it by move.
    for (const auto& c : changes)
        devices = devices || c.kind > events::BookChangeKind::Updated;
    if (devices)
        spawn_devices_refresh(app);
    events::emit_app_event(app, events::ZerezChangedEvent { { seq, std::move(changes) } });
}

} // namespace app::zerez::commands
