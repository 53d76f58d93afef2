#include "reader/Text.h"

#include "xml/Utf8.h"

#include <unicode/uchar.h>

namespace reader {
namespace {

    bool space_at(std::string_view s, std::size_t i, std::size_t& len)
    {
        char32_t cp;
        len = xml::utf8_decode(s, i, cp);
        return len != 0 && u_isUWhiteSpace(UChar32(cp));
    }

    char lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

} // namespace

std::string_view trim_space(std::string_view s)
{
    std::size_t len;
    while (!s.empty() && space_at(s, 0, len))
        s.remove_prefix(len);
    while (!s.empty()) {
        // Step back to the start of the last character.
        std::size_t i = s.size() - 1;
        while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80)
            --i;
        if (!space_at(s, i, len) || i + len != s.size())
            break;
        s.remove_suffix(len);
    }
    return s;
}

std::string ascii_lower(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        c = lower(c);
    return out;
}

bool equals_ascii_nocase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i]))
            return false;
    return true;
}

} // namespace reader
