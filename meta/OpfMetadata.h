#pragma once
// The metadata of an EPUB package document, in its EPUB 2 and EPUB 3 forms.

#include "meta/FileMetadata.h"

#include "reader/DocElement.h"

namespace meta {

// Fills titles, people, languages, identifiers, publisher, date, description,
// subjects and series from the element and everything below it.
void read_opf_metadata(const reader::DocElement& root, FileMetadata& record);

} // namespace meta
