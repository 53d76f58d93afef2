#include "library/BookLength.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "library/Sql.h"

namespace library {

namespace {

constexpr uint32_t MAX_COUNT = std::numeric_limits<uint32_t>::max();

std::string lower_trimmed(std::string_view s)
{
    auto blank = [](char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\f' || ch == '\v'; };
    while (!s.empty() && blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && blank(s.back()))
        s.remove_suffix(1);
    std::string out(s);
    for (char& ch : out)
        if (ch >= 'A' && ch <= 'Z')
            ch = static_cast<char>(ch - 'A' + 'a');
    return out;
}

uint32_t rounded(double v)
{
    if (!std::isfinite(v) || v <= 0)
        return 0;
    const double r = std::round(v); // halves away from zero
    return r >= static_cast<double>(MAX_COUNT) ? MAX_COUNT : static_cast<uint32_t>(r);
}

} // namespace

std::string_view kind_condition(StatsKind kind)
{
    return kind == StatsKind::comic ? " AND b.kind = 'comic'" : " AND b.kind = 'book'";
}

uint32_t saturating_add(uint32_t a, uint32_t b) { return a > MAX_COUNT - b ? MAX_COUNT : a + b; }

uint32_t clamp_count(int64_t v) { return v <= 0 ? 0 : v >= static_cast<int64_t>(MAX_COUNT) ? MAX_COUNT : static_cast<uint32_t>(v); }

uint32_t bytes_per_page(std::string_view format)
{
    const std::string f = lower_trimmed(format);
    if (f == "pdf")
        return 12000;
    if (f == "djvu")
        return 18000;
    if (f == "fb2")
        return 3800;
    if (f == "fbz" || f == "fb2.zip")
        return 1200;
    if (f == "epub" || f == "kepub")
        return 2000;
    if (f == "mobi" || f == "azw3" || f == "kf8")
        return 2200;
    if (f == "txt")
        return 1800;
    return 2500;
}

uint32_t estimate_pages(std::optional<int64_t> page_count, std::optional<int64_t> word_count, int64_t size, std::string_view format)
{
    if (page_count && *page_count > 0)
        return clamp_count(*page_count);
    if (word_count && *word_count > 0)
        return std::max<uint32_t>(1, rounded(static_cast<double>(*word_count) / WORDS_PER_PAGE));
    if (size > 0) {
        const uint32_t pages = rounded(static_cast<double>(size) / bytes_per_page(format));
        return std::clamp<uint32_t>(pages, 1, MAX_SIZE_PAGES);
    }
    return 0;
}

LibResult<BookLengths> book_length_estimates(sql::Connection& c, bool has_page_count, std::optional<StatsKind> kind)
{
    const std::string cond(kind ? kind_condition(*kind) : std::string_view {});
    const std::string base = "FROM files f JOIN books b ON b.id = f.book_id WHERE b.trashed_at IS NULL" + cond;
    std::string sql;
    // One pass over the ranked files, the original and the length file picked
    // by aggregation: a join of the ranked rows with themselves has no index
    // and grows with the square of the library.
    if (has_page_count)
        sql = "WITH ranked AS (SELECT f.book_id, f.format, f.sha256, f.size, f.page_count, f.word_count, "
              "row_number() OVER (PARTITION BY f.book_id ORDER BY f.page_count IS NULL, f.word_count IS NULL, "
              "f.derived_from IS NOT NULL, f.id) AS length_rank, "
              "row_number() OVER (PARTITION BY f.book_id ORDER BY f.derived_from IS NOT NULL, f.id) AS original_rank "
            + base
            + ") SELECT book_id, max(CASE WHEN original_rank = 1 THEN format END), max(CASE WHEN original_rank = 1 THEN sha256 END), "
              "max(CASE WHEN length_rank = 1 THEN format END), max(CASE WHEN length_rank = 1 THEN size END), "
              "max(CASE WHEN length_rank = 1 THEN page_count END), max(CASE WHEN length_rank = 1 THEN word_count END) "
              "FROM ranked WHERE original_rank = 1 OR length_rank = 1 GROUP BY book_id";
    else
        sql = "WITH ranked AS (SELECT f.book_id, f.format, f.sha256, f.size, "
              "row_number() OVER (PARTITION BY f.book_id ORDER BY f.derived_from IS NOT NULL, f.id) AS original_rank "
            + base + ") SELECT book_id, format, sha256, format, size, NULL, NULL FROM ranked WHERE original_rank = 1";
    auto st = ZB_TRY(c.prepare(sql));
    if (st.param_count() != 0)
        return platform::err(LibraryError(ErrorKind::internal));
    BookLengths out;
    while (ZB_TRY(st.step())) {
        BookLength len;
        const int64_t id = st.i64(0);
        len.format = ZB_TRY(st.req_text(1));
        len.sha256 = ZB_TRY(st.req_text(2));
        const std::string length_format = ZB_TRY(st.req_text(3));
        const int64_t size = ZB_TRY(st.req_i64(4));
        len.pages = estimate_pages(st.opt_i64(5), st.opt_i64(6), size, length_format);
        out.total_pages = saturating_add(out.total_pages, len.pages);
        out.books[id] = std::move(len);
    }
    return out;
}

} // namespace library
