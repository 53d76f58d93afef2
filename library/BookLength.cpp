/*
 * Estimates the page count of each live book that has a file, and their total. The live ids are
 * read into a LiveBooks set first; one scan of the files table then keeps two picks per book, one
 * for format and hash and one for length, which may be different files. estimate_pages turns the
 * length pick into pages. Sums and conversions stop at the uint32_t maximum instead of wrapping.
 */
#include "library/BookLength.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "library/Sql.h"

namespace library {

namespace {

constexpr uint32_t MAX_COUNT = std::numeric_limits<uint32_t>::max();

// Handles ASCII only, so the result does not depend on the locale and the bytes of other
// characters stay as they are.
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

// NaN, both infinities and anything not positive give 0. The upper bound is tested before the cast
// because converting an out-of-range double to an integer is undefined.
uint32_t rounded(double v)
{
    if (!std::isfinite(v) || v <= 0)
        return 0;
    const double r = std::round(v); // halves away from zero
    return r >= static_cast<double>(MAX_COUNT) ? MAX_COUNT : static_cast<uint32_t>(r);
}

} // namespace

// Each fragment starts with AND, so it can only follow an existing WHERE condition, in a statement
// that names the books table `b`.
std::string_view kind_condition(StatsKind kind)
{
    return kind == StatsKind::comic ? " AND b.kind = 'comic'" : " AND b.kind = 'book'";
}

// Compares with the room left, since a + b could already have wrapped: with b = 10, an a above
// MAX_COUNT - 10 gives MAX_COUNT.
uint32_t saturating_add(uint32_t a, uint32_t b) { return a > MAX_COUNT - b ? MAX_COUNT : a + b; }

uint32_t clamp_count(int64_t v) { return v <= 0 ? 0 : v >= static_cast<int64_t>(MAX_COUNT) ? MAX_COUNT : static_cast<uint32_t>(v); }

// The result is never 0, which lets estimate_pages divide by it unchecked.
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

// A zero or negative count is treated like an absent one and falls through to the next source; 0
// comes back only when none is usable.
uint32_t estimate_pages(std::optional<int64_t> page_count, std::optional<int64_t> word_count, int64_t size, std::string_view format)
{
    if (page_count && *page_count > 0)
        return clamp_count(*page_count);
    // 100 words are about 0.36 pages, which rounds to 0 and is lifted to 1.
    if (word_count && *word_count > 0)
        return std::max<uint32_t>(1, rounded(static_cast<double>(*word_count) / WORDS_PER_PAGE));
    if (size > 0) {
        const uint32_t pages = rounded(static_cast<double>(size) / bytes_per_page(format));
        // The cap applies to size estimates alone: a pdf of 60,000,000 bytes gives 5000 and is cut
        // to 2500, while a stored page count of 5000 stays.
        return std::clamp<uint32_t>(pages, 1, MAX_SIZE_PAGES);
    }
    return 0;
}

LibResult<LiveBooks> live_book_ids(sql::Connection& c, std::optional<StatsKind> kind)
{
    auto st = ZB_TRY(c.prepare("SELECT b.id FROM books b WHERE b.trashed_at IS NULL" + std::string(kind ? kind_condition(*kind) : std::string_view {})));
    std::vector<int64_t> ids;
    while (ZB_TRY(st.step()))
        ids.push_back(st.i64(0));
    return LiveBooks(std::move(ids));
}

LiveBooks::LiveBooks(std::vector<int64_t> ids)
    : ids_(std::move(ids))
{
    // Sorting makes the ends the lowest and highest id and is what the binary search in count()
    // relies on; dropping repeats makes size() the number of distinct books.
    std::sort(ids_.begin(), ids_.end());
    ids_.erase(std::unique(ids_.begin(), ids_.end()), ids_.end());
    if (ids_.empty())
        return;
    low_ = ids_.front();
    // Unsigned, so that the widest spread of ids cannot overflow.
    const uint64_t span = static_cast<uint64_t>(ids_.back()) - static_cast<uint64_t>(low_);
    // One word covers 64 ids, so this bounds the bitmap's memory by the number of books. Ids 1 and
    // 1,000,001 would need over 15,625 words against a limit of 1026, so they stay a sorted list.
    if (span / 64 > ids_.size() + 1024)
        return;
    bits_.assign(static_cast<std::size_t>(span / 64 + 1), 0);
    for (const int64_t id : ids_) {
        const auto at = static_cast<uint64_t>(id) - static_cast<uint64_t>(low_);
        // With low_ at 100, id 170 has offset 70: word 1, bit 6.
        bits_[at >> 6] |= uint64_t { 1 } << (at & 63);
    }
    // count() reads the bits only when this is set; the early returns above leave it on the binary
    // search.
    dense_ = true;
}

LibResult<BookLengths> book_length_estimates(sql::Connection& c, bool has_page_count, std::optional<StatsKind> kind)
{
    const LiveBooks live = ZB_TRY(live_book_ids(c, kind));
    return book_length_estimates(c, has_page_count, live);
}

LibResult<BookLengths> book_length_estimates(sql::Connection& c, bool has_page_count, const LiveBooks& live)
{
    // One pass over the files in their stored order, kept when their book is
    // live; the original and the length file of each book are picked here.
    // Window functions over every file, or joining ranked files with
    // themselves, cost seconds on a large library.
    const std::string sql = std::string("SELECT f.book_id, f.id, f.derived_from IS NOT NULL, f.format, f.sha256, f.size, ")
        + (has_page_count ? "f.page_count, f.word_count" : "NULL, NULL")
        + " FROM files f";
    auto st = ZB_TRY(c.prepare(sql));
    if (st.param_count() != 0)
        return platform::err(LibraryError(ErrorKind::internal));
    // Originals before converted copies, then the lowest id.
    struct Original {
        int64_t id = 0;
        bool derived = false;
        std::string format, sha256;
    };
    // A page count, then a word count, before anything else; then as originals.
    struct Length {
        int64_t id = 0;
        bool derived = false;
        std::optional<int64_t> page_count, word_count;
        int64_t size = 0;
        std::string format;
    };
    // Tells whether the candidate replaces the kept file: original 9 beats converted copy 3, and
    // among equals the lower id wins. The scan has no ORDER BY, so the pick must not depend on row
    // order.
    const auto original_before = [](int64_t id, bool derived, int64_t kept_id, bool kept_derived) {
        return derived != kept_derived ? !derived : id < kept_id;
    };
    struct Picked {
        Original original;
        Length length;
    };
    std::unordered_map<int64_t, Picked> picked;
    picked.reserve(live.size());
    while (ZB_TRY(st.step())) {
        const int64_t book = ZB_TRY(st.req_i64(0));
        if (!live.count(book))
            continue;
        const int64_t id = ZB_TRY(st.req_i64(1));
        const bool derived = st.i64(2) != 0;
        // Both columns are selected as NULL when has_page_count is false, which leaves the file
        // size to decide.
        const auto page_count = st.opt_i64(6);
        const auto word_count = st.opt_i64(7);
        // A new entry holds defaults with id 0, which no positive id could beat, so `fresh` forces
        // the first file into both picks.
        auto [it, fresh] = picked.try_emplace(book);
        Picked& p = it->second;
        // Texts are read only for the file that wins.
        if (fresh || original_before(id, derived, p.original.id, p.original.derived))
            p.original = Original { id, derived, ZB_TRY(st.req_text(3)), ZB_TRY(st.req_text(4)) };
        // Compares whether counts are present, not how large they are: with page counts equally
        // present or absent, a converted copy with a word count beats an original without one.
        bool longer = fresh;
        if (!fresh) {
            const Length& k = p.length;
            if (page_count.has_value() != k.page_count.has_value())
                longer = page_count.has_value();
            else if (word_count.has_value() != k.word_count.has_value())
                longer = word_count.has_value();
            else
                longer = original_before(id, derived, k.id, k.derived);
        }
        if (longer)
            p.length = Length { id, derived, page_count, word_count, ZB_TRY(st.req_i64(5)), ZB_TRY(st.req_text(3)) };
    }
    BookLengths out;
    out.books.reserve(picked.size());
    for (auto& [book, p] : picked) {
        BookLength len;
        len.pages = estimate_pages(p.length.page_count, p.length.word_count, p.length.size, p.length.format);
        len.format = std::move(p.original.format);
        len.sha256 = std::move(p.original.sha256);
        out.total_pages = saturating_add(out.total_pages, len.pages);
        out.books.emplace(book, std::move(len));
    }
    return out;
}

} // namespace library
