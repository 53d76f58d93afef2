#pragma once
// A selection turned into the ids of its books, in the list order of its
// query, and the number of books it stands for.

#include <cstdint>
#include <filesystem>
#include <vector>

#include "app/ipc/AppHandle.h"
#include "app/ipc/BookFrame.h"
#include "app/zerez/edit/Selection.h"
#include "library/ConvertPlan.h"
#include "library/Counts.h"

namespace app::zerez::edit {

inline constexpr std::size_t MAX_RESOLVED_IDS = 100000;

// Limits first (no library work when they fail), then the ids in the read
// frame; more than MAX_RESOLVED_IDS is "too many books".
ipc::FrameResult<std::vector<int64_t>> resolve_selection(ipc::AppHandle& app, BookSelection selection);

// A copy of the open library's folder, or library_not_open.
ipc::FrameResult<std::filesystem::path> require_library_folder(ipc::AppHandle& app);

// One book of a conversion request as checked before queueing: its title when
// it can be planned, else the planner's error for it.
struct PlannedConversion {
    int64_t book_id = 0;
    library::LibResult<std::string> title;
};

// Every id planned in one read transaction, in the given order; one book's
// refusal never stops the others. Only a failure of the frame fails it all.
ipc::FrameResult<std::vector<PlannedConversion>> plan_selected_conversions(ipc::AppHandle& app, const std::vector<int64_t>& ids,
    library::ConvertTarget target);

// Books of the query among `ids`, each counted once; no statement for none.
library::LibResult<int64_t> count_matching_ids(library::SchemaConn& sc, const library::BookQuery& q, const std::vector<int64_t>& ids);
// The number of books a validated selection stands for, without reading ids.
library::LibResult<int64_t> count_selection(library::SchemaConn& sc, const library::BookSelection& s);

} // namespace app::zerez::edit
