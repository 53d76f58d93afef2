/*
 * Turns one call from the main window into a single move within the hand order. The arguments are
 * read first, then the window and the size of the selection are checked, and the library is opened
 * for writing only after that. The reply carries null on success.
 */
#include "app/zerez/commands/HandOrderCommands.h"

#include "app/ipc/BookFrame.h"
#include "app/library/LibraryState.h"
#include "app/zerez/commands/OptionalArgs.h"
#include "library/HandOrder.h"

namespace app::zerez::commands {

ipc::Answer zerez_reorder(ipc::Call& call)
{
    auto ids = ZB_TRY(ipc::int64_list_arg(call, "ids"));
    auto before = ZB_TRY(opt_int64_arg(call, "beforeId"));
    auto after = ZB_TRY(opt_int64_arg(call, "afterId"));
    ZB_TRY(ipc::require_main_window(call));
    // From 1 to 10000 ids pass; an empty list is refused, not taken as a move of nothing.
    if (ids.empty() || ids.size() > MAX_REORDER_IDS)
        return platform::err(ipc::Reject(ipc::ipc_error_new(ipc::IpcErrorKind::InvalidRequest, "invalid reorder selection")));
    // A move announces nothing: only the order of the custom sort changed.
    auto moved = ipc::with_library_write<bool>(call.handle(), [&](library::LibraryHandle& h) -> library::LibResult<bool> {
        ZB_TRY(library::move_books(h, ids, before, after));
        return true;
    });
    if (!moved)
        return platform::err(ipc::Reject(std::move(moved).error()));
    return ipc::Reply(nullptr);
}

} // namespace app::zerez::commands
