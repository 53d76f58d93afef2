/*
 * Finds live books of one kind that share file content, an ISBN or a match key. The listing path
 * loads candidate groups, splits them into pairs, joins the pairs that were not dismissed into
 * larger groups and then loads the rows to show. The counting path reads the same three sources in
 * ordered passes and marks books in a bit set, without building groups. Both skip candidate groups
 * above MAX_CANDIDATE_GROUP, and both look pairs up with the smaller id first, so that order must
 * hold wherever a pair is made.
 */
#include "library/Duplicates.h"

#include "library/BookSets.h"

#include "platform/Json.h"

#include <sqlite3.h>

#include <algorithm>
#include <map>

namespace library {

namespace {

// CROSS JOIN holds SQLite to the written order: the few shared digests first, then their files,
// then the books. The last HAVING is needed because the first counts files, not live books: two
// files of book 5 with one digest pass the first and fail the second.
constexpr const char* SAME_FILE_SQL
    = "WITH shared AS MATERIALIZED (SELECT sha256 FROM files GROUP BY sha256 HAVING count(*) > 1) SELECT "
      "json_group_array(DISTINCT f.book_id) FROM shared s CROSS JOIN files f ON f.sha256 = s.sha256 CROSS JOIN books b INDEXED BY "
      "zerez_live_kind ON b.kind = ?1 AND b.id = f.book_id AND b.trashed_at IS NULL GROUP BY f.sha256 HAVING count(DISTINCT "
      "f.book_id) > 1";
constexpr const char* ISBN_SQL
    = "WITH shared AS MATERIALIZED (SELECT value FROM identifiers WHERE type = 'isbn' GROUP BY value HAVING count(*) > 1) SELECT "
      "json_group_array(DISTINCT i.book_id) FROM shared s CROSS JOIN identifiers i ON i.type = 'isbn' AND i.value = s.value CROSS "
      "JOIN books b INDEXED BY zerez_live_kind ON b.kind = ?1 AND b.id = i.book_id AND b.trashed_at IS NULL GROUP BY i.value "
      "HAVING count(DISTINCT i.book_id) > 1";
// The key sits on the book row itself, so an id cannot come twice and needs no DISTINCT.
constexpr const char* MATCH_KEY_SQL
    = "WITH shared AS (SELECT match_key FROM books WHERE match_key IS NOT NULL GROUP BY match_key HAVING count(*) > 1) SELECT "
      "json_group_array(b.id) FROM shared s JOIN books b ON b.match_key = s.match_key WHERE b.trashed_at IS NULL AND b.kind = ?1 "
      "GROUP BY b.match_key HAVING count(*) > 1";

// Gives the one form in which pairs are stored and looked up: 7, 3 and 3, 7 both become 3, 7.
std::pair<int64_t, int64_t> ordered(int64_t a, int64_t b) { return a < b ? std::pair { a, b } : std::pair { b, a }; }

LibResult<std::vector<int64_t>> id_array(const std::string& text)
{
    auto v = platform::json_read_strict(text);
    if (!v)
        return platform::err(LibraryError::corrupt(v.error().message));
    if (!v->is_array())
        return platform::err(LibraryError::corrupt("candidate ids are not a JSON array"));
    std::vector<int64_t> ids;
    ids.reserve(v->size());
    for (const auto& item : *v) {
        if (!item.is_number_integer())
            return platform::err(LibraryError::corrupt("candidate ids hold a value that is not an integer"));
        ids.push_back(item.get<int64_t>());
    }
    return ids;
}

// Ids of the map's groups, ascending by root, each group's ids as they come.
std::vector<std::vector<int64_t>> groups_by_root(ParentMap& parents)
{
    // The ids are copied out first, because find_group_root rewrites entries of the map.
    std::vector<int64_t> ids;
    ids.reserve(parents.size());
    for (const auto& [id, parent] : parents)
        ids.push_back(id);
    std::map<int64_t, std::vector<int64_t>> by_root;
    for (int64_t id : ids)
        by_root[find_group_root(parents, id)].push_back(id);
    std::vector<std::vector<int64_t>> out;
    out.reserve(by_root.size());
    for (auto& [root, members] : by_root)
        out.push_back(std::move(members));
    return out;
}

template <class F>
void for_each_pair(const std::vector<CandidateGroup>& candidates, F&& f)
{
    // Writing i + 1 < size keeps an empty group from wrapping below zero. A group of 4 ids gives 6
    // pairs, so the work grows with the square of the size.
    for (const auto& g : candidates)
        for (std::size_t i = 0; i + 1 < g.ids.size(); ++i)
            for (std::size_t j = i + 1; j < g.ids.size(); ++j)
                f(g, ordered(g.ids[i], g.ids[j]));
}

} // namespace

const char* duplicate_reason_word(DuplicateReason r)
{
    switch (r) {
    case DuplicateReason::same_file:
        return "same_file";
    case DuplicateReason::isbn:
        return "isbn";
    default:
        return "title_author";
    }
}

// Cuts at the last slash of either kind, whatever the platform. "/a/b.epub" gives "/a", "/b.epub"
// gives an empty string, and a bare file name gives none.
std::optional<std::string> origin_folder(const std::string& path)
{
    std::size_t sep = path.find_last_of("/\\");
    if (sep == std::string::npos)
        return std::nullopt;
    return path.substr(0, sep);
}

LibResult<NotDuplicateSet> load_not_duplicates(SchemaConn& sc, BookKind kind)
{
    NotDuplicateSet set;
    sql::StatementRef st;
    if (sc.has(Feature::zerez_kind)) {
        // Led by the dismissed pairs, a few; else the planner may walk every book of the kind.
        st = ZB_TRY(sc.connection().cached("SELECT nd.book_a, nd.book_b FROM not_duplicates nd CROSS JOIN books a ON a.id = nd.book_a AND "
                                           "a.kind = ?1 CROSS JOIN books b ON b.id = nd.book_b AND b.kind = ?1"));
        ZB_TRY(bind_values(*st, { std::string(kind_word(kind)) }));
    } else {
        // Without the kind feature there are no comics to tell apart, so comics get an empty set
        // and other kinds take all the pairs.
        if (kind == BookKind::comic)
            return set;
        st = ZB_TRY(sc.connection().cached("SELECT book_a, book_b FROM not_duplicates"));
        ZB_TRY(bind_values(*st, {}));
    }
    while (ZB_TRY(st->step()))
        set.insert(ordered(ZB_TRY(st->req_i64(0)), ZB_TRY(st->req_i64(1))));
    return set;
}

LibResult<std::vector<CandidateGroup>> load_duplicate_candidates(SchemaConn& sc, BookKind kind)
{
    std::vector<CandidateGroup> out;
    const bool kinds = sc.has(Feature::zerez_kind);
    if (!kinds && kind == BookKind::comic)
        return out;
    const std::pair<DuplicateReason, const char*> statements[] = { { DuplicateReason::same_file, SAME_FILE_SQL },
        { DuplicateReason::isbn, ISBN_SQL }, { DuplicateReason::title_author, MATCH_KEY_SQL } };
    // The values must match the placeholders in the adapted text: the kind word with the feature,
    // nothing without it.
    std::vector<SqlValue> values;
    if (kinds)
        values.emplace_back(std::string(kind_word(kind)));
    for (auto [reason, text] : statements) {
        auto st = ZB_TRY(sc.connection().cached(adapt_kind_sql(sc, text)));
        ZB_TRY(bind_values(*st, values));
        while (ZB_TRY(st->step())) {
            auto ids = ZB_TRY(id_array(ZB_TRY(st->req_text(0))));
            // A group that is too large is dropped whole, not cut down; its books can still be
            // found for another reason.
            if (ids.size() > MAX_CANDIDATE_GROUP)
                continue;
            out.push_back(CandidateGroup { reason, std::move(ids) });
        }
    }
    return out;
}

// Follows parents up to the entry that points to itself. An id not seen before is added as its own
// root, so a lookup can grow the map.
int64_t find_group_root(ParentMap& parents, int64_t id)
{
    auto it = parents.find(id);
    if (it == parents.end()) {
        parents.emplace(id, id);
        return id;
    }
    int64_t root = id;
    for (;;) {
        int64_t up = parents[root];
        if (up == root)
            break;
        root = up;
    }
    // Points each entry on the way straight at the root, to shorten later walks. With 9 -> 7 -> 3,
    // looking up 9 leaves both 9 and 7 pointing at 3. The old parent is read before it is
    // overwritten, or the walk would lose its way.
    while (id != root) {
        int64_t& up = parents[id];
        id = up;
        up = root;
    }
    return root;
}

void join_group(ParentMap& parents, int64_t a, int64_t b)
{
    int64_t ra = find_group_root(parents, a), rb = find_group_root(parents, b);
    if (ra == rb)
        return;
    // The smaller root wins, so the root of a group is its smallest id, whatever order the pairs
    // came in.
    if (ra < rb)
        parents[rb] = ra;
    else
        parents[ra] = rb;
}

// Gives a group the weakest reason found among its pairs, and its ids sorted. It relies on the
// enum running from same_file, the strongest, to title_author, the weakest. The sort is needed for
// the lookups, whose keys have the smaller id first, and group_duplicates later reads the largest
// id from the end.
std::pair<DuplicateReason, std::vector<int64_t>> group_reason(std::vector<int64_t> ids, const PairReasons& reasons)
{
    std::sort(ids.begin(), ids.end());
    auto worst = DuplicateReason::same_file;
    for (std::size_t i = 0; i + 1 < ids.size() && worst != DuplicateReason::title_author; ++i)
        for (std::size_t j = i + 1; j < ids.size(); ++j) {
            auto it = reasons.find({ ids[i], ids[j] });
            // A pair without a reason of its own was joined through other books and counts as the
            // weakest. If 1 and 2 share a file, and 2 and 3 an ISBN, the missing pair 1, 3 makes
            // the group title_author.
            auto r = it == reasons.end() ? DuplicateReason::title_author : it->second;
            if (r > worst)
                worst = r;
            if (worst == DuplicateReason::title_author)
                break;
        }
    return { worst, std::move(ids) };
}

// Loads the details of all groups in a few queries over one id list, then deals them out. The
// result has one entry per input group in the same order, even where no book row was found.
LibResult<std::vector<DuplicateGroup>> find_duplicate_groups(SchemaConn& sc,
    const std::vector<std::pair<DuplicateReason, std::vector<int64_t>>>& groups)
{
    std::vector<int64_t> all;
    for (const auto& g : groups)
        all.insert(all.end(), g.second.begin(), g.second.end());
    auto rows = ZB_TRY(load_book_rows(sc, all));
    std::vector<int64_t> row_ids;
    row_ids.reserve(rows.size());
    for (const auto& r : rows)
        row_ids.push_back(r.id);
    // Built from the rows that were found, so the queries below do not ask for books that are
    // gone.
    const std::string json = ids_json(row_ids);
    sql::Connection& c = sc.connection();

    std::unordered_map<int64_t, std::vector<std::string>> derived;
    {
        auto st = ZB_TRY(c.cached("SELECT DISTINCT book_id, format FROM files WHERE book_id IN (SELECT value FROM json_each(?1)) AND "
                                  "derived_from IS NOT NULL ORDER BY book_id, format"));
        ZB_TRY(bind_values(*st, { json }));
        while (ZB_TRY(st->step()))
            derived[ZB_TRY(st->req_i64(0))].push_back(ZB_TRY(st->req_text(1)));
    }
    std::unordered_map<int64_t, std::optional<std::string>> origins;
    {
        // emplace keeps the first row of each book, and the order puts files with an origin path
        // before those without, then the lowest id. A book whose files all lack a path maps to
        // none and gets no source.
        auto st = ZB_TRY(c.cached("SELECT book_id, origin_path FROM files WHERE book_id IN (SELECT value FROM json_each(?1)) AND "
                                  "derived_from IS NULL ORDER BY book_id, origin_path IS NULL, id"));
        ZB_TRY(bind_values(*st, { json }));
        while (ZB_TRY(st->step()))
            origins.emplace(ZB_TRY(st->req_i64(0)), st->opt_text(1));
    }
    std::unordered_set<int64_t> calibre;
    {
        auto st = ZB_TRY(c.cached("SELECT DISTINCT book_id FROM calibre_zerez WHERE book_id IN (SELECT value FROM json_each(?1))"));
        ZB_TRY(bind_values(*st, { json }));
        while (ZB_TRY(st->step()))
            calibre.insert(ZB_TRY(st->req_i64(0)));
    }
    std::unordered_map<int64_t, DuplicateMember> members;
    members.reserve(rows.size());
    for (auto& r : rows) {
        DuplicateMember m;
        const int64_t id = r.id;
        if (auto it = derived.find(id); it != derived.end())
            m.derived = std::move(it->second);
        if (auto it = origins.find(id); it != origins.end() && it->second)
            m.source = origin_folder(*it->second);
        m.calibre = calibre.count(id) > 0;
        m.row = std::move(r);
        members.insert_or_assign(id, std::move(m));
    }
    std::vector<DuplicateGroup> out;
    out.reserve(groups.size());
    for (const auto& [reason, ids] : groups) {
        DuplicateGroup g;
        g.reason = reason;
        for (int64_t id : ids) {
            auto it = members.find(id);
            if (it == members.end())
                continue;
            // Moved out and erased, so an id that stood in two groups would show up in the first
            // alone. Callers pass groups that do not overlap.
            g.members.push_back(std::move(it->second));
            members.erase(it);
        }
        // The book added first leads the group; the id settles equal times.
        std::stable_sort(g.members.begin(), g.members.end(), [](const DuplicateMember& a, const DuplicateMember& b) {
            if (a.row.added_at != b.row.added_at)
                return a.row.added_at < b.row.added_at;
            return a.row.id < b.row.id;
        });
        out.push_back(std::move(g));
    }
    return out;
}

// Builds the duplicates list with its totals. Dismissed pairs go into a map of their own and do
// not join books, but two such books can still meet through a third: with 1, 2 dismissed and 1, 3
// and 2, 3 not, the group is 1, 2, 3.
LibResult<DuplicateList> group_duplicates(SchemaConn& sc, BookKind kind)
{
    const NotDuplicateSet dismissed = ZB_TRY(load_not_duplicates(sc, kind));
    const auto candidates = ZB_TRY(load_duplicate_candidates(sc, kind));
    ParentMap live, marked;
    PairReasons reasons;
    for_each_pair(candidates, [&](const CandidateGroup& g, std::pair<int64_t, int64_t> p) {
        if (dismissed.count(p)) {
            join_group(marked, p.first, p.second);
            return;
        }
        join_group(live, p.first, p.second);
        auto [it, fresh] = reasons.emplace(p, g.reason);
        // One pair can turn up for several reasons; the strongest, which is the lowest in the
        // enum, is kept.
        if (!fresh && g.reason < it->second)
            it->second = g.reason;
    });
    std::vector<std::pair<DuplicateReason, std::vector<int64_t>>> found;
    for (auto& ids : groups_by_root(live))
        if (ids.size() > 1)
            found.push_back(group_reason(std::move(ids), reasons));
    // Groups with the highest book id come first. The ids are sorted by group_reason, so back() is
    // the largest.
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.second.back() > b.second.back(); });
    DuplicateList list;
    // The totals are taken before the list is cut, so they can exceed what the groups show.
    list.total_groups = found.size();
    for (const auto& g : found)
        list.total_zerez += g.second.size();
    std::unordered_set<int64_t> roots;
    // Each id here already has an entry, so find_group_root adds none while the map is being
    // walked. Dismissed pairs that are no longer candidates are not in it and do not count.
    for (const auto& [id, parent] : marked)
        roots.insert(find_group_root(marked, id));
    list.dismissed_groups = roots.size();
    if (found.size() > MAX_DUPLICATE_GROUPS)
        found.resize(MAX_DUPLICATE_GROUPS);
    list.groups = ZB_TRY(find_duplicate_groups(sc, found));
    return list;
}

// Joins the dismissed pairs themselves into groups, lowest root first, up to the same limit. No
// evidence is read for them, so the reason is title_author throughout.
LibResult<std::vector<DuplicateGroup>> group_dismissed_pairs(SchemaConn& sc, BookKind kind)
{
    const NotDuplicateSet dismissed = ZB_TRY(load_not_duplicates(sc, kind));
    ParentMap parents;
    for (const auto& p : dismissed)
        join_group(parents, p.first, p.second);
    std::vector<std::pair<DuplicateReason, std::vector<int64_t>>> groups;
    for (auto& ids : groups_by_root(parents)) {
        if (groups.size() == MAX_DUPLICATE_GROUPS)
            break;
        groups.emplace_back(DuplicateReason::title_author, std::move(ids));
    }
    return find_duplicate_groups(sc, groups);
}

namespace {

// None for NULL. Each column call takes the connection's lock, so the type is not asked apart.
std::optional<std::string_view> column_view(sql::Statement& st, int col)
{
    // The text is fetched before its length, so that the length is that of the UTF-8 form. The
    // view lasts until the statement steps or resets.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st.raw(), col));
    if (!text)
        return std::nullopt;
    return std::string_view(text, static_cast<std::size_t>(sqlite3_column_bytes(st.raw(), col)));
}

// Rows of (value, book id) ordered by value: each value's live books, each
// once, handed on when there are two or more. NULL values are not grouped.
template <class F, class L = void (*)(std::size_t)>
LibResult<void> live_groups(sql::Statement& st, const LiveSet& live, F&& group, L&& on_live = [](std::size_t) {})
{
    // A copy, because the view of the previous row is gone after the next step.
    std::string current;
    bool open = false;
    std::vector<int64_t> ids;
    // Sorted and made unique since one book can hold a value in several rows, such as two files
    // with the same content; such a book alone makes no group.
    auto flush = [&] {
        std::sort(ids.begin(), ids.end());
        ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
        if (ids.size() > 1)
            group(ids);
        ids.clear();
    };
    while (ZB_TRY(st.step())) {
        const auto read = column_view(st, 0);
        if (!read)
            continue;
        const std::string_view value = *read;
        // A new value closes the group before it, which works only while equal values come next to
        // each other.
        if (!open || value != current) {
            flush();
            current.assign(value);
            open = true;
        }
        const int64_t id = st.i64(1);
        if (auto at = live.slot(id)) {
            ids.push_back(id);
            // Called for each live row, also when its group ends up with one book and is not
            // handed on.
            on_live(*at);
        }
    }
    // No further value follows the last group, so it is closed here.
    flush();
    return {};
}

} // namespace

// The same groups as load_duplicate_candidates, found in single ordered
// passes over the indexes and kept to the live books of the set.
namespace {

// The live books that one pass puts in a group of at most MAX_CANDIDATE_GROUP
// with a book not marked apart from them.
LibResult<BookBits> pass_books(SchemaConn& sc, BookKind kind, const LiveSet& live, const NotDuplicateSet& dismissed, DuplicatePass pass,
    BookBits* with_isbn)
{
    BookBits books = live.empty();
    auto pairs = [&](const std::vector<int64_t>& ids) {
        // Measured after dropping books that are not live and repeated ids, like the size of the
        // groups in the listing.
        if (ids.size() > MAX_CANDIDATE_GROUP)
            return;
        for (std::size_t i = 0; i + 1 < ids.size(); ++i)
            for (std::size_t j = i + 1; j < ids.size(); ++j)
                if (!dismissed.count(ordered(ids[i], ids[j]))) {
                    // The slot is there without a check, because live_groups hands on only ids it
                    // found in the live set.
                    books.set(*live.slot(ids[i]));
                    books.set(*live.slot(ids[j]));
                }
    };
    sql::Connection& c = sc.connection();
    switch (pass) {
    case DuplicatePass::same_file: {
        // Files of one content: the shared digests from the digest index
        // alone, then the books of each.
        std::vector<std::string> shared;
        auto st = ZB_TRY(c.cached("SELECT sha256 FROM files ORDER BY sha256"));
        ZB_TRY(bind_values(*st, {}));
        std::string last;
        // counted keeps a digest from being listed again at its third file: a, a, a, b gives just
        // a.
        bool first = true, counted = false;
        while (ZB_TRY(st->step())) {
            const std::string_view sha = column_view(*st, 0).value_or(std::string_view());
            if (!first && sha == last) {
                if (!counted)
                    shared.push_back(last);
                counted = true;
                continue;
            }
            last.assign(sha);
            first = false;
            counted = false;
        }
        auto books_of = ZB_TRY(c.cached("SELECT sha256, book_id FROM files WHERE sha256 = ?1"));
        for (const auto& sha : shared) {
            // One statement serves all shared digests, so it is reset before the next one is
            // bound.
            books_of->reset();
            ZB_TRY(bind_values(*books_of, { sha }));
            ZB_TRY(live_groups(*books_of, live, pairs));
        }
        break;
    }
    case DuplicatePass::isbn: {
        auto st = ZB_TRY(c.cached("SELECT value, book_id FROM identifiers WHERE type = 'isbn' ORDER BY value"));
        ZB_TRY(bind_values(*st, {}));
        // Marks live books that have an ISBN at all, not just those that share one.
        ZB_TRY(live_groups(*st, live, pairs, [&](std::size_t at) {
            if (with_isbn)
                with_isbn->set(at);
        }));
        break;
    }
    case DuplicatePass::match_key: {
        // Read through the live books' own match key index where the library has one that fits.
        std::vector<SqlValue> values;
        std::optional<sql::StatementRef> st;
        // If the index is missing or the statement naming it cannot be prepared, the plain query
        // below reads the keys of all books. The result is the same, as live_groups drops what is
        // not in the live set. The plain query has no placeholder, so values must stay empty for
        // it.
        if (sc.has(Feature::zerez_kind) && ZB_TRY(index_sql(c, "zerez_match_kind")))
            if (auto h = c.cached("SELECT match_key, id FROM books INDEXED BY zerez_match_kind WHERE kind = ?1 AND trashed_at IS NULL\n"
                                  "                 AND match_key IS NOT NULL ORDER BY match_key")) {
                st = std::move(*h);
                values.emplace_back(std::string(kind_word(kind)));
            }
        if (!st)
            st = ZB_TRY(c.cached("SELECT match_key, id FROM books WHERE match_key IS NOT NULL ORDER BY match_key"));
        ZB_TRY(bind_values(**st, values));
        ZB_TRY(live_groups(**st, live, pairs));
        break;
    }
    }
    return books;
}

} // namespace

LibResult<BookBits> duplicate_pass_books(SchemaConn& sc, BookKind kind, const LiveSet& live, DuplicatePass pass, BookBits* with_isbn)
{
    // Cleared before anything can return, so the caller finds no marks left from earlier. Only the
    // isbn pass fills it.
    if (with_isbn)
        *with_isbn = live.empty();
    if (live.size() == 0)
        return live.empty();
    return pass_books(sc, kind, live, ZB_TRY(load_not_duplicates(sc, kind)), pass, with_isbn);
}

LibResult<uint64_t> count_duplicate_zerez(SchemaConn& sc, BookKind kind, const LiveSet& live, BookBits* with_isbn)
{
    if (with_isbn)
        *with_isbn = live.empty();
    if (live.size() == 0)
        return 0;
    // Read once and shared by the passes.
    const NotDuplicateSet dismissed = ZB_TRY(load_not_duplicates(sc, kind));
    BookBits books = live.empty();
    // The sets are merged before counting, so a book found by both its file and its ISBN counts
    // once.
    for (DuplicatePass pass : DUPLICATE_PASSES)
        books |= ZB_TRY(pass_books(sc, kind, live, dismissed, pass, with_isbn));
    return books.count();
}

// For callers without a live set at hand; it reads one for this count.
LibResult<uint64_t> count_duplicate_zerez(SchemaConn& sc, BookKind kind)
{
    return count_duplicate_zerez(sc, kind, ZB_TRY(LiveSet::read(sc, kind)));
}

} // namespace library
