#pragma once
// Creating, editing and deleting one annotation of a library book: each is
// one transaction that raises the book's revision and records one undoable
// step of the annotations kind, and each leaves the library alone when there
// is nothing to do.

#include <cstdint>

#include "library/Annotation.h"
#include "library/Timestamp.h"
#include "library/Undo.h"
#include "library/UndoHistory.h"

namespace library {

struct LibraryHandle;

struct AnnotationOutcome {
    Annotation annotation;
    ChangeOutcome change;
};

// The stored row of an annotation as the undo history keeps it, and back.
TableRows annotation_table_row(const Annotation& a);
std::optional<Annotation> annotation_from_table_row(const TableRows& rows);
// The undo entry of one annotation change.
AnnotationEntry annotation_undo_entry(const AnnotationChange& change);

[[nodiscard]] LibResult<AnnotationOutcome> create_annotation(LibraryHandle& h, int64_t book_id, const NewAnnotation& input,
    const Clock& clock = system_clock());
[[nodiscard]] LibResult<AnnotationOutcome> update_annotation(LibraryHandle& h, int64_t annotation_id, const AnnotationPatch& patch,
    const Clock& clock = system_clock());
// Deleting an id that does not exist succeeds and changes nothing.
[[nodiscard]] LibResult<ChangeOutcome> delete_annotation(LibraryHandle& h, int64_t annotation_id);

} // namespace library
