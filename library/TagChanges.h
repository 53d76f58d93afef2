#pragma once
// Merging tags, renaming a tag onto another and deleting tags, each as one
// batch edit of the books that carry them, so every book gets its revision,
// provenance and place in one undo step as a hand edit would.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "library/BookEdit.h"
#include "library/UndoHistory.h"

namespace library {

struct LibraryHandle;

// Moves every book that carries any of the tags onto the target tag.
[[nodiscard]] LibResult<ChangeOutcome> change_tags_on_zerez(LibraryHandle& h, UndoKind kind, const std::vector<int64_t>& tag_ids,
    int64_t target);
// Removes the tags from their books as one step of kind tag_delete.
[[nodiscard]] LibResult<ChangeOutcome> delete_tags(LibraryHandle& h, const std::vector<int64_t>& tag_ids);
[[nodiscard]] LibResult<ChangeOutcome> apply_tag_edit(LibraryHandle& h, UndoKind kind, const std::vector<int64_t>& book_ids,
    const BookEdit& edit);
ProvenanceEntry make_user_provenance(const std::string& at, std::string_view field);

} // namespace library
