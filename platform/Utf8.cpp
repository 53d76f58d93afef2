/*
 * Checks and repairs UTF-8 one sequence at a time. valid_at decides whether a complete,
 * well-formed sequence starts at a position; is_valid_utf8 stops at the first failure, while
 * utf8_lossy replaces that one byte and tries again at the next.
 */
#include "platform/Utf8.h"

namespace platform {

namespace {

// Length of the valid sequence at s[i], or 0 when none starts there.
std::size_t valid_at(std::string_view s, std::size_t i)
{
    unsigned char c = s[i];
    if (c < 0x80)
        return 1;
    // C0 and C1 could start only overlong forms, and F5 and above exceed U+10FFFF.
    int extra = (c >= 0xC2 && c <= 0xDF) ? 1 : (c >= 0xE0 && c <= 0xEF) ? 2 : (c >= 0xF0 && c <= 0xF4) ? 3 : -1;
    if (extra < 0 || i + extra >= s.size())
        return 0;
    char32_t cp = extra == 1 ? (c & 0x1F) : extra == 2 ? (c & 0x0F) : (c & 0x07);
    for (int k = 1; k <= extra; ++k) {
        unsigned char d = s[i + k];
        if ((d >> 6) != 2)
            return 0;
        cp = (cp << 6) | (d & 0x3F);
    }
    // Refuses overlong forms and surrogates: ED A0 80 decodes to 0xD800.
    if ((extra == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)))
        return 0;
    return static_cast<std::size_t>(extra) + 1;
}

} // namespace

bool is_valid_utf8(std::string_view s)
{
    for (std::size_t i = 0; i < s.size();) {
        auto n = valid_at(s, i);
        if (!n)
            return false;
        i += n;
    }
    return true;
}

std::string utf8_lossy(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        auto n = valid_at(s, i);
        if (!n) {
            out += "\xEF\xBF\xBD";
            // A cut-off E2 82 thus gives two replacements.
            ++i;
            continue;
        }
        out.append(s.substr(i, n));
        i += n;
    }
    return out;
}

} // namespace platform
