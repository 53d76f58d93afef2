/*
 * Joins rows with authors and book lengths into report entries, ranks devices and picks
 * superlatives among finished books. The three complete functions follow one pattern: look up the
 * length and the author names by book id, then move the remaining texts out of the rows, which
 * they own. The author map from authors_of_zerez has to exist before they run.
 * finished_superlatives needs it too, because finished entries carry only author names while its
 * tally goes by author id.
 */
#include "library/StatsEntries.h"

#include <algorithm>

#include "library/Names.h"
#include "library/Query.h"
#include "library/Sql.h"
#include "library/Timestamp.h"
#include "textkey/Text.h"

namespace library {

namespace {

// A stored cover wins over the sha256 of the length record; a book with neither has no cover.
std::optional<std::string> cover_or_file(const std::optional<std::string>& cover, const BookLength* len)
{
    if (cover)
        return cover;
    if (len)
        return len->sha256;
    return std::nullopt;
}

// The result points into lengths and is null for a book without a record, so each caller tests it
// before use.
const BookLength* length_of(const BookLengths& lengths, int64_t id)
{
    auto it = lengths.books.find(id);
    return it == lengths.books.end() ? nullptr : &it->second;
}

// Counts both end days: a start on 2024-03-01 and a finish on 2024-03-03 give 3, and a book read
// within one day gives 1. A missing or unreadable date, or a finish before the start, gives no
// value.
std::optional<uint32_t> days_read(const std::optional<std::string>& started_at, const std::optional<std::string>& finish_date)
{
    if (!started_at || !finish_date)
        return std::nullopt;
    const auto start_date = date_of_time_text(*started_at);
    if (!start_date)
        return std::nullopt;
    const auto start = parse_civil_date(*start_date);
    const auto finish = parse_civil_date(*finish_date);
    if (!start || !finish || *finish < *start)
        return std::nullopt;
    return clamp_count(*finish - *start + 1);
}

// An absent finish time loses against any present one.
int later_finish(const std::optional<std::string>& a, const std::optional<std::string>& b)
{
    // Texts compare byte by byte, which equals time order only while they share one fixed-width
    // format.
    if (a && b)
        return *a > *b ? 1 : *a < *b ? -1 : 0;
    return a ? 1 : b ? -1 : 0;
}

// The publication text shrinks to a year here, and the year stays absent when publication_year
// refuses the text. The values are matched to BookCard by position, so a change in its field order
// must be repeated here.
BookCard card_of(const FinishedBook& f)
{
    return BookCard { f.id, f.title, f.authors, f.cover, f.cover_crop, f.pages, f.days_read, publication_year(f.published), f.finished_at };
}

} // namespace

LibResult<StatsAuthors> authors_of_zerez(sql::Connection& c, const std::vector<int64_t>& book_ids)
{
    StatsAuthors out;
    if (book_ids.empty())
        return out;
    // The ids travel as one JSON array in a single parameter, so the statement text stays the same
    // for any number of books and suits the statement cache.
    auto st = ZB_TRY(c.cached("SELECT ba.book_id, a.id, a.name FROM book_authors ba JOIN authors a ON a.id = ba.author_id "
                              "WHERE ba.role = 'author' AND ba.book_id IN (SELECT value FROM json_each(?1)) "
                              "ORDER BY ba.book_id, ba.position"));
    st->bind(1, ids_json(book_ids));
    while (ZB_TRY(st->step())) {
        const int64_t book = ZB_TRY(st->req_i64(0));
        const int64_t author = ZB_TRY(st->req_i64(1));
        const std::string name = ZB_TRY(st->req_text(2));
        // Rows come sorted by position within a book, so appending keeps the stored author order.
        // A book without an author row gets no entry in the map at all.
        out[book].push_back(StatsAuthor { author, person_display_name(name) });
    }
    return out;
}

std::vector<std::string> stats_author_names(const StatsAuthors& authors, int64_t book_id)
{
    std::vector<std::string> out;
    // Uses find, so a book without an entry simply gives an empty list and the map stays
    // unchanged.
    if (auto it = authors.find(book_id); it != authors.end())
        for (const auto& a : it->second)
            out.push_back(a.name);
    return out;
}

std::vector<DeskBook> complete_desk_zerez(std::vector<DeskRow> rows, const StatsAuthors& authors, const BookLengths& lengths)
{
    std::vector<DeskBook> out;
    out.reserve(rows.size());
    for (auto& r : rows) {
        const BookLength* len = length_of(lengths, r.id);
        DeskBook d;
        d.id = r.id;
        d.title = std::move(r.title);
        d.authors = stats_author_names(authors, r.id);
        d.cover = cover_or_file(r.cover, len);
        d.cover_crop = r.cover_crop;
        d.progress = r.progress;
        d.origin = std::move(r.origin);
        d.origin_name = std::move(r.origin_name);
        d.last_read_at = std::move(r.last_time);
        d.pages = len ? len->pages : 0;
        out.push_back(std::move(d));
    }
    return out;
}

std::vector<FinishedBook> complete_finished_zerez(std::vector<FinishedRow> rows, const StatsAuthors& authors, const BookLengths& lengths)
{
    std::vector<FinishedBook> out;
    out.reserve(rows.size());
    for (auto& r : rows) {
        const BookLength* len = length_of(lengths, r.id);
        FinishedBook f;
        f.id = r.id;
        f.title = std::move(r.title);
        f.authors = stats_author_names(authors, r.id);
        f.cover = cover_or_file(r.cover, len);
        f.cover_crop = r.cover_crop;
        // Must run before the next line, which moves started_at out of the row.
        f.days_read = days_read(r.started_at, r.finish_date);
        f.started_at = std::move(r.started_at);
        f.finished_at = std::move(r.finished_at);
        // 0 stands for a book without a length record; finished_superlatives keeps such books out
        // of the contest for the thickest.
        f.pages = len ? len->pages : 0;
        f.published = std::move(r.published);
        f.origin = std::move(r.origin);
        f.origin_name = std::move(r.origin_name);
        out.push_back(std::move(f));
    }
    return out;
}

std::vector<SpineBook> complete_spine_zerez(std::vector<RecentRow> rows, const StatsAuthors& authors, const BookLengths& lengths)
{
    std::vector<SpineBook> out;
    out.reserve(rows.size());
    for (auto& r : rows) {
        const BookLength* len = length_of(lengths, r.id);
        SpineBook s;
        s.id = r.id;
        s.title = std::move(r.title);
        s.authors = stats_author_names(authors, r.id);
        s.pages = len ? len->pages : 0;
        // Without a length record the format is empty and the pages are 0, but the spine is still
        // listed.
        s.format = len ? len->format : std::string();
        s.cover = cover_or_file(r.cover, len);
        out.push_back(std::move(s));
    }
    return out;
}

std::vector<std::string> ordered_device_names(const DeviceTallies& devices)
{
    // The hash map has no order of its own, so its pairs are copied out for sorting. Names are
    // unique keys, so the last comparison settles each tie and a plain sort gives the same list
    // every time.
    std::vector<std::pair<std::string, DeviceTally>> v(devices.begin(), devices.end());
    std::sort(v.begin(), v.end(), [](const auto& a, const auto& b) {
        if (a.second.events != b.second.events)
            return a.second.events > b.second.events;
        if (a.second.books != b.second.books)
            return a.second.books > b.second.books;
        return a.first < b.first;
    });
    std::vector<std::string> out;
    out.reserve(v.size());
    for (auto& e : v)
        out.push_back(std::move(e.first));
    return out;
}

std::optional<uint32_t> publication_year(const std::optional<std::string>& published)
{
    if (!published)
        return std::nullopt;
    const std::string_view t = textkey::trim_ws(*published);
    // Four bytes are the minimum, and a fifth byte must not continue a UTF-8 character. Anything
    // else may follow the digits: " 1984-06" gives 1984 after trimming, and so does "19845".
    if (t.size() < 4 || (t.size() > 4 && (static_cast<unsigned char>(t[4]) & 0xC0) == 0x80))
        return std::nullopt;
    uint32_t year = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        if (t[i] < '0' || t[i] > '9')
            return std::nullopt;
        year = year * 10 + static_cast<uint32_t>(t[i] - '0');
    }
    if (year < 1000 || year > 2100)
        return std::nullopt;
    return year;
}

// Makes one pass that only keeps pointers into finished and copies the winners into cards at the
// end. The counts, the devices and the narrator are passed through unchanged.
Unwrapped finished_superlatives(const std::vector<FinishedBook>& finished, const StatsAuthors& authors, uint32_t sync_count,
    uint32_t sent_books, std::vector<std::string> devices, uint32_t listen_seconds, std::optional<std::string> top_narrator)
{
    Unwrapped u;
    const FinishedBook* thickest = nullptr;
    const FinishedBook* fastest = nullptr;
    const FinishedBook* oldest = nullptr;
    const FinishedBook* newest = nullptr;
    std::optional<uint32_t> oldest_year, newest_year;

    struct Tally {
        int64_t id = 0;
        std::string name;
        uint32_t books = 0, pages = 0;
    };
    // tally_at maps an author id to an index in this vector. Indexes stay valid when the vector
    // grows, where pointers to its elements would not.
    std::vector<Tally> tallies;
    std::unordered_map<int64_t, std::size_t> tally_at;

    for (const FinishedBook& f : finished) {
        if (f.pages > 0) {
            // Equal pages go to the later finish and then to the higher id, so the order of the
            // list does not matter as long as ids are unique.
            if (!thickest || f.pages > thickest->pages
                || (f.pages == thickest->pages
                    && (later_finish(f.finished_at, thickest->finished_at) > 0
                        || (later_finish(f.finished_at, thickest->finished_at) == 0 && f.id > thickest->id))))
                thickest = &f;
        }
        if (f.days_read) {
            // Only books with days_read get this far, so fastest->days_read always holds a value.
            // Equal days go to more pages and then to the later finish: 3 days for 500 pages beats
            // 3 days for 200. On a full tie the earlier entry stays.
            if (!fastest || *f.days_read < *fastest->days_read
                || (*f.days_read == *fastest->days_read
                    && (f.pages > fastest->pages || (f.pages == fastest->pages && later_finish(f.finished_at, fastest->finished_at) > 0))))
                fastest = &f;
        }
        if (auto it = authors.find(f.id); it != authors.end())
            for (const StatsAuthor& a : it->second) {
                // The index offered is the one the next push_back will fill, and it is stored only
                // for a new author. Emplacing and appending therefore have to stay together.
                auto [at, fresh] = tally_at.try_emplace(a.id, tallies.size());
                if (fresh)
                    tallies.push_back(Tally { a.id, a.name });
                Tally& t = tallies[at->second];
                t.books = saturating_add(t.books, 1);
                // A book with several authors counts in full for each of them, pages included.
                t.pages = saturating_add(t.pages, f.pages);
            }
        if (const auto year = publication_year(f.published)) {
            // oldest and oldest_year are set together, so the test on the pointer also guards the
            // year. A full tie keeps the earlier entry here. The first dated book becomes both
            // oldest and newest.
            if (!oldest || *year < *oldest_year || (*year == *oldest_year && later_finish(f.finished_at, oldest->finished_at) > 0)) {
                oldest = &f;
                oldest_year = year;
            }
            // The later entry wins a full tie.
            if (!newest || *year > *newest_year || (*year == *newest_year && later_finish(f.finished_at, newest->finished_at) >= 0)) {
                newest = &f;
                newest_year = year;
            }
        }
    }
    if (thickest)
        u.thickest = card_of(*thickest);
    if (fastest)
        u.fastest = card_of(*fastest);
    if (oldest)
        u.oldest_published = card_of(*oldest);
    if (newest)
        u.newest_published = card_of(*newest);
    const Tally* top = nullptr;
    // Books count before pages: 3 books with 400 pages beat 2 books with 2000. Equal pages go to
    // the name first in byte order, and authors alike in all three keep the one met first.
    for (const Tally& t : tallies)
        if (!top || t.books > top->books || (t.books == top->books && (t.pages > top->pages || (t.pages == top->pages && t.name < top->name))))
            top = &t;
    if (top)
        u.top_author = TopAuthor { top->id, top->name, top->books, top->pages };
    u.sync_count = sync_count;
    u.sent_books = sent_books;
    u.sync_devices = std::move(devices);
    u.listen_seconds = listen_seconds;
    u.top_narrator = std::move(top_narrator);
    return u;
}

} // namespace library
