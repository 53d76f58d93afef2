/*
 * Reads annotations back from the store and builds the keys by which an import recognises what a
 * book already holds. Functions that query the table first check that it exists and otherwise
 * answer empty or zero. Lists of ids travel as one JSON array, so the SQL text stays the same and
 * one cached statement serves any number of books. Text keys are computed from each row by the
 * same function the import applies to new items, so both sides fold alike.
 */
#include "library/AnnotationQueries.h"

#include "library/Query.h"
#include "library/UserText.h"
#include "textkey/Text.h"

namespace library {

LibResult<std::vector<Annotation>> list_book_annotations(sql::Connection& c, int64_t book_id)
{
    std::vector<Annotation> out;
    if (!ZB_TRY(annotations_table_exists(c)))
        return out;
    auto st = ZB_TRY(c.cached("SELECT " + std::string(ANNOTATION_COLUMNS)
        + " FROM annotations WHERE book_id = ?1 ORDER BY created_at ASC, id ASC"));
    st->bind(1, book_id);
    while (ZB_TRY(st->step()))
        out.push_back(ZB_TRY(annotation_from_row(*st)));
    return out;
}

LibResult<uint64_t> count_book_annotations(sql::Connection& c, int64_t book_id)
{
    if (!ZB_TRY(annotations_table_exists(c)))
        return uint64_t { 0 };
    auto n = ZB_TRY(sql::query_i64(c, "SELECT count(*) FROM annotations WHERE book_id = ?1", book_id)).value_or(0);
    return n > 0 ? static_cast<uint64_t>(n) : 0;
}

LibResult<std::unordered_map<int64_t, int64_t>> annotation_counts(sql::Connection& c, const std::vector<int64_t>& book_ids)
{
    std::unordered_map<int64_t, int64_t> out;
    if (book_ids.empty() || !ZB_TRY(annotations_table_exists(c)))
        return out;
    auto st = ZB_TRY(c.cached("SELECT book_id, count(*) FROM annotations\n"
                              "WHERE book_id IN (SELECT value FROM json_each(?1))\n"
                              "GROUP BY book_id"));
    st->bind(1, ids_json(book_ids));
    while (ZB_TRY(st->step()))
        if (int64_t n = st->i64(1); n > 0)
            out[st->i64(0)] = n;
    return out;
}

LibResult<BookKeySet> annotation_external_keys(sql::Connection& c, const std::vector<int64_t>& book_ids)
{
    BookKeySet out;
    if (book_ids.empty() || !ZB_TRY(annotations_table_exists(c)))
        return out;
    // Rows without an external key stay out of this set and can be matched only by their text key.
    auto st = ZB_TRY(c.cached("SELECT book_id, external_key FROM annotations\n"
                              "WHERE external_key IS NOT NULL\n"
                              "AND book_id IN (SELECT value FROM json_each(?1))"));
    st->bind(1, ids_json(book_ids));
    while (ZB_TRY(st->step()))
        out.emplace(st->i64(0), st->text(1));
    return out;
}

LibResult<BookKeySet> annotation_duplicate_keys(sql::Connection& c, const std::vector<int64_t>& book_ids)
{
    BookKeySet out;
    if (book_ids.empty() || !ZB_TRY(annotations_table_exists(c)))
        return out;
    auto st = ZB_TRY(c.cached("SELECT book_id, text_excerpt, note, chapter FROM annotations\n"
                              "WHERE book_id IN (SELECT value FROM json_each(?1))"));
    st->bind(1, ids_json(book_ids));
    while (ZB_TRY(st->step()))
        out.emplace(st->i64(0), annotation_duplicate_key(st->text(1), st->text(2), st->text(3)));
    return out;
}

// The zero bytes keep the fields apart: excerpt "ab" without a note gives ab, 0, 0, while excerpt
// "a" with note "b" gives a, 0, b, 0. The excerpt is folded as it comes, so callers pass it
// already cleaned.
std::string annotation_duplicate_key(std::string_view excerpt, std::string_view note, std::string_view chapter)
{
    std::string key = textkey::name_key(excerpt);
    key.push_back('\0');
    key += textkey::name_key(clean_quote_text(note, MAX_NOTE_CHARS));
    key.push_back('\0');
    key += textkey::name_key(clean_quote_text(chapter, MAX_CHAPTER_CHARS));
    return key;
}

// Steps the caller's statement once per call, so the caller repeats it until it answers none.
LibResult<std::optional<ClippingBookRow>> next_clipping_book_row(sql::Statement& rows)
{
    if (!ZB_TRY(rows.step()))
        return std::optional<ClippingBookRow> {};
    ClippingBookRow r;
    r.book_id = ZB_TRY(rows.req_i64(0));
    r.title = ZB_TRY(rows.req_text(1));
    std::string joined = rows.text(2);
    std::size_t start = 0;
    // The text never changes in the loop, so the condition only catches an empty one, which gives
    // no authors. For "A", U+001F, "B" the first pass takes "A" and sets start to 2; the second
    // finds no separator, takes "B" and breaks.
    while (!joined.empty()) {
        std::size_t end = joined.find('\x1f', start);
        r.authors.push_back(joined.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return std::optional<ClippingBookRow>(std::move(r));
}

} // namespace library
