/*
 * Keeps one process-wide pair of save and restore functions and forwards calls to them. Each call
 * copies its function under the mutex and runs it after the lock is released, so a long save does
 * not hold up set_snapshot_service.
 */
#include "library/Snapshot.h"

#include "library/Library.h"

#include <mutex>

namespace library {

namespace {
std::mutex g_mutex;
SnapshotService g_service;
} // namespace

void set_snapshot_service(SnapshotService service)
{
    std::lock_guard lock(g_mutex);
    g_service = std::move(service);
}

LibResult<void> save_metadata_snapshot(LibraryHandle& h)
{
    ZB_TRY(require_writable(h));
    std::function<LibResult<void>(LibraryHandle&)> save;
    {
        std::lock_guard lock(g_mutex);
        save = g_service.save;
    }
    if (!save)
        return platform::err(LibraryError::internal("no metadata snapshot writer"));
    // Cleared before the save, not after, so that a due flag set while it runs survives a success.
    // A failure sets it again.
    h.snapshot.due = false;
    auto r = save(h);
    if (!r) {
        h.snapshot.due = true;
        return r;
    }
    ++h.snapshot.sequence;
    return {};
}

LibResult<RestoreSummary> restore_metadata_snapshot(LibraryHandle& h, const std::vector<BookFileRead>& reads,
    const std::optional<std::string>& snapshot)
{
    std::function<LibResult<RestoreSummary>(LibraryHandle&, const std::vector<BookFileRead>&, const std::optional<std::string>&)> restore;
    {
        std::lock_guard lock(g_mutex);
        restore = g_service.restore;
    }
    if (!restore)
        return platform::err(LibraryError::internal("no metadata snapshot reader"));
    return restore(h, reads, snapshot);
}

} // namespace library
