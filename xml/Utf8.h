#pragma once
// UTF-8 reading and writing shared by the parsers.

#include <cstddef>
#include <string>
#include <string_view>

namespace xml {

// Decodes the UTF-8 sequence at s[i] into cp and gives its length, or 0 when
// the bytes there are not a well-formed sequence (overlong forms and
// surrogates included).
std::size_t utf8_decode(std::string_view s, std::size_t i, char32_t& cp);

bool is_valid_utf8(std::string_view s);

// Appends the UTF-8 form of a Unicode scalar value.
void append_utf8(std::string& out, char32_t c);

} // namespace xml
