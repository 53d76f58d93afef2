/*
 * Gives access to the open library and keeps a finished status of it at hand. build_library_status
 * assembles that status from the current phase and, if the writer is free, from the database;
 * cached_status copies it and emit_library_status sends the copy. Emitting does not rebuild, so a
 * change of phase needs a build first to become visible.
 */
#include "app/library/LibraryState.h"

#include "app/events/AppEvent.h"
#include "library/Counts.h"
#include "library/Folders.h"
#include "library/Rescan.h"
#include "library/Schema.h"

namespace app::lib_open {

// The shared pointer keeps the object alive after the lock is released, but not the library open;
// hold_writer tells that. Null when none is open.
std::shared_ptr<OpenLibrary> LibraryState::open_library()
{
    std::lock_guard g(main);
    return current.open;
}

std::unique_lock<std::mutex> hold_writer(OpenLibrary& lib)
{
    // The flag is read only once the lock is held, since a close may happen during the wait.
    // Callers must test the returned lock before using the handle.
    std::unique_lock w(lib.writer);
    if (lib.closed)
        w.unlock();
    return w;
}

// The slot holds a weak pointer, so it does not keep the lock alive by itself.
void set_lock_slot(LibraryState& s, std::weak_ptr<library::SharedLock> lock)
{
    std::lock_guard g(s.slot_mutex);
    s.lock_slot = std::move(lock);
}

ipc::IpcError library_not_open_error()
{
    return ipc::ipc_error_with(ipc::IpcErrorKind::Conflict, "no library is open", ipc::AppErrorCode::LibraryNotOpen);
}

ipc::IpcError into_ipc_error(const library::LibraryError& e)
{
    return ipc::ipc_error_from_library_code(library::library_error_code(e), library::display_library_error(e));
}

void build_library_status(LibraryState& s)
{
    events::LibraryStatus st;
    const auto& c = s.current;
    st.phase = c.phase;
    std::filesystem::path def;
    {
        std::lock_guard d(s.default_mutex);
        def = s.default_folder;
    }
    if (c.folder) {
        // Every phase names its folder, so the window can offer the follow-up on that folder.
        st.path = c.folder->string();
        // Compared as text with dot parts resolved, without asking the disk; an empty default
        // matches nothing.
        st.isDefault = !def.empty() && c.folder->lexically_normal() == def.lexically_normal();
        if (c.phase == events::LibraryPhase::NeedsSetup)
            st.isCalibre = library::inside_calibre_library(*c.folder);
    }
    st.canCreate = c.phase == events::LibraryPhase::NeedsSetup && c.can_create;
    if (c.phase == events::LibraryPhase::Locked)
        st.lockHolder = c.holder;
    if (c.phase == events::LibraryPhase::Failed)
        st.error = c.error;
    if (c.open && c.phase == events::LibraryPhase::Open) {
        auto& h = c.open->handle;
        st.path = h.folder.string();
        st.schemaVersion = h.schema_found;
        st.hasFallbackNames = h.placeholders.has_value();
        if (h.read_only()) {
            using K = library::ReadOnlyCause;
            st.readOnly = h.cause.kind == K::requested ? events::ReadOnlyReason::Requested
                : h.cause.kind == K::newer_schema       ? events::ReadOnlyReason::NewerVersion
                                                        : events::ReadOnlyReason::Damaged;
        }
        // The library's own connection; the open lock keeps it still meanwhile.
        std::unique_lock w(c.open->writer, std::try_to_lock);
        // A closed library also takes the other branch, as its handle must not be queried. A query
        // that fails here leaves its field at the default.
        if (w.owns_lock() && !c.open->closed) {
            // Held under the short lock every command takes: counted as the
            // table less the Trash, not book by book.
            if (auto n = library::count_all_live_zerez(h.writer))
                st.bookCount = *n;
            if (auto n = library::sql::query_i64(h.writer, "SELECT count(*) FROM rename_jobs"); n && *n)
                st.pendingRenames = **n;
            if (auto u = library::read_library_uid(h.writer))
                st.uid = *u;
        } else {
            // A writer is busy: keep the counts last seen rather than wait.
            std::lock_guard g(s.status_mutex);
            st.bookCount = s.status.bookCount;
            st.pendingRenames = s.status.pendingRenames;
            st.uid = s.status.uid;
        }
    }
    // The status is built aside and swapped in whole, so a reader gets the old or the new one, not
    // a mixture.
    std::lock_guard g(s.status_mutex);
    s.status = std::move(st);
}

events::LibraryStatus cached_status(LibraryState& s)
{
    std::lock_guard g(s.status_mutex);
    return s.status;
}

void emit_library_status(ipc::AppHandle& app, LibraryState& s)
{
    events::emit_app_event(app, events::LibraryStatusEvent { cached_status(s) });
}

} // namespace app::lib_open
