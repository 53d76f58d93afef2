#pragma once
// The one check a smart collection's query passes before it is stored: size
// and nesting bounds, no collection rules, a trimmed search text and no trash.

#include <cstdint>

#include "library/BookQuery.h"
#include "library/Error.h"

namespace library {

inline constexpr std::size_t MAX_SMART_SEARCH_BYTES = 500;
inline constexpr unsigned MAX_SMART_DEPTH = 7;
inline constexpr unsigned MAX_SMART_RULES = 256;

// The record to store (never the one passed in), or invalid with its message.
[[nodiscard]] LibResult<BookQuery> check_smart_query(const BookQuery& q);
[[nodiscard]] LibResult<void> check_smart_rule(const Filter& f, unsigned depth, unsigned& count);

} // namespace library
