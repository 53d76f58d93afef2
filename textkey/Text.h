#pragma once
// Unicode text primitives shared by the library: normalisation, per-code-point
// lower-casing, trimming and the search fold. All take and give UTF-8.

#include <string>
#include <string_view>

namespace textkey {

bool is_valid_utf8(std::string_view text);

// Unicode Normalization Form C. Invalid UTF-8 comes back unchanged.
std::string nfc(std::string_view text);

// Full Unicode lowercase mapping applied one code point at a time, so the
// context rule for final sigma never applies.
std::string lower_full(std::string_view text);

// Key under which names, series and tags compare: NFC, then lower_full.
std::string name_key(std::string_view text);

// Strips Unicode White_Space at both ends.
std::string_view trim_ws(std::string_view text);

// trim_ws followed by nfc.
std::string clean_text(std::string_view text);

// Case- and accent-folded text used for search and name comparison.
std::string fold_text(std::string_view text);

// Number of code points (invalid bytes count one each).
std::size_t code_point_count(std::string_view text);

} // namespace textkey
