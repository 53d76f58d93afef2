#pragma once
// The program's SQL functions (zb_*): the search fold, substring search on
// folded text, and the sort keys of the connection's sort language.

#include <string_view>

#include "library/Error.h"

namespace library {

// The pointer type of the book id set zb_member(set, id) tests against: a
// `const LiveSet*` bound with Statement::bind_pointer.
inline constexpr const char* BOOK_ID_SET_POINTER = "zb_book_id_set";

// zb_fold, zb_contains, zb_collation_data, zb_member, then the sort functions for "en".
[[nodiscard]] LibResult<void> register_text_functions(sql::Connection& c);
// zb_sort_key, zb_author_key and zb_sort_language for one sort language.
[[nodiscard]] LibResult<void> register_sort_functions(sql::Connection& c, std::string_view tag);

} // namespace library
