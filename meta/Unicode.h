#pragma once
// The Unicode character data the metadata routines need, on ICU.

#include <string>
#include <string_view>

namespace meta {

// Decodes one UTF-8 sequence at s[i]; malformed bytes read as U+FFFD, one byte long.
char32_t next_char(std::string_view s, std::size_t& i);

void append_char(std::string& out, char32_t c);

bool is_white_space(char32_t c);

// ASCII letters, and from U+00AA up the Alphabetic property.
bool is_letter(char32_t c);

bool has_letter(std::string_view s);

// Full (not simple) Unicode lower-casing.
std::string lower_full(std::string_view s);

// Canonical composition.
std::string nfc(std::string_view s);

// Removes White_Space at both ends.
std::string_view trim(std::string_view s);

std::size_t char_count(std::string_view s);

} // namespace meta
