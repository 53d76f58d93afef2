#pragma once
// The answer texts of the totals and facets commands, written straight from
// the library's figures: tens of thousands of names on a large library, so no
// JSON tree is built for them. The bytes are those the ordered tree writes.

#include <string>

#include "library/Facets.h"

namespace app::zerez::commands {

std::string totals_answer_text(const library::FacetTotals& t);
std::string facets_answer_text(const library::LibraryFacets& f);

} // namespace app::zerez::commands
