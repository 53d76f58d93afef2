#pragma once
// Folding authors or series into a target for all their books at once: each
// book names the target instead, once, written through the book-metadata
// writer and recorded as one undo step. The source rows stay, without books.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "library/Names.h"
#include "library/UndoHistory.h"

namespace library {

struct LibraryHandle;

struct MergeContext {
    std::unordered_set<std::string> merged_keys;
    std::string target_name;
    std::optional<std::string> target_sort; // authors only
    bool keep_in_order = true;
    std::optional<Placeholders> fallback_names;
    std::string time;
};

[[nodiscard]] LibResult<ChangeOutcome> merge_authors_into(LibraryHandle& h, const std::vector<int64_t>& source_ids, int64_t target);
[[nodiscard]] LibResult<ChangeOutcome> merge_series_into(LibraryHandle& h, const std::vector<int64_t>& source_ids, int64_t target);
[[nodiscard]] LibResult<ChangeOutcome> merge_authors_on_zerez(LibraryHandle& h, const std::vector<int64_t>& book_ids, const MergeContext& ctx);
[[nodiscard]] LibResult<ChangeOutcome> merge_series_on_zerez(LibraryHandle& h, const std::vector<int64_t>& book_ids, const MergeContext& ctx);

// The lists a merge rewrites, on their own.
std::vector<Contributor> merged_people(const std::vector<Contributor>& people, const MergeContext& ctx);
std::vector<SeriesRef> merged_series(const std::vector<SeriesRef>& series, const MergeContext& ctx);

} // namespace library
