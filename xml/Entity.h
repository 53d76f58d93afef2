#pragma once
// The fixed table of named character references (the HTML 4.01 entities plus
// "apos") and the repair of a single '&' reference for strict XML.

#include "xml/Utf8.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace xml {

// The code point of a named reference ("eacute" -> U+00E9), case-sensitive.
// Covers lt, gt, amp, quot and apos as well.
std::optional<char32_t> named_entity(std::string_view name);

// True for the characters XML 1.0 allows in a document.
constexpr bool is_xml_char(char32_t c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD)
        || (c >= 0x10000 && c <= 0x10FFFF);
}

struct EntityRepair {
    std::string text;     // what to write in place of the consumed bytes
    std::size_t consumed; // at least 1
};

// `text` starts with '&' and runs to the end of the caller's text. Gives what
// to write instead of its first `consumed` bytes so the result stays
// well-formed strict XML and known references keep their meaning.
EntityRepair xml_decode_entity(std::string_view text);

} // namespace xml
