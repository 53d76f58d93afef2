#pragma once
// Which language and collation data the stored sort keys were made with, and
// the switch of a library's sort language.

#include <string_view>

#include "library/Error.h"

namespace library {

struct LibraryHandle;

// Stored keys belong to the tag, the collation data version and this ICU collator.
[[nodiscard]] LibResult<bool> sort_keys_match(sql::Connection& c, std::string_view tag);
[[nodiscard]] LibResult<void> rewrite_sort_keys(sql::Connection& c, std::string_view tag);
// Switches the library's sort language; true when the stored keys were rewritten.
[[nodiscard]] LibResult<bool> rebuild_sort_keys(LibraryHandle& handle, std::string_view requested);
[[nodiscard]] LibResult<void> execute_plain_statement(sql::Connection& c, std::string_view statement);

} // namespace library
