#pragma once
// The read side of the annotation store: one book's annotations in order,
// counts for one or many books, and the key sets that device imports use to
// store nothing twice. A library without the annotations table reads as one
// without annotations.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "library/Annotation.h"

namespace library {

struct BookKeyHash {
    std::size_t operator()(const std::pair<int64_t, std::string>& k) const
    {
        return std::hash<std::string>()(k.second) * 31 + std::hash<int64_t>()(k.first);
    }
};
using BookKeySet = std::unordered_set<std::pair<int64_t, std::string>, BookKeyHash>;

// Oldest first (created_at, then id).
[[nodiscard]] LibResult<std::vector<Annotation>> list_book_annotations(sql::Connection& c, int64_t book_id);
[[nodiscard]] LibResult<uint64_t> count_book_annotations(sql::Connection& c, int64_t book_id);
// Only books with at least one annotation appear.
[[nodiscard]] LibResult<std::unordered_map<int64_t, int64_t>> annotation_counts(sql::Connection& c, const std::vector<int64_t>& book_ids);
[[nodiscard]] LibResult<BookKeySet> annotation_external_keys(sql::Connection& c, const std::vector<int64_t>& book_ids);
[[nodiscard]] LibResult<BookKeySet> annotation_duplicate_keys(sql::Connection& c, const std::vector<int64_t>& book_ids);

// Folded excerpt, U+0000, folded cleaned note, U+0000, folded cleaned chapter.
std::string annotation_duplicate_key(std::string_view excerpt, std::string_view note, std::string_view chapter);

struct ClippingBookRow {
    int64_t book_id = 0;
    std::string title;
    std::vector<std::string> authors;
};
// The next row of the clippings scan's query (id, title, authors joined by
// U+001F); none when the rows are done.
[[nodiscard]] LibResult<std::optional<ClippingBookRow>> next_clipping_book_row(sql::Statement& rows);

} // namespace library
