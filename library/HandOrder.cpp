/*
 * Keeps a hand-made book order as floating-point sort positions, so that a move can often be
 * stored by updating the moved books alone. move_books reads the positions of its anchors, places
 * the books between or beside them, and has all positions renumbered when the gap is too small or
 * the anchors stand in the wrong order. Its reads and writes share one transaction, and the
 * snapshot is marked due only after that has succeeded. The rest sets the reading direction of
 * comics in the same pattern, lists collection members and gives a format its file extension.
 */
#include "library/HandOrder.h"

#include <unordered_set>

#include "library/FileNames.h"
#include "library/Library.h"
#include "library/Names.h"
#include "library/Query.h"
#include "library/SortPos.h"

namespace library {

LibResult<SortPosRead> read_sort_pos(sql::Connection& c, int64_t book_id)
{
    auto st = ZB_TRY(c.cached("SELECT sort_pos FROM books WHERE id = ?1"));
    st->bind(1, book_id);
    SortPosRead r;
    // A missing book leaves exists false, while a book without a position has exists true and
    // position empty.
    if (!ZB_TRY(st->step()))
        return r;
    r.exists = true;
    r.position = st->opt_real(0);
    return r;
}

// A failed read, a missing book and an empty position all give none. move_books uses it mostly
// after renumbering, where none means keeping the position already known.
std::optional<double> sort_pos_or_none(sql::Connection& c, int64_t book_id)
{
    auto r = read_sort_pos(c, book_id);
    return r.ok() ? r.value().position : std::nullopt;
}

std::vector<double> positions_after(double base, std::size_t n)
{
    std::vector<double> out;
    for (std::size_t k = 1; k <= n; ++k)
        out.push_back(base + SORT_POS_STEP * static_cast<double>(k));
    return out;
}

std::vector<double> positions_before(double base, std::size_t n)
{
    std::vector<double> out;
    // Counts down from the farthest, so the result still ascends: for n = 3 the books land 3, 2
    // and 1 steps below base.
    for (std::size_t i = 0; i < n; ++i)
        out.push_back(base - SORT_POS_STEP * static_cast<double>(n - i));
    return out;
}

// The callers divide the gap by n + 1, which keeps the last book one step short of the upper end:
// from 10 to 20 with n = 4 the step is 2, giving 12, 14, 16 and 18.
std::vector<double> positions_between(double low, double step, std::size_t n)
{
    std::vector<double> out;
    for (std::size_t k = 1; k <= n; ++k)
        out.push_back(low + step * static_cast<double>(k));
    return out;
}

namespace {

// The first book after (or before) an anchor in list order, the moved books
// left out: the neighbour that fixed steps from the anchor must not reach.
LibResult<std::optional<double>> neighbour_of(sql::Connection& c, double pos, int64_t anchor, const std::string& moved, bool after)
{
    // Equal positions are ordered by id, so the neighbour may share the anchor's position and
    // leave a gap of zero. The moved ids travel as one JSON parameter, which keeps the cached
    // statement's text the same for any number of them.
    auto st = ZB_TRY(c.cached(after
            ? "SELECT sort_pos FROM books WHERE sort_pos IS NOT NULL AND (sort_pos > ?1 OR (sort_pos = ?1 AND id > ?2))\n"
              "AND id <> ?2 AND id NOT IN (SELECT value FROM json_each(?3)) ORDER BY sort_pos, id LIMIT 1"
            : "SELECT sort_pos FROM books WHERE sort_pos IS NOT NULL AND (sort_pos < ?1 OR (sort_pos = ?1 AND id < ?2))\n"
              "AND id <> ?2 AND id NOT IN (SELECT value FROM json_each(?3)) ORDER BY sort_pos DESC, id DESC LIMIT 1"));
    st->bind_all(pos, anchor, moved);
    if (!ZB_TRY(st->step()))
        return std::optional<double> {};
    return st->opt_real(0);
}

} // namespace

LibResult<void> move_books(LibraryHandle& h, const std::vector<int64_t>& ids, std::optional<int64_t> before_id,
    std::optional<int64_t> after_id)
{
    ZB_TRY(require_writable(h));
    std::vector<int64_t> moved;
    std::unordered_set<int64_t> seen;
    // An unset anchor compares unequal to every id. Repeats keep their first place, and an anchor
    // cannot be moved relative to itself.
    for (int64_t id : ids)
        if (id != before_id && id != after_id && seen.insert(id).second)
            moved.push_back(id);
    if ((!before_id && !after_id) || moved.empty())
        return {};
    sql::Connection& c = h.writer;
    const std::size_t n = moved.size();
    const std::string moved_json = ids_json(moved);
    bool changed = false;
    ZB_TRY(in_transaction(c, [&]() -> LibResult<void> {
        std::optional<double> a, b;
        if (after_id)
            a = ZB_TRY(read_sort_pos(c, *after_id)).position;
        if (before_id)
            b = ZB_TRY(read_sort_pos(c, *before_id)).position;
        // Renumbering makes the positions read earlier stale, so both must be read again before
        // any new gap is computed.
        auto reread = [&] {
            if (after_id)
                if (auto v = sort_pos_or_none(c, *after_id))
                    a = v;
            if (before_id)
                if (auto v = sort_pos_or_none(c, *before_id))
                    b = v;
        };
        // Between two known neighbours, renumbering once when the gap is too small.
        auto between = [&]() -> LibResult<std::vector<double>> {
            // n books split the gap into n + 1 parts: three books between 1 and 2 get a step of
            // 0.25 and land at 1.25, 1.5 and 1.75.
            double step = (*b - *a) / static_cast<double>(n + 1);
            if (step >= SORT_POS_MIN_GAP)
                return positions_between(*a, step, n);
            ZB_TRY(renumber_sort_positions(c));
            reread();
            return positions_between(*a, (*b - *a) / static_cast<double>(n + 1), n);
        };
        // Fixed steps from one anchor, unless they would reach the books
        // already beside it: the moved books then go between the anchor and
        // its neighbour, renumbering first when the room is too small.
        auto beside = [&](bool after) -> LibResult<std::vector<double>> {
            const int64_t anchor = after ? *after_id : *before_id;
            // A reference, so the position read again after renumbering replaces a or b itself.
            double& p = after ? *a : *b;
            const double reach = SORT_POS_STEP * static_cast<double>(n);
            auto next = ZB_TRY(neighbour_of(c, p, anchor, moved_json, after));
            // The comparison is strict because the outermost book lands exactly at p + reach, or p
            // - reach, and would tie with a neighbour standing there.
            if (!next || (after ? *next > p + reach : *next < p - reach))
                return after ? positions_after(p, n) : positions_before(p, n);
            double gap = (after ? *next - p : p - *next) / static_cast<double>(n + 1);
            if (!(gap >= SORT_POS_MIN_GAP)) {
                ZB_TRY(renumber_sort_positions(c));
                if (auto v = sort_pos_or_none(c, anchor))
                    p = *v;
                next = ZB_TRY(neighbour_of(c, p, anchor, moved_json, after));
                if (!next)
                    return after ? positions_after(p, n) : positions_before(p, n);
                gap = (after ? *next - p : p - *next) / static_cast<double>(n + 1);
            }
            // positions_between needs the lower end, which is the neighbour when placing before
            // the anchor. With the anchor at 10, the neighbour at 4 and n = 2, the gap is 2 and
            // the books land at 6 and 8.
            return after ? positions_between(p, gap, n) : positions_between(*next, gap, n);
        };
        std::vector<double> positions;
        if (a && b && *a < *b) {
            // Both anchors are known and in order, so the books go between them even if other
            // books already stand there.
            positions = ZB_TRY(between());
        } else if (a && b) {
            // The anchors are tied or reversed. Renumbering can separate a tie; if before_id still
            // does not come later, after_id alone decides the place.
            ZB_TRY(renumber_sort_positions(c));
            a = after_id ? sort_pos_or_none(c, *after_id) : std::nullopt;
            if (before_id)
                if (auto v = sort_pos_or_none(c, *before_id))
                    b = v;
            if (!a)
                return {};
            if (b && *b > *a)
                positions = ZB_TRY(between());
            else
                positions = ZB_TRY(beside(true));
        } else if (a) {
            positions = ZB_TRY(beside(true));
        } else if (b) {
            positions = ZB_TRY(beside(false));
        } else {
            // Neither anchor has a position, so nothing is written and changed stays false.
            return {};
        }
        // Positions ascend and pair with moved by index, so the books keep the order in which the
        // caller gave them.
        for (std::size_t i = 0; i < n; ++i) {
            auto st = ZB_TRY(c.cached("UPDATE books SET sort_pos = ?1 WHERE id = ?2"));
            st->bind_all(positions[i], moved[i]);
            ZB_TRY(st->run());
        }
        changed = true;
        return {};
    }));
    if (changed)
        h.snapshot.due = true;
    return {};
}

LibResult<std::vector<std::pair<int64_t, int64_t>>> set_comic_rtl(LibraryHandle& h, const std::vector<int64_t>& ids, bool rtl,
    const Clock& clock)
{
    ZB_TRY(require_writable(h));
    const auto unique = ZB_TRY(unique_book_ids(ids));
    std::vector<std::pair<int64_t, int64_t>> out;
    if (unique.empty())
        return out;
    sql::Connection& c = h.writer;
    ZB_TRY(in_transaction(c, [&]() -> LibResult<void> {
        // Taken once, so all books changed by this call carry the same modification time.
        const std::string now = now_text(clock);
        for (int64_t id : unique) {
            auto kind = ZB_TRY(sql::query_text(c, "SELECT kind FROM books WHERE id = ?1", id));
            if (!kind)
                return platform::err(LibraryError(ErrorKind::book_not_found));
            if (*kind != "comic")
                return platform::err(LibraryError::invalid("not a comic"));
            auto st = ZB_TRY(c.cached("UPDATE books SET comic_rtl = ?2, modified_at = ?3, revision = revision + 1\n"
                                      "WHERE id = ?1 AND kind = 'comic'"));
            st->bind_all(id, static_cast<int64_t>(rtl ? 1 : 0), now);
            ZB_TRY(st->run());
            // The revision is read back after the update and inside the same transaction, so the
            // caller gets the number this change produced.
            if (st->changes() > 0)
                out.emplace_back(id, ZB_TRY(book_revision(c, id)));
        }
        return {};
    }));
    if (!out.empty())
        h.snapshot.due = true;
    return out;
}

LibResult<std::vector<CollectionMembers>> list_collection_members(LibraryHandle& h)
{
    sql::Connection& c = h.writer;
    std::vector<std::pair<int64_t, std::string>> collections;
    {
        // The list is read to its end and its statement closed before the member queries begin.
        auto st = ZB_TRY(c.prepare("SELECT id, name FROM collections ORDER BY id"));
        while (ZB_TRY(st.step()))
            collections.emplace_back(st.i64(0), st.text(1));
    }
    std::vector<CollectionMembers> out;
    for (auto& [id, name] : collections) {
        // Built before its members are read, so an empty collection is still listed, with no book
        // ids.
        CollectionMembers m { std::move(name), {} };
        auto st = ZB_TRY(c.cached("SELECT book_id FROM collection_zerez WHERE collection_id = ?1 ORDER BY book_id"));
        st->bind(1, id);
        while (ZB_TRY(st->step()))
            m.book_ids.push_back(st->i64(0));
        out.push_back(std::move(m));
    }
    return out;
}

std::string extension_for_format(std::string_view format)
{
    std::string e = normalize_extension(format);
    // "kepub" is the one format given a double extension, so such a file's name still ends in
    // ".epub".
    return e == "kepub" ? std::string("kepub.epub") : e;
}

} // namespace library
