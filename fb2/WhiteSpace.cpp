/*
 * Recognises white space either as a decoded code point or as the UTF-8 bytes at a position, and
 * trims it from both ends of a view. is_white_space and white_space_at hold the same set in two
 * forms, so a change to one needs the same change in the other. trim_white_space uses the byte
 * form and returns a view into its argument, not a copy.
 */
#include "fb2/WhiteSpace.h"

namespace fb2 {

bool is_white_space(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680
        || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F
        || c == 0x3000;
}

std::size_t white_space_at(std::string_view s, std::size_t i)
{
    if (i >= s.size())
        return 0;
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
    unsigned char c = b(0);
    if (c < 0x80)
        return (c >= 0x09 && c <= 0x0D) || c == 0x20 ? 1 : 0;
    if (c == 0xC2 && i + 1 < s.size())
        return b(1) == 0x85 || b(1) == 0xA0 ? 2 : 0;
    // The characters still to be tested take three bytes, so a shorter tail, including a lone
    // 0xC2, counts as no white space.
    if (i + 2 >= s.size())
        return 0;
    if (c == 0xE1)
        return b(1) == 0x9A && b(2) == 0x80 ? 3 : 0; // U+1680
    if (c == 0xE2 && b(1) == 0x80)
        return (b(2) >= 0x80 && b(2) <= 0x8A) || b(2) == 0xA8 || b(2) == 0xA9 || b(2) == 0xAF ? 3 : 0;
    if (c == 0xE2 && b(1) == 0x81)
        return b(2) == 0x9F ? 3 : 0; // U+205F
    if (c == 0xE3)
        return b(1) == 0x80 && b(2) == 0x80 ? 3 : 0; // U+3000
    return 0;
}

std::string_view trim_white_space(std::string_view s)
{
    std::size_t i = 0;
    while (std::size_t n = white_space_at(s, i))
        i += n;
    std::size_t end = s.size();
    // Walk back over whole characters: white space is 1 to 3 bytes long.
    for (;;) {
        bool cut = false;
        // Only a match of exactly len bytes ends at end. Keeping len within end - i stops the walk
        // at the leading cut, so all-white-space input gives an empty view.
        for (std::size_t len = 1; len <= 3 && len <= end - i; ++len)
            if (white_space_at(s, end - len) == len) {
                end -= len;
                cut = true;
                break;
            }
        if (!cut)
            break;
    }
    return s.substr(i, end - i);
}

} // namespace fb2
