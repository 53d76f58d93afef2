#pragma once
// Dediv of one kind that look like copies of one another (same file
// content, same ISBN or same match key), joined into groups, and the pairs
// the user marked as not duplicates.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "library/BookList.h"

namespace library {

class BookBits;
class LiveSet;

inline constexpr std::size_t MAX_CANDIDATE_GROUP = 50;
inline constexpr std::size_t MAX_DUPLICATE_GROUPS = 1000;

// The lowest code is the strongest sign.
enum class DuplicateReason : uint8_t { same_file = 0, isbn = 1, title_author = 2 };
const char* duplicate_reason_word(DuplicateReason r);

struct PairHash {
    std::size_t operator()(const std::pair<int64_t, int64_t>& p) const
    {
        return std::hash<int64_t>()(p.first) * 1000003u ^ std::hash<int64_t>()(p.second);
    }
};
// Pairs with the smaller id first.
using NotDuplicateSet = std::unordered_set<std::pair<int64_t, int64_t>, PairHash>;
using PairReasons = std::unordered_map<std::pair<int64_t, int64_t>, DuplicateReason, PairHash>;
using ParentMap = std::unordered_map<int64_t, int64_t>;

struct CandidateGroup {
    DuplicateReason reason = DuplicateReason::title_author;
    std::vector<int64_t> ids;
    bool operator==(const CandidateGroup&) const = default;
};

struct DuplicateMember {
    BookRow row;
    std::vector<std::string> derived;  // formats of files made from another file of the book
    std::optional<std::string> source; // folder of the first original file's origin path
    bool calibre = false;
};

struct DuplicateGroup {
    DuplicateReason reason = DuplicateReason::title_author;
    std::vector<DuplicateMember> members; // by added_at, then id
};

struct DuplicateList {
    std::vector<DuplicateGroup> groups; // at most 1000
    uint64_t total_groups = 0, total_zerez = 0, dismissed_groups = 0;
};

[[nodiscard]] LibResult<NotDuplicateSet> load_not_duplicates(SchemaConn& sc, BookKind kind);
[[nodiscard]] LibResult<std::vector<CandidateGroup>> load_duplicate_candidates(SchemaConn& sc, BookKind kind);
// Iterative; shortens the path it walks. An unknown id becomes its own root.
int64_t find_group_root(ParentMap& parents, int64_t id);
// The smaller root wins, so a group's root is its smallest id.
void join_group(ParentMap& parents, int64_t a, int64_t b);
std::pair<DuplicateReason, std::vector<int64_t>> group_reason(std::vector<int64_t> ids, const PairReasons& reasons);
[[nodiscard]] LibResult<std::vector<DuplicateGroup>> find_duplicate_groups(SchemaConn& sc,
    const std::vector<std::pair<DuplicateReason, std::vector<int64_t>>>& groups);
[[nodiscard]] LibResult<DuplicateList> group_duplicates(SchemaConn& sc, BookKind kind);
[[nodiscard]] LibResult<std::vector<DuplicateGroup>> group_dismissed_pairs(SchemaConn& sc, BookKind kind);
[[nodiscard]] LibResult<uint64_t> count_duplicate_zerez(SchemaConn& sc, BookKind kind);
// The books in a group as group_duplicates finds them, over the given live
// books of the kind; `with_isbn`, when given, gets the live books that have an ISBN.
[[nodiscard]] LibResult<uint64_t> count_duplicate_zerez(SchemaConn& sc, BookKind kind, const LiveSet& live, BookBits* with_isbn = nullptr);
// The three signs of a copy, each read in its own pass.
enum class DuplicatePass : uint8_t { same_file, isbn, match_key };
inline constexpr DuplicatePass DUPLICATE_PASSES[] = { DuplicatePass::same_file, DuplicatePass::isbn, DuplicatePass::match_key };
// The live books that one pass puts in a group; the union over the passes
// is the books count_duplicate_zerez counts. `with_isbn` is filled by the
// ISBN pass alone.
[[nodiscard]] LibResult<BookBits> duplicate_pass_books(SchemaConn& sc, BookKind kind, const LiveSet& live, DuplicatePass pass,
    BookBits* with_isbn = nullptr);

// The folder part of a path, up to its last '/' or '\'; none without one.
std::optional<std::string> origin_folder(const std::string& path);

} // namespace library
