/*
 * Resolves book selections against the open library, either to their ids or just to their number,
 * and plans conversions for ids already resolved. Argument limits are checked before a read frame
 * is entered, so an oversized request costs no query. The counting functions take a connection
 * instead of the app, so they run inside a frame the caller already holds.
 */
#include "app/zerez/edit/Resolve.h"

#include "app/library/Open.h"
#include "library/Query.h"

namespace app::zerez::edit {

ipc::FrameResult<std::vector<int64_t>> resolve_selection(ipc::AppHandle& app, BookSelection selection)
{
    auto valid = validate_selection(std::move(selection));
    if (!valid)
        return platform::err(limit_error(valid.error()));
    const library::BookSelection s = std::move(valid).value();
    auto ids = ZB_TRY(
        (ipc::with_library_read<std::vector<int64_t>>(app, [&s](ipc::ReadContext& cx) { return library::query_book_ids(cx, s); })));
    // Checked once the ids are loaded: 100000 pass, 100001 are refused.
    if (ids.size() > MAX_RESOLVED_IDS)
        return platform::err(ipc::ipc_error_new(ipc::IpcErrorKind::InvalidRequest, "too many books"));
    return ids;
}

ipc::FrameResult<std::filesystem::path> require_library_folder(ipc::AppHandle& app)
{
    auto& s = lib_open::library_state(app);
    // One lock spans the open check and the copy, so the library cannot be swapped between them.
    std::lock_guard g(s.main);
    if (!s.current.open)
        return platform::err(lib_open::library_not_open_error());
    return s.current.open->handle.folder;
}

ipc::FrameResult<std::vector<PlannedConversion>> plan_selected_conversions(ipc::AppHandle& app, const std::vector<int64_t>& ids,
    library::ConvertTarget target)
{
    return ipc::with_library_read<std::vector<PlannedConversion>>(app,
        [&](ipc::ReadContext& cx) -> library::LibResult<std::vector<PlannedConversion>> {
            std::vector<PlannedConversion> out;
            out.reserve(ids.size());
            for (int64_t id : ids) {
                auto plan = library::plan_conversion(cx.connection(), {}, id, target);
                // A planner error is stored as this book's title and not returned, so the output
                // has one entry for each id, repeated ids included.
                if (plan)
                    out.push_back(PlannedConversion { id, std::move(plan->title) });
                else
                    out.push_back(PlannedConversion { id, platform::err(std::move(plan).error()) });
            }
            return out;
        });
}

library::LibResult<int64_t> count_matching_ids(library::SchemaConn& sc, const library::BookQuery& q, const std::vector<int64_t>& ids)
{
    if (ids.empty())
        return int64_t { 0 };
    library::WhereClause w = library::book_query_where(sc, q);
    // The ids travel as one JSON text. Its placeholder stands last in the statement, so its value
    // must be appended after those of the where clause.
    w.params.emplace_back(library::ids_json(ids));
    auto text = library::strip_missing_index_hints(
        sc, "SELECT count(*) FROM books b" + w.text + "\n AND b.id IN (SELECT value FROM json_each(?))");
    auto st = ZB_TRY(sc.connection().prepare(text));
    ZB_TRY(library::bind_values(st, w.params));
    if (!ZB_TRY(st.step()))
        return int64_t { 0 };
    return ZB_TRY(st.req_i64(0));
}

library::LibResult<int64_t> count_selection(library::SchemaConn& sc, const library::BookSelection& s)
{
    if (!s.all)
        return count_matching_ids(sc, s.query, s.include);
    // Excluded ids outside the query must not be subtracted: with 10 books listed and ids 3 and 99
    // excluded, where only 3 matches, the result is 9.
    const int64_t listed = ZB_TRY(library::count_zerez(sc, s.query));
    const int64_t left_out = ZB_TRY(count_matching_ids(sc, s.query, s.exclude));
    return listed - left_out;
}

} // namespace app::zerez::edit
