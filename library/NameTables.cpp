/*
 * Reads author, series and tag rows by id and finds the books linked to a set of them. Three
 * private helpers do the shared work, and the public functions supply the table's SQL and error
 * text. Callers with a list of ids can first pass it through unique_tag_ids or unique_name_ids,
 * which bound its length.
 */
#include "library/NameTables.h"

#include "library/Query.h"
#include "textkey/Text.h"

#include <algorithm>

namespace library {

namespace {

// The limit applies to the list as given, before repeats are removed: 10001 copies of one id are
// refused.
LibResult<std::vector<int64_t>> sorted_unique(const std::vector<int64_t>& ids, const char* too_many)
{
    if (ids.size() > MAX_NAME_IDS)
        return platform::err(LibraryError::invalid(too_many));
    std::vector<int64_t> out = ids;
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// An id without a row is an invalid request, reported with the caller's text. The name is
// required, while the sort may be NULL and then comes back empty.
LibResult<NameAndSort> name_and_sort(sql::Connection& c, const char* sql, int64_t id, const char* missing)
{
    auto st = ZB_TRY(c.cached(sql));
    st->bind(1, id);
    if (!ZB_TRY(st->step()))
        return platform::err(LibraryError::invalid(missing));
    return NameAndSort { ZB_TRY(st->req_text(0)), st->opt_text(1) };
}

LibResult<std::vector<int64_t>> linked_books(sql::Connection& c, const char* sql, const std::vector<int64_t>& ids)
{
    std::vector<int64_t> out;
    // No ids means no books, so the database is not asked.
    if (ids.empty())
        return out;
    auto st = ZB_TRY(c.cached(sql));
    // The ids travel as one JSON array in a single parameter. The SQL text therefore stays the
    // same for one id or thousands, and the cached statement can be used again.
    st->bind(1, ids_json(ids));
    while (ZB_TRY(st->step()))
        out.push_back(ZB_TRY(st->req_i64(0)));
    return out;
}

} // namespace

std::string make_name_key(std::string_view text) { return textkey::name_key(text); }
std::string clean_name(std::string_view text) { return textkey::clean_text(text); }

LibResult<std::string> read_tag_name(sql::Connection& c, int64_t id)
{
    auto st = ZB_TRY(c.cached("SELECT name FROM tags WHERE id = ?1"));
    st->bind(1, id);
    if (!ZB_TRY(st->step()))
        return platform::err(LibraryError::invalid("no such tag"));
    return ZB_TRY(st->req_text(0));
}

// Names come back in the order of the ids, repeats included. The first id without a row fails the
// whole call.
LibResult<std::vector<std::string>> read_tag_names(sql::Connection& c, const std::vector<int64_t>& ids)
{
    std::vector<std::string> out;
    out.reserve(ids.size());
    for (int64_t id : ids)
        out.push_back(ZB_TRY(read_tag_name(c, id)));
    return out;
}

LibResult<NameAndSort> author_name_and_sort(sql::Connection& c, int64_t id)
{
    return name_and_sort(c, "SELECT name, sort FROM authors WHERE id = ?1", id, "no such author");
}

LibResult<std::string> read_series_name(sql::Connection& c, int64_t id)
{
    auto st = ZB_TRY(c.cached("SELECT name FROM series WHERE id = ?1"));
    st->bind(1, id);
    if (!ZB_TRY(st->step()))
        return platform::err(LibraryError::invalid("no such series"));
    return ZB_TRY(st->req_text(0));
}

LibResult<NameAndSort> series_name_and_sort(sql::Connection& c, int64_t id)
{
    return name_and_sort(c, "SELECT name, sort FROM series WHERE id = ?1", id, "no such series");
}

LibResult<std::vector<int64_t>> unique_tag_ids(const std::vector<int64_t>& ids) { return sorted_unique(ids, "too many tags"); }
LibResult<std::vector<int64_t>> unique_name_ids(const std::vector<int64_t>& ids) { return sorted_unique(ids, "too many names"); }

// DISTINCT matters when a book carries two of the tags: book 7 with tags 1 and 2 is returned once
// for the ids 1, 2. The author and series versions work the same way.
LibResult<std::vector<int64_t>> zerez_with_tags(sql::Connection& c, const std::vector<int64_t>& ids)
{
    return linked_books(c,
        "SELECT DISTINCT book_id FROM book_tags\n             WHERE tag_id IN (SELECT value FROM json_each(?1)) ORDER BY book_id",
        ids);
}

LibResult<std::vector<int64_t>> zerez_with_authors(sql::Connection& c, const std::vector<int64_t>& ids)
{
    return linked_books(c,
        "SELECT DISTINCT book_id FROM book_authors\n             WHERE author_id IN (SELECT value FROM json_each(?1)) ORDER BY book_id",
        ids);
}

LibResult<std::vector<int64_t>> zerez_with_series(sql::Connection& c, const std::vector<int64_t>& ids)
{
    return linked_books(c,
        "SELECT DISTINCT book_id FROM book_series\n             WHERE series_id IN (SELECT value FROM json_each(?1)) ORDER BY book_id",
        ids);
}

} // namespace library
