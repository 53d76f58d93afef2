#pragma once
// The hand-sorted order of the book list, the reading direction of comics,
// the collections with their members, and the file extension of a format.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "library/Error.h"
#include "library/Timestamp.h"

namespace library {

struct LibraryHandle;

struct SortPosRead {
    bool exists = false;
    std::optional<double> position; // none: the book has no position
};

[[nodiscard]] LibResult<SortPosRead> read_sort_pos(sql::Connection& c, int64_t book_id);
// None also when the read fails.
std::optional<double> sort_pos_or_none(sql::Connection& c, int64_t book_id);

std::vector<double> positions_after(double base, std::size_t n);
std::vector<double> positions_before(double base, std::size_t n);
std::vector<double> positions_between(double low, double step, std::size_t n);

// Places the books after `after_id` and before `before_id`; renumbers all
// books when the gap gets too small. No revision, no undo step.
[[nodiscard]] LibResult<void> move_books(LibraryHandle& h, const std::vector<int64_t>& ids, std::optional<int64_t> before_id,
    std::optional<int64_t> after_id);

// (book id, new revision) in request order; one non-comic fails them all.
[[nodiscard]] LibResult<std::vector<std::pair<int64_t, int64_t>>> set_comic_rtl(LibraryHandle& h, const std::vector<int64_t>& ids,
    bool rtl, const Clock& clock = system_clock());

struct CollectionMembers {
    std::string name;
    std::vector<int64_t> book_ids;
    bool operator==(const CollectionMembers&) const = default;
};
[[nodiscard]] LibResult<std::vector<CollectionMembers>> list_collection_members(LibraryHandle& h);

// normalize_extension, with "kepub" as "kepub.epub".
std::string extension_for_format(std::string_view format);

} // namespace library
