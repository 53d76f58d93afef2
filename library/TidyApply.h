#pragma once
// Carrying out chosen tidy proposals: author, tag and series merges and
// author splits, checked as a whole and applied to the books of one kind in
// one undoable step. Name rows are never renamed or deleted here.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "library/Names.h"
#include "library/UndoHistory.h"

namespace library {

struct LibraryHandle;

inline constexpr std::size_t MAX_TIDY_CHANGES = 10000;
inline constexpr std::size_t MAX_SPLIT_PARTS = 20;
inline constexpr std::size_t MAX_OTHER_NAMES = 50;

struct TidyPart {
    std::optional<int64_t> author; // with an id the part is that author
    std::string name;
};
struct MergeAuthors {
    int64_t keep = 0;
    std::vector<int64_t> merge;
};
struct SplitAuthor {
    int64_t author = 0;
    std::vector<TidyPart> into;
};
struct MergeTags {
    int64_t keep = 0;
    std::vector<int64_t> merge;
};
struct MergeSeries {
    int64_t keep = 0;
    std::vector<int64_t> merge;
};
using TidyChange = std::variant<MergeAuthors, SplitAuthor, MergeTags, MergeSeries>;

struct TidyPerson {
    std::string name;
    std::optional<std::string> sort;
    bool operator==(const TidyPerson&) const = default;
};

struct TidyPlan {
    std::unordered_map<std::string, std::vector<TidyPerson>> authors; // by name key
    std::unordered_map<std::string, std::string> tags, series;          // by name key
    std::vector<std::pair<int64_t, std::string>> other_names;           // by author id, then name bytes
    std::set<int64_t> author_ids, tag_ids, series_ids;
};

// The link tables a tidy change reads; fixed pairs of table and column.
enum class NameLink : uint8_t { authors, tags, series };

[[nodiscard]] LibResult<ChangeOutcome> apply_tidy_changes(LibraryHandle& h, const std::vector<TidyChange>& changes, BookKind kind);
[[nodiscard]] LibResult<ChangeOutcome> apply_tidy_plan(LibraryHandle& h, const std::vector<int64_t>& book_ids, const TidyPlan& plan,
    bool keep_in_order, const std::optional<Placeholders>& names, const std::string& time, BookKind kind);
// Ascending distinct books of the kind linked to any of the rows, trashed ones included.
[[nodiscard]] LibResult<std::vector<int64_t>> zerez_with_names_of_kind(sql::Connection& c, NameLink link,
    const std::vector<int64_t>& ids, BookKind kind);

// The book's lists rewritten by the plan, each on its own.
std::vector<Contributor> tidy_people(const std::vector<Contributor>& people, const TidyPlan& plan);
std::vector<std::string> tidy_tags(const std::vector<std::string>& tags, const TidyPlan& plan);
std::vector<SeriesRef> tidy_series(const std::vector<SeriesRef>& series, const TidyPlan& plan);

} // namespace library
