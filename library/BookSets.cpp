/*
 * Turns a query into a set of book slots and counts it. Each leaf of the query's rule tree is read
 * with a statement whose rows are mapped through the live set to bits, and the inner nodes then
 * join those bits with and, or and flip. The slot layout is fixed when the live set is built, so
 * bit sets can be joined only if they come from the same live set. Results are kept under a key
 * made of statement text and values, and reading ahead or adopting another counter's reads works
 * by filling that same store before the count.
 */
#include "library/BookSets.h"

#include "library/Schema.h"
#include "textkey/Text.h"

#include <algorithm>
#include <bit>

namespace library {


BookBits& BookBits::operator&=(const BookBits& o)
{
    // Words the other set lacks count as zero, so a shorter operand clears the tail here instead
    // of being read past its end.
    for (std::size_t i = 0; i < m_words.size(); ++i)
        m_words[i] &= i < o.m_words.size() ? o.m_words[i] : 0;
    return *this;
}

BookBits& BookBits::operator|=(const BookBits& o)
{
    // Growing first lets the loop run over every word of the other set; words only this set has
    // stay as they are.
    if (o.m_words.size() > m_words.size())
        m_words.resize(o.m_words.size(), 0);
    for (std::size_t i = 0; i < o.m_words.size(); ++i)
        m_words[i] |= o.m_words[i];
    return *this;
}

BookBits& BookBits::flip_within(const BookBits& all)
{
    // Sizing to `all` first drops words beyond it and fills missing ones with zero. With `all`
    // 1011 and 0010 here, the result is 1001, so no slot outside `all` can become set.
    m_words.resize(all.m_words.size(), 0);
    for (std::size_t i = 0; i < m_words.size(); ++i)
        m_words[i] = all.m_words[i] & ~m_words[i];
    return *this;
}

std::size_t BookBits::count() const
{
    std::size_t n = 0;
    for (uint64_t w : m_words)
        n += static_cast<std::size_t>(std::popcount(w));
    return n;
}

LiveSet::LiveSet(std::vector<int64_t> ids)
{
    // Sorting puts the lowest id first for the slot arithmetic and lets ranked() search by halves;
    // duplicates must go because m_size is the number of books.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    m_size = ids.size();
    // With no ids the defaults stay: dense with zero slots, so slot() finds nothing for any id.
    if (ids.empty())
        return;
    m_low = ids.front();
    // Unsigned, so that the widest spread of ids cannot overflow.
    const uint64_t span = static_cast<uint64_t>(ids.back()) - static_cast<uint64_t>(m_low);
    // Compares the words a bit per id would take with the number of ids plus an allowance of 1024.
    // Ten ids spread over 64,000 need 1,000 words and stay dense; spread over 640,000 they need
    // 10,000, more than 1,034, and are ranked instead.
    m_dense = span / 64 <= ids.size() + 1024;
    m_slots = m_dense ? static_cast<std::size_t>(span) + 1 : ids.size();
    m_members = BookBits(m_slots);
    // Dense ids 5 and 9 give five slots with bits 0 and 4 set, and the gaps stay clear so that
    // slot() can refuse ids 6 to 8. Ranked ids fill every slot from 0.
    for (std::size_t i = 0; i < ids.size(); ++i)
        m_members.set(m_dense ? static_cast<std::size_t>(static_cast<uint64_t>(ids[i]) - static_cast<uint64_t>(m_low)) : i);
    // The ids are needed later only for ranking, and may be moved only now that the loop above has
    // read them.
    if (!m_dense)
        m_ids = std::move(ids);
}

std::optional<std::size_t> LiveSet::ranked(int64_t id) const
{
    auto it = std::lower_bound(m_ids.begin(), m_ids.end(), id);
    if (it == m_ids.end() || *it != id)
        return std::nullopt;
    return static_cast<std::size_t>(it - m_ids.begin());
}

LibResult<LiveSet> LiveSet::read(SchemaConn& sc, BookKind kind)
{
    if (kind == BookKind::comic && !sc.has(Feature::zerez_kind))
        return LiveSet();
    auto st = ZB_TRY(sc.connection().cached(
        adapt_kind_sql(sc, "SELECT b.id FROM books b INDEXED BY zerez_live_kind WHERE b.trashed_at IS NULL AND b.kind = ?1")));
    std::vector<SqlValue> values;
    // The kind is bound only where the library has kinds, the same condition under which scanned()
    // puts it in its own statement.
    if (sc.has(Feature::zerez_kind))
        values.emplace_back(std::string(kind_word(kind)));
    ZB_TRY(bind_values(*st, values));
    std::vector<int64_t> ids;
    while (ZB_TRY(st->step()))
        ids.push_back(st->i64(0));
    return LiveSet(std::move(ids));
}

void RuleCounter::keep(const std::string& ids, const std::vector<SqlValue>& params, BookBits books)
{
    // Uses the key read_once() looks up, which is what makes a later listed() call find these
    // books. An entry already there is replaced, unlike in adopt().
    m_lists.insert_or_assign(statement_key(ids, params), std::move(books));
}

CounterReads RuleCounter::take_reads() &&
{
    return CounterReads { std::move(m_lists), std::move(m_counts) };
}

void RuleCounter::adopt(CounterReads reads)
{
    // A map merge moves over only the keys that are absent here, so nothing already read is
    // overwritten.
    m_lists.merge(reads.lists);
    m_counts.merge(reads.counts);
}

LibResult<BookBits> RuleCounter::listed(const std::string& ids, const std::vector<SqlValue>& params)
{
    return read_once(ids, params);
}

// The live books among the ids a statement gives, read once per call.
LibResult<BookBits> RuleCounter::read_once(const std::string& text, const std::vector<SqlValue>& params)
{
    const std::string key = statement_key(text, params);
    // A hit returns a copy, so callers may flip or narrow their bits without changing what is
    // kept.
    if (auto it = m_lists.find(key); it != m_lists.end())
        return it->second;
    BookBits bits = m_live.empty();
    auto st = ZB_TRY(m_sc.connection().cached(text));
    ZB_TRY(bind_values(*st, params));
    // Ids without a slot, such as trashed books or those of another kind, are dropped here, and an
    // id given twice sets the same bit.
    while (ZB_TRY(st->step()))
        if (auto at = m_live.slot(st->i64(0)))
            bits.set(*at);
    // Reached only when every step succeeded, so a read that failed midway is never kept as a full
    // list.
    m_lists.emplace(key, bits);
    return bits;
}

// A leaf without a list of its own: the live books read through the leaf's
// index when the library has it, each tested against the leaf.
LibResult<BookBits> RuleCounter::scanned(const RuleTerm& leaf)
{
    const bool kinds = m_sc.has(Feature::zerez_kind);
    std::vector<SqlValue> params;
    if (kinds)
        params.emplace_back(std::string(kind_word(m_kind)));
    // The kind has to come before the leaf's values because its placeholder stands before the
    // leaf's SQL in the WHERE clause.
    params.insert(params.end(), leaf.params.begin(), leaf.params.end());
    const std::string where = std::string(" WHERE b.trashed_at IS NULL") + (kinds ? " AND b.kind = ?" : "") + " AND " + leaf.sql;
    const std::string index = !leaf.index.empty() ? leaf.index : kinds ? "zerez_live_kind" : "zerez_live";
    std::string text = "SELECT b.id FROM books b" + where;
    if (ZB_TRY(index_sql(m_sc.connection(), index))) {
        std::string hinted = strip_missing_index_hints(m_sc, "SELECT b.id FROM books b INDEXED BY " + index + where);
        // A library's index of that name may not fit the leaf: then the plain read.
        if (m_sc.connection().cached(hinted))
            text = std::move(hinted);
    }
    // The paired read is tried only for leaves that bring a statement for their failing books;
    // when it yields none, the single read below answers under the same key.
    if (!leaf.others.empty())
        if (auto bits = ZB_TRY(read_shorter(text, params, leaf)))
            return std::move(*bits);
    return read_once(text, params);
}

// The leaf's books from its own read or from the read of the books failing
// it, whichever ends first: the two are stepped in turn, so the cost is twice
// the shorter list, not the longer one, whichever way the library leans.
// None when the other read cannot be used here.
LibResult<std::optional<BookBits>> RuleCounter::read_shorter(const std::string& text, const std::vector<SqlValue>& params, const RuleTerm& leaf)
{
    const std::string key = statement_key(text, params);
    if (auto it = m_lists.find(key); it != m_lists.end())
        return std::optional<BookBits>(it->second);
    if (!ZB_TRY(index_sql(m_sc.connection(), leaf.others_index)))
        return std::optional<BookBits> {};
    auto others = m_sc.connection().cached(leaf.others);
    if (!others)
        return std::optional<BookBits> {};
    ZB_TRY(bind_values(**others, {}));
    auto own = ZB_TRY(m_sc.connection().cached(text));
    ZB_TRY(bind_values(*own, params));
    BookBits pass = m_live.empty(), fail = m_live.empty();
    // With 10,000 live books of which 3 fail, the other read ends on its fourth step, after only
    // four rows of the leaf's own read. This relies on the two statements splitting the live books
    // between them.
    for (;;) {
        if (!ZB_TRY(own->step()))
            break;
        if (auto at = m_live.slot(own->i64(0)))
            pass.set(*at);
        if (!ZB_TRY((*others)->step())) {
            // The leaf's own read is incomplete at this point, so its bits are replaced by the
            // live books that were not seen failing.
            pass = std::move(fail.flip_within(m_live.members()));
            break;
        }
        if (auto at = m_live.slot((*others)->i64(0)))
            fail.set(*at);
    }
    m_lists.emplace(key, pass);
    return std::optional<BookBits>(std::move(pass));
}

LibResult<BookBits> RuleCounter::books_of(const RuleTerm& t)
{
    switch (t.op) {
    case RuleTerm::Op::leaf: {
        if (t.ids.empty())
            return scanned(t);
        BookBits bits = ZB_TRY(listed(t.ids, t.id_params));
        // For such a leaf the list holds the books that fail it, so the answer is the rest of the
        // live books.
        if (t.outside)
            bits.flip_within(m_live.members());
        return bits;
    }
    case RuleTerm::Op::none:
        return m_live.empty();
    case RuleTerm::Op::every:
        return m_live.members();
    case RuleTerm::Op::not_: {
        // A negation without parts flips an empty set and so passes every live book.
        BookBits bits = t.parts.empty() ? m_live.empty() : ZB_TRY(books_of(t.parts.front()));
        return bits.flip_within(m_live.members());
    }
    case RuleTerm::Op::all: {
        // Starting from all live books makes a group without parts pass everything, while the
        // `any` group below starts empty and passes nothing.
        BookBits bits = m_live.members();
        for (const auto& p : t.parts)
            bits &= ZB_TRY(books_of(p));
        return bits;
    }
    case RuleTerm::Op::any: {
        BookBits bits = m_live.empty();
        for (const auto& p : t.parts)
            bits |= ZB_TRY(books_of(p));
        return bits;
    }
    }
    return m_live.empty();
}

LibResult<BookBits> RuleCounter::books(const BookQuery& query)
{
    // Here empty() builds a cleared set with a bit per slot; it is not a test. Without live books
    // no statement needs to run.
    if (m_live.size() == 0)
        return m_live.empty();
    BookQuery q = query;
    // The counter's own kind and the untrashed state replace the query's before flags are worked
    // out, since the live set covers just those books.
    q.kind = m_kind;
    q.trash = false;
    const RuleFlags flags = rule_flags(m_sc, q);
    BookBits bits = m_live.members();
    VisitedSet visited;
    for (const auto& f : q.filters)
        bits &= ZB_TRY(books_of(filter_term(m_sc, f, flags, visited, 0)));
    // A search of white space alone narrows nothing; otherwise a book must pass every search term.
    if (q.search && !textkey::trim_ws(*q.search).empty())
        for (const auto& t : search_terms(*q.search))
            bits &= ZB_TRY(books_of(t));
    return bits;
}

LibResult<void> RuleCounter::read_ahead(const RuleTerm& t, const std::function<bool(const std::string& ids)>& elsewhere)
{
    if (t.op == RuleTerm::Op::leaf) {
        // The bits are thrown away here because the call is made for what it leaves in m_lists.
        // `elsewhere` is asked only about leaves with an id list; the others are always read.
        if (t.ids.empty())
            ZB_TRY(scanned(t));
        else if (!elsewhere(t.ids))
            ZB_TRY(listed(t.ids, t.id_params));
        return {};
    }
    for (const auto& p : t.parts)
        ZB_TRY(read_ahead(p, elsewhere));
    return {};
}

LibResult<void> RuleCounter::read_ahead(const BookQuery& query, const std::function<bool(const std::string& ids)>& elsewhere)
{
    if (m_live.size() == 0)
        return {};
    // Has to prepare the query and its terms just as books() does, or the statements would get
    // other keys and be read again.
    BookQuery q = query;
    q.kind = m_kind;
    q.trash = false;
    const RuleFlags flags = rule_flags(m_sc, q);
    VisitedSet visited;
    for (const auto& f : q.filters)
        ZB_TRY(read_ahead(filter_term(m_sc, f, flags, visited, 0), elsewhere));
    if (q.search && !textkey::trim_ws(*q.search).empty())
        for (const auto& t : search_terms(*q.search))
            ZB_TRY(read_ahead(t, elsewhere));
    return {};
}

LibResult<int64_t> RuleCounter::count(const BookQuery& query)
{
    BookQuery q = query;
    q.kind = m_kind;
    q.trash = false;
    const WhereClause w = book_query_where(m_sc, q);
    // The key is made after kind and trash are set, so queries that differ only in those two share
    // one count.
    const std::string key = statement_key(w.text, w.params);
    if (auto it = m_counts.find(key); it != m_counts.end())
        return it->second;
    const auto n = static_cast<int64_t>(ZB_TRY(books(q)).count());
    m_counts.emplace(key, n);
    return n;
}

} // namespace library
