#pragma once
// Percent-encoding of book paths and references.

#include <optional>
#include <string>
#include <string_view>

namespace reader {

// Strict: every '%' must have two hexadecimal digits, and the bytes must form
// valid UTF-8.
std::optional<std::string> percent_decode(std::string_view s);

// Copies the bytes RFC 3986 allows in a path segment (and '/' when asked),
// writes every other byte as '%' and two upper-case hexadecimal digits.
void percent_encode(std::string_view s, bool keep_slash, std::string& out);

} // namespace reader
