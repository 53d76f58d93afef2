/*
 * Builds the counts of a shelf's tags, formats, languages, reading states and reading sources. The
 * set of live books is the common filter: link, file and reading-state rows are read whole and
 * dropped here when their book is not in it, while the reading states come ready counted from the
 * caller. Except for the states, which keep a fixed order, each list is sorted by falling count
 * with a text tie-break, so equal data gives equal output.
 */
#include "library/Portrait.h"

#include <algorithm>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "library/Sql.h"

#include <sqlite3.h>

namespace library {

namespace {

std::string trimmed(std::string_view s)
{
    // Only these ASCII blanks are removed; a no-break space, for example, stays.
    auto blank = [](char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\f' || ch == '\v'; };
    while (!s.empty() && blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && blank(s.back()))
        s.remove_suffix(1);
    return std::string(s);
}

uint32_t status_count(const StatusCounts& s, const char* word)
{
    auto it = s.find(word);
    return it == s.end() ? 0 : it->second;
}

// Rows of (book id, key text): the live books counted once per key, most
// books first, then by key.
LibResult<std::vector<PortraitEntry>> distinct_books(sql::Connection& c, const std::string& sql, const LiveBooks& live)
{
    auto st = ZB_TRY(c.prepare(sql));
    // Keys are numbered as they come; (key, book) pairs are then sorted and
    // counted once each.
    std::map<std::string, uint32_t, std::less<>> numbers;
    std::vector<std::string> keys;
    std::vector<std::pair<uint32_t, int64_t>> pairs;
    while (ZB_TRY(st.step())) {
        const int64_t book = st.i64(0);
        if (!live.count(book))
            continue;
        std::string owned;
        std::string_view key;
        // The view points into SQLite's own buffer, which lasts only until the next step. A key
        // seen before is thus found without building a string, which the transparent std::less<>
        // of the map allows; a new key is copied below.
        if (sqlite3_column_type(st.raw(), 1) == SQLITE_TEXT) {
            key = std::string_view(reinterpret_cast<const char*>(sqlite3_column_text(st.raw(), 1)),
                static_cast<std::size_t>(sqlite3_column_bytes(st.raw(), 1)));
        } else {
            owned = ZB_TRY(st.req_text(1));
            key = owned;
        }
        auto it = numbers.find(key);
        if (it == numbers.end()) {
            // A key's number is its position in keys, and later its index in counts, so both lines
            // must run together.
            it = numbers.emplace(std::string(key), static_cast<uint32_t>(keys.size())).first;
            keys.emplace_back(key);
        }
        pairs.emplace_back(it->second, book);
    }
    // Sorting puts equal pairs side by side for unique. A book 7 with two files of format 0 and
    // one of format 1 gives (0,7), (0,7), (1,7); after unique each format counts the book once.
    std::sort(pairs.begin(), pairs.end());
    pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
    std::vector<uint32_t> counts(keys.size(), 0);
    for (const auto& pr : pairs)
        ++counts[pr.first];
    std::vector<PortraitEntry> out;
    for (const auto& [key, n] : numbers) // in key order
        out.push_back(PortraitEntry { key, key, counts[n], std::nullopt });
    // Keys are unique, so the order is total.
    std::sort(out.begin(), out.end(), [](const PortraitEntry& a, const PortraitEntry& b) { return a.count != b.count ? a.count > b.count : a.key < b.key; });
    return out;
}

// One reading source while rows are merged. last is the time of the row that supplied the label,
// not necessarily the latest of all its rows, and named tells that the label is a real name and
// not an id or origin word.
struct Source {
    std::string key, label, last;
    uint32_t count = 0;
    bool named = false;
};

} // namespace

LibResult<Portrait> library_portrait(sql::Connection& c, bool has_origin, std::optional<StatsKind> kind, const StatusCounts& statuses)
{
    const LiveBooks live = ZB_TRY(live_book_ids(c, kind));
    return library_portrait(c, has_origin, live, statuses);
}

LibResult<Portrait> library_portrait(sql::Connection& c, bool has_origin, const LiveBooks& live, const StatusCounts& statuses)
{
    Portrait p;
    // The live books of the kind are read once; the link tables are then
    // scanned in their stored order and counted here. Joining each link row
    // to its book costs a lookup per row, seconds on a large library.
    {
        // Each link row of a live book adds one; repeated pairs are not merged here as they are in
        // distinct_books.
        std::unordered_map<int64_t, uint32_t> per_tag;
        auto links = ZB_TRY(c.prepare("SELECT book_id, tag_id FROM book_tags"));
        while (ZB_TRY(links.step()))
            if (live.count(links.i64(0)))
                ++per_tag[links.i64(1)];
        struct Tag {
            int64_t id;
            std::string name, key;
            uint32_t count;
        };
        std::vector<Tag> tags;
        if (!per_tag.empty()) {
            auto st = ZB_TRY(c.prepare("SELECT id, name, name_key FROM tags"));
            while (ZB_TRY(st.step()))
                if (auto it = per_tag.find(st.i64(0)); it != per_tag.end())
                    tags.push_back(Tag { it->first, ZB_TRY(st.req_text(1)), ZB_TRY(st.req_text(2)), it->second });
        }
        // The sort must precede the cut, so that the tags dropped are those with the fewest books;
        // ties are settled by name_key.
        std::sort(tags.begin(), tags.end(), [](const Tag& a, const Tag& b) { return a.count != b.count ? a.count > b.count : a.key < b.key; });
        if (tags.size() > static_cast<std::size_t>(PORTRAIT_TAG_LIMIT))
            tags.resize(PORTRAIT_TAG_LIMIT);
        // Braced initialisers run left to right, so the key copies the name before the label moves
        // it away.
        for (auto& t : tags)
            p.by_tag.push_back(PortraitEntry { t.name, std::move(t.name), t.count, t.id });
    }
    p.by_format = ZB_TRY(distinct_books(c, "SELECT book_id, format FROM files", live));
    p.by_language = ZB_TRY(distinct_books(c, "SELECT book_id, code FROM book_languages", live));
    // States with no books are left out, so this list can be shorter than four or empty.
    for (const char* word : { "finished", "reading", "set_aside", "unread" })
        if (uint32_t n = status_count(statuses, word))
            p.by_status.push_back(PortraitEntry { word, word, n, std::nullopt });

    if (!has_origin) {
        // Without origin columns every started book counts as read here: 3 finished, 2 reading and
        // 1 set aside give one entry of 6.
        const uint32_t started = saturating_add(
            saturating_add(status_count(statuses, "finished"), status_count(statuses, "reading")), status_count(statuses, "set_aside"));
        if (started)
            p.by_device.push_back(PortraitEntry { "here", "here", started, std::nullopt });
        return p;
    }
    // Each started book is one source row; rows of one source merge below.
    auto st = ZB_TRY(c.cached("SELECT rs.origin, rs.origin_id, rs.origin_name, COALESCE(rs.read_at, rs.updated_at, ''), 1, rs.book_id "
                              "FROM reading_state rs WHERE rs.status <> 'unread'"));
    // Nothing is bound to this query, and an unbound parameter would silently read as NULL, so one
    // is reported as an internal error.
    if (st->param_count() != 0)
        return platform::err(LibraryError(ErrorKind::internal));
    std::vector<Source> sources;
    while (ZB_TRY(st->step())) {
        if (!live.count(st->i64(5)))
            continue;
        const std::string origin = ZB_TRY(st->req_text(0));
        Source row;
        // Times are compared as text further down; a row with neither time has "" and sorts before
        // any other.
        row.last = st->opt_text(3).value_or("");
        row.count = clamp_count(st->i64(4));
        if (origin == "here") {
            row.key = row.label = "here";
            row.named = true;
        } else {
            // The id identifies a source if there is one, else its label does. Origin "sync" with
            // id "7" and name "Desk" gives key "sync:7" and label "Desk"; without the id the key
            // is "sync:Desk"; with neither, the key is "sync:sync" and the label "sync".
            const std::string id = trimmed(st->opt_text(1).value_or(""));
            const std::string name = trimmed(st->opt_text(2).value_or(""));
            row.label = !name.empty() ? name : !id.empty() ? id : origin;
            row.key = origin + ":" + (!id.empty() ? id : row.label);
            row.named = !name.empty();
        }
        auto it = std::find_if(sources.begin(), sources.end(), [&](const Source& s) { return s.key == row.key; });
        if (it == sources.end()) {
            sources.push_back(std::move(row));
            continue;
        }
        it->count = saturating_add(it->count, row.count);
        // Decides whose label the merged source shows: a named row beats an unnamed one even if
        // older, then the later time wins, then the greater label. Label, time and named flag move
        // together, so the outcome does not depend on the order in which rows arrive.
        bool preferred;
        if (row.named != it->named)
            preferred = row.named;
        else if (row.last != it->last)
            preferred = row.last > it->last;
        else
            preferred = row.label > it->label;
        if (preferred) {
            it->label = std::move(row.label);
            it->last = std::move(row.last);
            it->named = row.named;
        }
    }
    for (auto& s : sources)
        p.by_device.push_back(PortraitEntry { std::move(s.key), std::move(s.label), s.count, std::nullopt });
    // Two sources may share count and label, so the key, unique after merging, settles the order.
    std::sort(p.by_device.begin(), p.by_device.end(), [](const PortraitEntry& a, const PortraitEntry& b) {
        if (a.count != b.count)
            return a.count > b.count;
        if (a.label != b.label)
            return a.label < b.label;
        return a.key < b.key;
    });
    return p;
}

} // namespace library
