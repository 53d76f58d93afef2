/*
 * Works out which values all books of a selection have in common, with tag and format counts, the
 * total size and a few sample rows. The selection becomes one WHERE clause with its values, which
 * the statements over the selected books reuse. One large statement compares the single values,
 * and smaller ones fetch people, counts and rows, all within the same library read. A value that
 * differs between books is left out of the answer, so an absent key and a null mean different
 * things.
 */
#include <string>
#include <vector>

#include "app/ipc/BookFrame.h"
#include "app/zerez/commands/BookRowJson.h"
#include "app/zerez/commands/ListCommands.h"
#include "app/zerez/edit/Selection.h"
#include "library/BookList.h"
#include "library/Names.h"
#include "library/Query.h"

namespace app::zerez::commands {

using ipc::Answer;
using ipc::Reject;
using library::LibResult;
using library::SqlValue;
using platform::OrderedJson;

namespace {

inline constexpr int MAX_SHARED_TAGS = 200;
inline constexpr int FIRST_ROWS = 5;

// The list's WHERE clause of the selection's query with its picks, so that
// every statement below sees exactly the books the selection resolves to.
struct Chosen {
    std::string where;
    std::vector<SqlValue> params;
};

// The picks are added with AND, so a picked book that no longer matches the query drops out. The
// ids travel as one JSON value, which keeps the number of placeholders fixed however many there
// are. That placeholder stands last in the text, so its value must be appended last.
Chosen chosen_books(ipc::ReadContext& cx, const library::BookSelection& s)
{
    library::WhereClause w = library::book_query_where(cx, s.query);
    Chosen c { std::move(w.text), std::move(w.params) };
    c.where += s.all ? "\n AND b.id NOT IN (SELECT value FROM json_each(?))" : "\n AND b.id IN (SELECT value FROM json_each(?))";
    c.params.emplace_back(library::ids_json(s.all ? s.exclude : s.include));
    return c;
}

// The values are bound in order, so a text may contain the chosen WHERE clause only once; a second
// copy would need its values again.
LibResult<library::sql::Statement> prepare(ipc::ReadContext& cx, const std::string& text, const std::vector<SqlValue>& params)
{
    auto st = ZB_TRY(cx.connection().prepare(library::strip_missing_index_hints(cx, text)));
    ZB_TRY(library::bind_values(st, params));
    return st;
}

LibResult<std::vector<int64_t>> first_ids(ipc::ReadContext& cx, const Chosen& c, const library::BookQuery& q, int limit)
{
    auto st = ZB_TRY(prepare(cx,
        "SELECT b.id FROM books b" + c.where + "\n ORDER BY " + library::book_query_order_for_schema(cx, q) + " LIMIT "
            + std::to_string(limit),
        c.params));
    std::vector<int64_t> ids;
    while (ZB_TRY(st.step()))
        ids.push_back(st.i64(0));
    return ids;
}

LibResult<std::vector<library::NameCount>> value_counts(ipc::ReadContext& cx, const std::string& text, const std::vector<SqlValue>& params)
{
    auto st = ZB_TRY(prepare(cx, text, params));
    std::vector<library::NameCount> out;
    while (ZB_TRY(st.step()))
        out.push_back(library::NameCount { st.text(0), st.i64(1) });
    return out;
}

// The columns of the main statement are read by number below, so a column added in the middle
// shifts all that follow.
LibResult<OrderedJson> shared_values(ipc::ReadContext& cx, const library::BookSelection& s)
{
    const Chosen c = chosen_books(cx, s);
    // Without the rating column a constant 0 takes its place, which keeps columns 14 and 15
    // present and reads as "no rating".
    const bool rating = cx.has(library::Feature::zerez_kind_and_rating);
    // Each value gives two columns: how many distinct values there are and the smallest, which is
    // the shared one when the count is 1. count(DISTINCT) skips NULL, so coalesce is needed:
    // publishers "A" and NULL would otherwise count as 1 and look shared. `au` joins a book's
    // roles and author ids in order into one text, so the same people in another order count as
    // different. `se` and `la` keep the entry at the lowest position.
    const std::string main = "WITH sel(id) AS MATERIALIZED (SELECT b.id FROM books b" + c.where
        + "),\n"
          " au AS (SELECT book_id, group_concat(part, char(30)) AS sig FROM "
          "(SELECT ba.book_id, ba.role || char(31) || ba.author_id AS part"
          " FROM book_authors ba WHERE ba.book_id IN (SELECT id FROM sel) ORDER BY "
          "ba.book_id, ba.position, ba.role) GROUP BY book_id),\n"
          " se AS (SELECT bs.book_id, s.name FROM book_series bs JOIN series s ON "
          "s.id = bs.series_id WHERE bs.book_id IN (SELECT id FROM sel)"
          " AND bs.position = (SELECT min(x.position) FROM book_series x WHERE "
          "x.book_id = bs.book_id)),\n"
          " la AS (SELECT l.book_id, l.code FROM book_languages l WHERE l.book_id "
          "IN (SELECT id FROM sel)"
          " AND l.position = (SELECT min(x.position) FROM book_languages x WHERE "
          "x.book_id = l.book_id))\n"
          "SELECT count(*),"
          " count(DISTINCT coalesce(b.publisher, '')), min(coalesce(b.publisher, "
          "'')),"
          " count(DISTINCT b.favourite), min(b.favourite),"
          " count(DISTINCT coalesce(r.status, 'unread')), min(coalesce(r.status, "
          "'unread')),"
          " count(DISTINCT coalesce(au.sig, '')), min(CASE WHEN au.sig IS NOT NULL "
          "THEN sel.id END),"
          " count(DISTINCT coalesce(se.name, '')), min(coalesce(se.name, '')),"
          " count(DISTINCT coalesce(la.code, '')), min(coalesce(la.code, '')),"
          " (SELECT coalesce(sum(size), 0) FROM files WHERE book_id IN (SELECT id "
          "FROM sel)),"
        + (rating ? std::string(" count(DISTINCT coalesce(b.rating, 0)), "
                                "min(coalesce(b.rating, 0))")
                  : std::string(" count(DISTINCT 0), min(0)"))
        + "\n FROM sel JOIN books b ON b.id = sel.id LEFT JOIN reading_state r ON "
          "r.book_id = sel.id"
          " LEFT JOIN au ON au.book_id = sel.id LEFT JOIN se ON se.book_id = "
          "sel.id LEFT JOIN la ON la.book_id = sel.id";
    auto st = ZB_TRY(prepare(cx, main, c.params));
    // An aggregate without GROUP BY gives one row even for an empty selection, so the result of
    // the step needs no check.
    ZB_TRY(st.step());
    const int64_t count = st.i64(0);
    OrderedJson o = OrderedJson::object();
    o["count"] = count;
    // With no books the distinct counts are 0, not 1, so an empty selection shares nothing.
    auto shared = [&](int col) { return st.i64(col) == 1; };
    const bool authors_shared = shared(7) && count >= 1;
    // The people are equal in all the books here, so any one with authors will do. It is null when
    // none has any, and the answer is then an empty list.
    const std::optional<int64_t> people_book = st.opt_i64(8);
    if (authors_shared) {
        std::vector<PersonEntry> people;
        if (people_book) {
            // The same order as in the signature above, so the list shows what was compared.
            auto p = ZB_TRY(cx.connection().prepare("SELECT a.name, ba.role FROM book_authors ba JOIN authors a ON a.id "
                                                    "= ba.author_id"
                                                    " WHERE ba.book_id = ?1 ORDER BY ba.position, ba.role"));
            p.bind(1, *people_book);
            while (ZB_TRY(p.step()))
                people.push_back(PersonEntry { library::person_display_name(p.text(0)), library::parse_role(p.text(1)) });
        }
        o["authors"] = write_people_list(people);
    }
    if (shared(9))
        o["series"] = st.text(10);
    if (shared(1))
        o["publisher"] = st.text(2);
    if (shared(11))
        o["language"] = st.text(12);
    if (shared(3))
        o["favourite"] = st.i64(4) != 0;
    if (shared(14)) {
        const int64_t r = st.i64(15);
        // A shared 0 means that no book is rated and is sent as null; ratings that differ leave
        // the key out.
        o["rating"] = r >= 1 && r <= 10 ? OrderedJson(r) : OrderedJson(nullptr);
    }
    if (shared(5))
        o["status"] = library::status_word(library::parse_status(st.text(6)));
    // Read before the reset, after which the row's columns are gone.
    const int64_t size = st.i64(13);
    st.reset();

    const std::string in_chosen = " IN (SELECT b.id FROM books b" + c.where + ")";
    // The most frequent tags come first and equal counts follow the name key, so the limit of 200
    // cuts off the rarest.
    o["tags"] = write_value_counts(ZB_TRY(value_counts(cx,
        "SELECT t.name, count(*) FROM book_tags bt JOIN tags t ON t.id = "
        "bt.tag_id WHERE bt.book_id"
            + in_chosen + " GROUP BY t.id ORDER BY count(*) DESC, t.name_key LIMIT " + std::to_string(MAX_SHARED_TAGS),
        c.params)));
    // DISTINCT counts a book once per format, even when it has two files of that format.
    o["formats"] = write_value_counts(ZB_TRY(value_counts(cx,
        "SELECT f.format, count(DISTINCT f.book_id) FROM files f "
        "WHERE f.book_id"
            + in_chosen + " GROUP BY f.format ORDER BY f.format",
        c.params)));
    o["size"] = size;
    auto first = ZB_TRY(first_ids(cx, c, s.query, FIRST_ROWS));
    o["first"] = write_book_rows(ZB_TRY(library::load_book_rows(cx, first)));
    // With five books or fewer the last one is already among the first rows. With six, the order
    // is turned round and its first row taken, which avoids stepping through the whole list.
    if (count > FIRST_ROWS) {
        library::BookQuery reversed = s.query;
        reversed.reverse = !reversed.reverse;
        auto last = ZB_TRY(first_ids(cx, c, reversed, 1));
        auto rows = ZB_TRY(library::load_book_rows(cx, last));
        // The row may be absent even though an id was asked for; the key is then left out.
        if (!rows.empty())
            o["last"] = write_book_row(rows.front());
    }
    return o;
}

} // namespace

// Validation comes before the read, so a selection over the limits never reaches the library.
Answer zerez_shared(ipc::Call& call)
{
    auto selection = ZB_TRY(edit::parse_selection_arg(call, "zerez_shared"));
    ZB_TRY(ipc::require_main_window(call));
    auto valid = edit::validate_selection(std::move(selection));
    if (!valid)
        return platform::err(Reject(edit::limit_error(valid.error())));
    const library::BookSelection s = std::move(valid).value();
    auto r = ipc::with_library_read<OrderedJson>(call.handle(), [&](ipc::ReadContext& cx) { return shared_values(cx, s); });
    if (!r)
        return platform::err(Reject(std::move(r).error()));
    return ipc::Reply(*r);
}

} // namespace app::zerez::commands
