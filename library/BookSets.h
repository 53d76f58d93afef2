#pragma once
// The live books of one kind as a set of bits, read once, and the rules of a
// query counted over it: each rule's books come from one plain read of its
// link table or index, and the rules combine as bit operations, instead of
// the planner testing every live book against every rule.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "library/Query.h"

namespace library {

class BookBits {
public:
    BookBits() = default;
    explicit BookBits(std::size_t slots)
        : m_words((slots + 63) / 64, 0)
    {
    }
    void set(std::size_t i) { m_words[i >> 6] |= uint64_t { 1 } << (i & 63); }
    void clear(std::size_t i) { m_words[i >> 6] &= ~(uint64_t { 1 } << (i & 63)); }
    [[nodiscard]] bool test(std::size_t i) const { return (m_words[i >> 6] >> (i & 63)) & 1; }
    BookBits& operator&=(const BookBits& o);
    BookBits& operator|=(const BookBits& o);
    // Keeps the bits of `all` that are not set here.
    BookBits& flip_within(const BookBits& all);
    [[nodiscard]] std::size_t count() const;

private:
    std::vector<uint64_t> m_words;
};

// The ids of the live books of a kind. A book's slot is its id less the
// lowest, or its rank when the ids are too spread out for a bit per id.
class LiveSet {
public:
    LiveSet() = default;
    explicit LiveSet(std::vector<int64_t> ids);
    // Of every live book; none of comics on a library without kinds.
    [[nodiscard]] static LibResult<LiveSet> read(SchemaConn& sc, BookKind kind);

    [[nodiscard]] std::optional<std::size_t> slot(int64_t id) const
    {
        if (m_dense) {
            const uint64_t at = static_cast<uint64_t>(id) - static_cast<uint64_t>(m_low);
            if (id < m_low || at >= m_slots || !m_members.test(at))
                return std::nullopt;
            return static_cast<std::size_t>(at);
        }
        return ranked(id);
    }
    [[nodiscard]] bool contains(int64_t id) const { return slot(id).has_value(); }
    [[nodiscard]] std::size_t slots() const { return m_slots; }
    [[nodiscard]] std::size_t size() const { return m_size; }
    [[nodiscard]] const BookBits& members() const { return m_members; }
    [[nodiscard]] BookBits empty() const { return BookBits(m_slots); }

private:
    std::optional<std::size_t> ranked(int64_t id) const;
    std::vector<int64_t> m_ids; // when sparse
    BookBits m_members;
    int64_t m_low = 0;
    std::size_t m_slots = 0, m_size = 0;
    bool m_dense = true;
};

// What a counter has read: its lists and counts by statement.
struct CounterReads {
    std::map<std::string, BookBits> lists;
    std::map<std::string, int64_t> counts;
};

// Counts of queries over one kind's live books. The books of each id list
// and each query are kept, so lists and queries that repeat are read once.
class RuleCounter {
public:
    RuleCounter(SchemaConn& sc, BookKind kind, const LiveSet& live)
        : m_sc(sc)
        , m_kind(kind)
        , m_live(live)
    {
    }
    // The live books of the counter's kind passing the query's rules and
    // search; the query's own kind and trash mark are not read.
    [[nodiscard]] LibResult<BookBits> books(const BookQuery& q);
    [[nodiscard]] LibResult<int64_t> count(const BookQuery& q);
    [[nodiscard]] LibResult<BookBits> books_of(const RuleTerm& t);
    // Reads the books of the query's leaves as books() would, but for the
    // id lists that `elsewhere` says another reader keeps: a counter that
    // takes these reads and those lists over counts the query without a read.
    [[nodiscard]] LibResult<void> read_ahead(const BookQuery& q, const std::function<bool(const std::string& ids)>& elsewhere);
    // The live books of the list `ids` with its values, read elsewhere in
    // passing; the list is then not read again.
    void keep(const std::string& ids, const std::vector<SqlValue>& params, BookBits books);
    // What this counter read, for a counter of the same kind and live books
    // on another connection to take over; the lists and counts it already
    // has stay.
    [[nodiscard]] CounterReads take_reads() &&;
    void adopt(CounterReads reads);

private:
    LibResult<BookBits> listed(const std::string& ids, const std::vector<SqlValue>& params);
    LibResult<BookBits> scanned(const RuleTerm& leaf);
    LibResult<void> read_ahead(const RuleTerm& t, const std::function<bool(const std::string& ids)>& elsewhere);
    LibResult<BookBits> read_once(const std::string& text, const std::vector<SqlValue>& params);
    LibResult<std::optional<BookBits>> read_shorter(const std::string& text, const std::vector<SqlValue>& params, const RuleTerm& leaf);

    SchemaConn& m_sc;
    BookKind m_kind;
    const LiveSet& m_live;
    std::map<std::string, BookBits> m_lists;
    std::map<std::string, int64_t> m_counts;
};

} // namespace library
