#pragma once
// The natural order of comic page names: digit runs by value, other
// characters by their lower-case form, raw bytes as the last tie-break.

#include <string_view>

namespace meta {

// Negative, zero or positive; zero only for identical texts.
[[nodiscard]] int compare_page_names(std::string_view a, std::string_view b);

} // namespace meta
