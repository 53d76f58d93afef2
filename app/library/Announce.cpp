/*
 * Numbers changes to the library and tells the windows about them, using counters held in the
 * shared library state. A notice covers either the whole library or a list of books, and both
 * kinds can start the devices refresh on a detached thread. The scan for added books reads pages
 * by id above a shared watermark and sends them through the list notice, so they draw numbers from
 * the same counter.
 */
#include "app/library/Announce.h"

#include <algorithm>
#include <cstdio>
#include <thread>

#include "app/events/AppEvent.h"
#include "app/library/LibraryState.h"
#include "app/library/Open.h"
#include "library/Pool.h"

namespace app::lib_open {

void spawn_devices_refresh(ipc::AppHandle& app)
{
    auto* hooks = app.states().try_state<LibraryHooks>();
    if (!hooks || !hooks->refresh_devices)
        return;
    try {
        std::thread(hooks->refresh_devices).detach();
    } catch (const std::exception& ex) {
        std::fprintf(stderr, "devices: refresh not started: %s\n", ex.what());
    }
}

void announce_library_invalidated(ipc::AppHandle& app)
{
    auto* hooks = app.states().try_state<LibraryHooks>();
    // Cleared before the event goes out, so a window that reloads covers on hearing it does not
    // meet the old cached ones.
    if (hooks && hooks->cover_cache_clear)
        hooks->cover_cache_clear();
    auto& state = library_state(app);
    const auto generation = ++state.generation;
    events::emit_app_event(app, events::LibraryInvalidatedEvent { { generation } });
    spawn_devices_refresh(app);
}

void note_zerez_changed(ipc::AppHandle& app, std::vector<events::BookChange> changes)
{
    auto& state = library_state(app);
    const auto seq = ++state.change_seq;
    bool devices = false;
    // Relies on enumerator order: kinds declared after Updated concern devices. Has to run before
    // the list is moved into the event.
    for (const auto& c : changes)
        devices = devices || c.kind > events::BookChangeKind::Updated;
    if (devices)
        spawn_devices_refresh(app);
    events::emit_app_event(app, events::ZerezChangedEvent { { seq, std::move(changes) } });
}

namespace {

// One page of books above `after`, in id order, read in one deferred transaction.
library::LibResult<std::vector<events::BookChange>> added_page(library::sql::Connection& c, std::int64_t after)
{
    if (auto r = c.exec("BEGIN DEFERRED"); !r)
        return platform::err(library::LibraryError(r.error()));
    std::vector<events::BookChange> page;
    auto read = [&]() -> library::LibResult<void> {
        auto st = c.cached("SELECT id, revision FROM books WHERE id > ?1 ORDER BY id LIMIT ?2");
        if (!st)
            return platform::err(library::LibraryError(st.error()));
        (*st)->bind(1, after).bind(2, int64_t { 1000 });
        for (;;) {
            auto row = (*st)->step();
            if (!row)
                return platform::err(library::LibraryError(row.error()));
            if (!*row)
                return {};
            page.push_back({ (*st)->i64(0), (*st)->i64(1), events::BookChangeKind::Added });
        }
    };
    auto r = read();
    // Runs after a failed read too, to end the transaction; the rollback covers a commit that left
    // it open. A read error is reported ahead of a commit error.
    auto done = c.exec("COMMIT");
    c.rollback_if_open();
    if (!r)
        return platform::err(r.error());
    if (!done)
        return platform::err(library::LibraryError(done.error()));
    return page;
}

} // namespace

void scan_zerez_added(ipc::AppHandle& app)
{
    auto& s = library_state(app);
    std::shared_ptr<library::LibraryPool> pool;
    {
        std::lock_guard g(s.pool_slot_mutex);
        pool = s.pool_slot;
    }
    if (!pool)
        return;
    for (;;) {
        auto conn = library::library_pool_get(pool);
        if (!conn) {
            std::fprintf(stderr, "zerez added: %s\n", library::display_library_error(conn.error()).c_str());
            return;
        }
        const std::int64_t after = s.added_watermark.load();
        auto page = added_page(**conn, after);
        if (!page) {
            std::fprintf(stderr, "zerez added: %s\n", library::display_library_error(page.error()).c_str());
            return;
        }
        if (page->empty())
            return;
        // Only the caller that moves the watermark over this page announces it,
        // so two scans at once never announce a book twice.
        std::int64_t seen = after;
        const std::int64_t last = page->back().id;
        // A failed exchange means another scan moved the watermark first: this page is dropped and
        // the next round reads from the new value.
        if (!s.added_watermark.compare_exchange_strong(seen, last))
            continue;
        // The 1000 must equal the LIMIT bound in added_page. With the watermark at 40 and ids 41
        // to 1540, the first page ends at 1040 and the second holds 500, which ends the loop.
        const bool full = page->size() == 1000;
        note_zerez_changed(app, std::move(*page));
        if (!full)
            return;
    }
}

} // namespace app::lib_open
