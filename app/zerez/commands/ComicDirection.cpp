/*
 * Sets the reading direction of comics, for one id or a list, through one shared write. The
 * commands read their arguments and check for the main window, then call set_comic_direction. Once
 * the write has returned, it announces the changed books with the revisions the write gave back,
 * followed by the library status.
 */
#include "app/zerez/commands/ComicDirection.h"

#include "app/ipc/BookFrame.h"
#include "app/library/LibraryState.h"
#include "app/library/Open.h"
#include "app/zerez/commands/Announce.h"
#include "library/HandOrder.h"
#include "library/Names.h"

namespace app::zerez::commands {

platform::Result<void, ipc::IpcError> set_comic_direction(ipc::AppHandle& app, const std::vector<int64_t>& ids, bool rtl, bool single)
{
    using Changed = std::vector<std::pair<int64_t, int64_t>>;
    auto changed = ZB_TRY(ipc::with_library_write<Changed>(app, [&](library::LibraryHandle& h) -> library::LibResult<Changed> {
        auto done = ZB_TRY(library::set_comic_rtl(h, ids, rtl));
        // An empty result means nothing changed. For one comic that is answered as book_not_found;
        // for a batch it passes as success, without an event.
        if (single && done.empty())
            return platform::err(library::LibraryError(library::ErrorKind::book_not_found));
        return done;
    }));
    if (changed.empty())
        return {};
    std::vector<events::BookChange> changes;
    for (auto [id, revision] : changed)
        changes.push_back({ id, revision, events::BookChangeKind::Updated });
    note_zerez_changed(app, std::move(changes));
    auto& s = lib_open::library_state(app);
    lib_open::emit_library_status(app, s);
    return {};
}

ipc::Answer zerez_set_comic_rtl(ipc::Call& call)
{
    auto id = ZB_TRY(ipc::int64_arg(call, "id"));
    auto rtl = ZB_TRY(call.arg<bool>("rtl"));
    ZB_TRY(ipc::require_main_window(call));
    if (auto r = set_comic_direction(call.handle(), { id }, rtl, true); !r)
        return platform::err(ipc::Reject(std::move(r).error()));
    return ipc::Reply(nullptr);
}

ipc::Answer zerez_set_comic_rtl_batch(ipc::Call& call)
{
    auto ids = ZB_TRY(ipc::int64_list_arg(call, "ids"));
    auto rtl = ZB_TRY(call.arg<bool>("rtl"));
    ZB_TRY(ipc::require_main_window(call));
    // Exactly MAX_BOOK_IDS ids still pass; an empty list succeeds below without starting a write.
    if (ids.size() > library::MAX_BOOK_IDS)
        return platform::err(ipc::Reject(ipc::ipc_error_new(ipc::IpcErrorKind::InvalidRequest, "too many books")));
    if (ids.empty())
        return ipc::Reply(nullptr);
    if (auto r = set_comic_direction(call.handle(), ids, rtl, false); !r)
        return platform::err(ipc::Reject(std::move(r).error()));
    return ipc::Reply(nullptr);
}

} // namespace app::zerez::commands
