#pragma once
// Highlights and notes matched from e-readers entering the library: the new
// ones stored in one transaction and one undoable step, what the library
// already holds skipped, within the per-book limit.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "library/Annotation.h"
#include "library/Timestamp.h"
#include "library/UndoHistory.h"

namespace library {

struct LibraryHandle;

// The caller refuses longer lists ("too many clippings").
inline constexpr std::size_t MAX_IMPORTED_ANNOTATIONS = 20000;

struct ImportedAnnotation {
    int64_t book_id = 0;
    std::optional<int64_t> file_id;
    std::string text_excerpt, context_before, context_after, note, chapter;
    std::optional<std::string> cfi, external_key, created_at;
    AnnotationColor color = AnnotationColor::amber;
    AnnotationSource source = AnnotationSource::reader;
};

struct ImportCounts {
    uint64_t imported = 0;
    uint64_t duplicates = 0;
    uint64_t books = 0; // distinct books that received an annotation
};

// On failure nothing is stored and the counts are not to be reported.
[[nodiscard]] LibResult<ChangeOutcome> import_device_annotations(LibraryHandle& h, std::vector<ImportedAnnotation> items,
    ImportCounts& counts, const Clock& clock = system_clock());

} // namespace library
