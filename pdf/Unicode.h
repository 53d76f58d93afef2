#pragma once
// Unicode character properties and code-point helpers used by the PDF text rules.

#include <string>
#include <string_view>

namespace pdf::uni {

bool is_white_space(char32_t c); // the White_Space property
bool is_alphabetic(char32_t c);  // the Alphabetic property
std::u32string to_lower_full(std::u32string_view s); // full lower-case mapping

// UTF-8 <-> code points; invalid UTF-8 becomes U+FFFD.
std::u32string from_utf8(std::string_view s);
std::string to_utf8(std::u32string_view s);
void append_utf8(std::string& out, char32_t c);
bool valid_utf8(std::string_view s);

} // namespace pdf::uni

namespace pdf::uni {
// Characters of glyph text that carry no usable meaning: U+FFFD, private use,
// and C0/C1 controls other than the white-space ones.
inline bool is_unusable_glyph_char(char32_t c)
{
    return c == 0xFFFD || (c >= 0xE000 && c <= 0xF8FF) || (c >= 0xF0000 && c <= 0xFFFFD) || c <= 0x08
        || (c >= 0x0E && c <= 0x1F) || (c >= 0x7F && c <= 0x84) || (c >= 0x86 && c <= 0x9F);
}
} // namespace pdf::uni
