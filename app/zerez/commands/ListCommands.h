#pragma once
// The book list commands of the main window: windows, ids and positions of a
// list, selection counts, rows by id, totals and facets, book details and the
// values a selection shares.

#include "app/ipc/Call.h"
#include "app/ipc/Router.h"

namespace app::zerez::commands {

inline constexpr int64_t MAX_WINDOW_LIMIT = 1000;
inline constexpr std::size_t MAX_PREFIX_CHARS = 8;
inline constexpr std::size_t MAX_ROWS_OF = 1000;

ipc::Answer zerez_window(ipc::Call& call);
ipc::Answer zerez_ids(ipc::Call& call);
ipc::Answer zerez_position(ipc::Call& call);
ipc::Answer zerez_selection_count(ipc::Call& call);
ipc::Answer zerez_rows_of(ipc::Call& call);
ipc::Answer zerez_totals(ipc::Call& call);
ipc::Answer zerez_facets(ipc::Call& call);
ipc::Answer zerez_details(ipc::Call& call);
ipc::Answer zerez_shared(ipc::Call& call);

void register_zerez_list_commands(ipc::Router& router);

} // namespace app::zerez::commands
