/*
 * Answers the list's questions from the library without changing it. A command parses its
 * arguments, insists on the main window, checks the limits and only then starts a library read, so
 * a refused call costs no reader. Windows and id lists share one argument check and so accept the
 * same ranges. A typed prefix becomes a position by counting the books that sort before it.
 */
#include "app/zerez/commands/ListCommands.h"

#include "app/zerez/commands/AnswerText.h"

#include <string>

#include "app/ipc/BookFrame.h"
#include "app/zerez/commands/BookRowJson.h"
#include "app/zerez/edit/Resolve.h"
#include "app/zerez/edit/Selection.h"
#include "library/BookList.h"
#include "library/Counts.h"
#include "library/Facets.h"
#include "library/Query.h"
#include "textkey/Collator.h"

namespace app::zerez::commands {

using ipc::Answer;
using ipc::IpcErrorKind;
using ipc::Reject;
using library::LibResult;
using platform::OrderedJson;

namespace {

Reject invalid(std::string_view message) { return Reject(ipc::ipc_error_new(IpcErrorKind::InvalidRequest, message)); }

// Used by the commands whose result is a JSON tree; zerez_window writes its text itself.
Answer reply(ipc::FrameResult<OrderedJson> r)
{
    if (!r)
        return platform::err(Reject(std::move(r).error()));
    return ipc::Reply(*r);
}

// Swaps the edit layer's query for the library's own type; a broken limit comes back as a Reject,
// so callers can pass it on with ZB_TRY.
platform::Result<library::BookQuery, Reject> checked_query(edit::BookQuery q)
{
    auto v = edit::validate_book_query(std::move(q));
    if (!v)
        return platform::err(Reject(edit::limit_error(v.error())));
    return std::move(v).value();
}

// Holds only values that window_args has checked, which is why the commands can cast the limit to
// unsigned.
struct WindowArgs {
    library::BookQuery query;
    int64_t offset = 0;
    int64_t limit = 0;
};

// Limits from 0 to 1000 pass and 1001 is refused; the offset has no upper bound. The range is
// checked before the query's own limits, so a call that breaks both hears about the window.
platform::Result<WindowArgs, Reject> window_args(ipc::Call& call)
{
    auto query = ZB_TRY(edit::parse_query_arg(call, "query"));
    const int64_t offset = ZB_TRY(ipc::int64_arg(call, "offset"));
    const int64_t limit = ZB_TRY(ipc::int64_arg(call, "limit"));
    ZB_TRY(ipc::require_main_window(call));
    if (offset < 0 || limit < 0 || limit > MAX_WINDOW_LIMIT)
        return platform::err(invalid("window out of range"));
    return WindowArgs { ZB_TRY(checked_query(std::move(query))), offset, limit };
}

// Counts UTF-8 characters by skipping continuation bytes, those of the form 10xxxxxx. "é" is C3
// A9: C3 counts, A9 does not, so the result is 1.
std::size_t scalar_count(std::string_view text)
{
    std::size_t n = 0;
    for (unsigned char c : text)
        n += (c & 0xC0) != 0x80;
    return n;
}

// The count of listed books whose key column sorts before the prefix at the
// primary level (after it when reversed); none for sorts without a key.
LibResult<std::optional<int64_t>> position_of(ipc::ReadContext& cx, const library::BookQuery& q, const std::string& prefix)
{
    // The column name is joined into the SQL text, so it comes from these literals alone; the
    // prefix is bound as a value.
    const char* column = nullptr;
    switch (q.sort) {
    case library::BookSort::title:
        column = "b.title_key";
        break;
    case library::BookSort::author:
        column = "b.author_key";
        break;
    case library::BookSort::series:
        column = "b.series_key";
        break;
    default:
        return std::optional<int64_t> {};
    }
    auto collator = ZB_TRY(library::library_sort_collator(cx));
    std::vector<uint8_t> key = textkey::text_sort_key(*collator, prefix);
    // Byte 1 ends the primary part of a sort key, so 2A 2C 01 05 is cut to 2A 2C. Without the cut,
    // the lower levels would take part in the comparison.
    for (std::size_t i = 0; i < key.size(); ++i)
        if (key[i] == 1) {
            key.resize(i);
            break;
        }
    // Nothing is left when the prefix has no primary weight; the caller then replies null, not
    // position 0.
    if (key.empty())
        return std::optional<int64_t> {};
    library::WhereClause w = library::book_query_where(cx, q);
    std::string condition;
    if (!q.reverse) {
        condition = std::string(column) + " < ?";
    } else {
        // In reversed order the books that start with the prefix must not count as before it. With
        // 2A 2C FF as the bound, a stored 2A 2C 30 stays out while 2A 2D is counted. Books without
        // an author or series key come first in this direction, hence the IS NULL branch; in the
        // forward direction "<" leaves them out.
        key.push_back(0xFF);
        condition = q.sort == library::BookSort::title ? std::string(column) + " > ?"
                                                       : "(" + std::string(column) + " IS NULL OR " + column + " > ?)";
    }
    // Left to itself the planner walks the rating index for the author and
    // series keys; the live-books index is several times faster there.
    std::string from = "SELECT count(*) FROM books b";
    if (q.sort != library::BookSort::title && !q.trash)
        from += cx.has(library::Feature::zerez_kind) ? " INDEXED BY zerez_live_kind" : " INDEXED BY zerez_live";
    // SQLite refuses a statement whose INDEXED BY names an absent index, so the hint has to go
    // before prepare.
    auto text = library::strip_missing_index_hints(cx, from + w.text + " AND " + condition);
    auto st = ZB_TRY(cx.connection().prepare(text));
    library::bind_leading_values(st, w.params);
    // The key's placeholder is the last in the text and SQLite numbers from 1: after three query
    // values the key is bound at 4.
    st.bind(static_cast<int>(w.params.size()) + 1, std::span<const uint8_t>(key));
    if (!ZB_TRY(st.step()))
        return std::optional<int64_t>(0);
    return std::optional<int64_t>(ZB_TRY(st.req_i64(0)));
}

} // namespace

// Count and rows come from the same read, and the count is handed to the row query as well.
Answer zerez_window(ipc::Call& call)
{
    auto args = ZB_TRY(window_args(call));
    struct Window {
        int64_t count = 0;
        std::vector<library::BookRow> rows;
    };
    auto r = ipc::with_library_read<Window>(call.handle(), [&](ipc::ReadContext& cx) -> LibResult<Window> {
        Window w;
        w.count = ZB_TRY(library::count_zerez_remembered(cx, args.query));
        w.rows = ZB_TRY(library::list_zerez(cx, args.query, args.offset, static_cast<uint64_t>(args.limit), w.count));
        return w;
    });
    if (!r)
        return platform::err(Reject(std::move(r).error()));
    // Written after the read ends, so the reader goes back to the pool sooner.
    AnswerText text;
    text.open('{');
    text.key("count");
    text.number(r->count);
    text.key("offset");
    text.number(args.offset);
    text.key("rows");
    write_book_rows_text(text, r->rows);
    text.close('}');
    return text_reply(std::move(text.out));
}

// Takes the same arguments as zerez_window but answers with the bare ids, without count or offset.
Answer zerez_ids(ipc::Call& call)
{
    auto args = ZB_TRY(window_args(call));
    return reply(ipc::with_library_read<OrderedJson>(call.handle(), [&](ipc::ReadContext& cx) -> LibResult<OrderedJson> {
        auto ids = ZB_TRY(library::query_book_window(cx, args.query, args.offset, static_cast<uint64_t>(args.limit)));
        return OrderedJson(ids);
    }));
}

// Replies with a number, or null when the sort has no key column or the prefix leaves no key. The
// prefix is measured in characters, not bytes, so eight accented letters still pass.
Answer zerez_position(ipc::Call& call)
{
    auto query = ZB_TRY(edit::parse_query_arg(call, "query"));
    const std::string prefix = ZB_TRY(ipc::string_arg(call, "prefix"));
    ZB_TRY(ipc::require_main_window(call));
    if (scalar_count(prefix) > MAX_PREFIX_CHARS)
        return platform::err(invalid("prefix too long"));
    const library::BookQuery q = ZB_TRY(checked_query(std::move(query)));
    return reply(ipc::with_library_read<OrderedJson>(call.handle(), [&](ipc::ReadContext& cx) -> LibResult<OrderedJson> {
        auto at = ZB_TRY(position_of(cx, q, prefix));
        return at ? OrderedJson(*at) : OrderedJson(nullptr);
    }));
}

Answer zerez_selection_count(ipc::Call& call)
{
    auto selection = ZB_TRY(edit::parse_selection_arg(call, "zerez_selection_count"));
    ZB_TRY(ipc::require_main_window(call));
    auto valid = edit::validate_selection(std::move(selection));
    if (!valid)
        return platform::err(Reject(edit::limit_error(valid.error())));
    const library::BookSelection s = std::move(valid).value();
    return reply(ipc::with_library_read<OrderedJson>(
        call.handle(), [&](ipc::ReadContext& cx) -> LibResult<OrderedJson> { return OrderedJson(ZB_TRY(edit::count_selection(cx, s))); }));
}

// An empty list is answered at once with an empty array, without a library read; more than 1000
// ids are refused.
Answer zerez_rows_of(ipc::Call& call)
{
    const auto ids = ZB_TRY(ipc::int64_list_arg(call, "ids"));
    ZB_TRY(ipc::require_main_window(call));
    if (ids.size() > MAX_ROWS_OF)
        return platform::err(invalid("too many books"));
    if (ids.empty())
        return ipc::Reply(OrderedJson::array());
    return reply(ipc::with_library_read<OrderedJson>(call.handle(),
        [&](ipc::ReadContext& cx) -> LibResult<OrderedJson> { return write_book_rows(ZB_TRY(library::load_book_rows(cx, ids))); }));
}

// Callers reach a command by the string given here, so changing one breaks them even though the
// code still compiles.
void register_zerez_list_commands(ipc::Router& router)
{
    router.set_body("zerez_window", zerez_window);
    router.set_body("zerez_ids", zerez_ids);
    router.set_body("zerez_position", zerez_position);
    router.set_body("zerez_selection_count", zerez_selection_count);
    router.set_body("zerez_rows_of", zerez_rows_of);
    router.set_body("zerez_totals", zerez_totals);
    router.set_body("zerez_facets", zerez_facets);
    router.set_body("zerez_details", zerez_details);
    router.set_body("zerez_shared", zerez_shared);
}

} // namespace app::zerez::commands
