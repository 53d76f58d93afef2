#pragma once
// The main window's commands over the annotations of library books: list one
// book's, count a selection's, change a note or colour, delete one, and
// export a selection's as Markdown or plain text.

#include <cstddef>
#include <string>
#include <string_view>

#include "app/ipc/Call.h"
#include "app/ipc/Router.h"
#include "library/Annotation.h"
#include "platform/Json.h"

namespace app::zerez::annotations {

// Counts and exports look at this many books of a selection, in list order.
inline constexpr std::size_t ANNOTATED_BOOK_LIMIT = 5000;
inline constexpr std::size_t NOTE_BYTE_LIMIT = 65536;

platform::OrderedJson annotation_json(const library::Annotation& a);

// The `patch` argument: an object with `note` and `color`, or an array
// [color, note]; null or absent leaves a field alone.
platform::Result<library::AnnotationPatch, ipc::Reject> read_annotation_patch(const ipc::Call& call, const platform::Json& v);

ipc::Answer zerez_annotations(ipc::Call& call);
ipc::Answer zerez_annotations_count(ipc::Call& call);
ipc::Answer zerez_annotation_update(ipc::Call& call);
ipc::Answer zerez_annotation_delete(ipc::Call& call);
ipc::Answer zerez_annotations_export(ipc::Call& call);

// The proposed export file name: `name` cleaned, with the extension once.
std::string annotation_export_file_name(std::string_view name, std::string_view ext);

void register_annotation_commands(ipc::Router& router);

} // namespace app::zerez::annotations
