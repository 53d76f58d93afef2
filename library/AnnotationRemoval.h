#pragma once
// A reader window removing one annotation of the book it shows: from the
// library, when the book is one of the open library's, or from the store of
// outside books. Both answer the book's remaining annotations.

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

#include "library/Annotation.h"
#include "library/ReaderAnnotations.h"
#include "library/UndoHistory.h"

namespace library {

struct LibraryHandle;

struct LibraryRemoval {
    ChangeOutcome changes;            // empty when nothing was deleted
    std::vector<Annotation> remaining; // oldest first
};

// Two library folders as the reader recorded them: components alike, "/" and
// "\" alike, a drive letter in either case; nothing is made canonical.
bool same_library_folder(std::string_view a, std::string_view b);

// The caller holds the open library. book_not_found when the file is not in
// the library; invalid "wrong book" when the annotation is another book's.
[[nodiscard]] LibResult<LibraryRemoval> remove_library_annotation(LibraryHandle& h, int64_t file_id, int64_t annotation_id);

// Under outside_annotations_lock; an id that is not there saves nothing.
[[nodiscard]] platform::Result<std::vector<ReaderAnnotation>, std::error_code> remove_outside_annotation(
    const std::filesystem::path& data_dir, std::string_view key, int64_t annotation_id);

} // namespace library
