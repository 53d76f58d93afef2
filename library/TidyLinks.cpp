/*
 * Turns SQLite rows into the vectors and maps that a tidy snapshot is built from. The name and
 * book readers step a statement the caller has prepared, while pair rows and links are queried
 * here from SQL text. name_book_links offers group_links two queries per link table, one joined to
 * books for the kind and one plain, and group_links runs one of them and groups its rows by name
 * id.
 */
#include "library/TidyLinks.h"

#include "library/BookQuery.h"
#include "library/Query.h"
#include "library/Schema.h"
#include "textkey/Text.h"

namespace library {

LibResult<std::vector<NameRow>> read_name_rows(sql::Statement& st)
{
    std::vector<NameRow> out;
    while (ZB_TRY(st.step()))
        out.push_back(NameRow { ZB_TRY(st.req_i64(0)), ZB_TRY(st.req_text(1)) });
    return out;
}

// Columns must come as id, title, match key. The id lists, isbns and language of each book stay
// empty here.
LibResult<std::vector<TidyBook>> read_tidy_zerez(sql::Statement& st)
{
    std::vector<TidyBook> out;
    while (ZB_TRY(st.step())) {
        TidyBook b;
        b.id = ZB_TRY(st.req_i64(0));
        b.title = ZB_TRY(st.req_text(1));
        b.match_key = st.opt_text(2);
        out.push_back(std::move(b));
    }
    return out;
}

// Positions are shifted by first, so books that will follow others in a longer list can be found
// there: with first = 100 the third book maps to 102. If an id occurs twice, the later position
// wins.
std::unordered_map<int64_t, std::size_t> index_zerez_by_id(const std::vector<TidyBook>& books, std::size_t first)
{
    std::unordered_map<int64_t, std::size_t> out;
    out.reserve(books.size());
    for (std::size_t i = 0; i < books.size(); ++i)
        out[books[i].id] = first + i;
    return out;
}

LibResult<std::vector<PairRow>> read_pairs(sql::Connection& c, std::string_view text)
{
    auto st = ZB_TRY(c.prepare(text));
    ZB_TRY(bind_values(st, {}));
    std::vector<PairRow> out;
    while (ZB_TRY(st.step())) {
        PairRow r;
        r.id = ZB_TRY(st.req_i64(0));
        // SQLite types each stored value, not the column, so one query may give integers in some
        // rows and text in others. NULL reaches the default case and leaves the value as
        // monostate.
        switch (sqlite3_column_type(st.raw(), 1)) {
        case SQLITE_INTEGER:
            r.value = st.i64(1);
            break;
        case SQLITE_FLOAT:
            r.value = st.real(1);
            break;
        case SQLITE_TEXT: {
            std::string t = st.text(1);
            // SQLite does not check that stored text is valid UTF-8, so one bad value fails the
            // whole read here.
            if (!textkey::is_valid_utf8(t))
                return platform::err(LibraryError::internal("text that is not valid UTF-8"));
            r.value = std::move(t);
            break;
        }
        case SQLITE_BLOB:
            r.value = st.blob(1);
            break;
        default:
            break;
        }
        out.push_back(std::move(r));
    }
    return out;
}

LibResult<BookLinks> group_links(sql::Connection& c, std::string_view kind_query, std::string_view plain_query, bool use_kind,
    std::string_view kind_word)
{
    auto st = ZB_TRY(c.prepare(use_kind ? kind_query : plain_query));
    std::vector<SqlValue> values;
    if (use_kind)
        values.emplace_back(std::string(kind_word));
    ZB_TRY(bind_values(st, values));
    BookLinks links;
    while (ZB_TRY(st.step())) {
        auto& books = links[ZB_TRY(st.req_i64(0))];
        const int64_t book = ZB_TRY(st.req_i64(1));
        // Only the last book is compared, so the query must return a name's books in ascending
        // order: 4, 4, 7 becomes 4, 7, but 4, 7, 4 would keep the repeat.
        if (books.empty() || books.back() != book)
            books.push_back(book);
    }
    return links;
}

LibResult<NameLinks> name_book_links(LinkContext& ctx, BookKind kind)
{
    // The answer is kept in the context, so a second call with the same context does not probe
    // again.
    if (!ctx.kinds)
        ctx.kinds = probe_feature(ctx.c, Feature::zerez_kind);
    NameLinks out;
    // Without kinds a request for comics gives empty links, not an error; another kind goes on to
    // the plain queries, which read every link row.
    if (kind == BookKind::comic && !*ctx.kinds)
        return out;
    const std::string word = kind_word(kind);
    out.authors = ZB_TRY(group_links(ctx.c,
        "SELECT ba.author_id, ba.book_id FROM book_authors ba\n                 JOIN books b ON b.id = ba.book_id\n"
        "                 WHERE b.kind = ?1 ORDER BY ba.author_id, ba.book_id",
        "SELECT author_id, book_id FROM book_authors ORDER BY author_id, book_id", *ctx.kinds, word));
    out.tags = ZB_TRY(group_links(ctx.c,
        "SELECT bt.tag_id, bt.book_id FROM book_tags bt\n                 JOIN books b ON b.id = bt.book_id\n"
        "                 WHERE b.kind = ?1 ORDER BY bt.tag_id, bt.book_id",
        "SELECT tag_id, book_id FROM book_tags ORDER BY tag_id, book_id", *ctx.kinds, word));
    out.series = ZB_TRY(group_links(ctx.c,
        "SELECT bs.series_id, bs.book_id FROM book_series bs\n                 JOIN books b ON b.id = bs.book_id\n"
        "                 WHERE b.kind = ?1 ORDER BY bs.series_id, bs.book_id",
        "SELECT series_id, book_id FROM book_series ORDER BY series_id, book_id", *ctx.kinds, word));
    return out;
}

} // namespace library
