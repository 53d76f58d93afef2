#pragma once
// The annotations of a list of books as one Markdown or plain text: the
// export of a selection's annotations, and the body of a book's notes file.

#include <string>
#include <vector>

#include "library/Annotation.h"

namespace library {

struct AnnotationGroup {
    std::string title;
    std::vector<std::string> authors; // display forms, in order
    std::vector<Annotation> annotations; // in the order to render
};

// A group without annotations gives nothing, not even its title; the text
// ends with exactly one LF, or is empty.
std::string render_annotations_markdown(const std::vector<AnnotationGroup>& groups);
std::string render_annotations_plain(const std::vector<AnnotationGroup>& groups);

} // namespace library
