/*
 * Decodes UTF-8 one code point at a time and answers character questions from ICU's property data.
 * Trimming, letter search and counting walk a string through next_char, which moves the index
 * forward on every call; that is what ends their loops. Lower-casing and composition convert the
 * whole string to ICU's UTF-16 form and back.
 */
#include "meta/Unicode.h"

#include "xml/Utf8.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace meta {

char32_t next_char(std::string_view s, std::size_t& i)
{
    char32_t cp = 0;
    std::size_t n = xml::utf8_decode(s, i, cp);
    if (n == 0) {
        ++i;
        return 0xFFFD;
    }
    i += n;
    return cp;
}

void append_char(std::string& out, char32_t c) { xml::append_utf8(out, c); }

bool is_white_space(char32_t c) { return u_hasBinaryProperty(UChar32(c), UCHAR_WHITE_SPACE); }

bool is_letter(char32_t c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
        return true;
    return c >= 0xAA && u_hasBinaryProperty(UChar32(c), UCHAR_ALPHABETIC);
}

bool has_letter(std::string_view s)
{
    for (std::size_t i = 0; i < s.size();)
        if (is_letter(next_char(s, i)))
            return true;
    return false;
}

std::string lower_full(std::string_view s)
{
    bool ascii = true;
    for (unsigned char c : s)
        if (c >= 0x80) {
            ascii = false;
            break;
        }
    std::string out;
    // Pure ASCII needs no trip through ICU: its lower case is the same in the root locale.
    if (ascii) {
        out.assign(s);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z')
                c = char(c - 'A' + 'a');
        return out;
    }
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), int32_t(s.size())));
    // The root locale keeps the result independent of the user's language; Turkish rules would
    // turn "I" into a dotless i.
    u.toLower(icu::Locale::getRoot());
    u.toUTF8String(out);
    return out;
}

// Falls back to the unchanged input when ICU fails, so a caller can't tell failure from text
// already composed.
std::string nfc(std::string_view s)
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* n = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status))
        return std::string(s);
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), int32_t(s.size())));
    if (n->isNormalized(u, status) && U_SUCCESS(status))
        return std::string(s);
    // ICU calls do nothing when handed a failed status, so an error from isNormalized must be
    // cleared first.
    status = U_ZERO_ERROR;
    icu::UnicodeString r = n->normalize(u, status);
    if (U_FAILURE(status))
        return std::string(s);
    std::string out;
    r.toUTF8String(out);
    return out;
}

// Returns a view into the caller's buffer, which has to outlive it.
std::string_view trim(std::string_view s)
{
    std::size_t b = 0;
    while (b < s.size()) {
        std::size_t j = b;
        if (!is_white_space(next_char(s, j)))
            break;
        b = j;
    }
    std::size_t e = s.size();
    while (e > b) {
        // Steps back over continuation bytes to the lead byte, then decodes forward. For U+00A0,
        // bytes C2 A0, start moves from A0 to C2 and j lands on e. A malformed tail misses e and
        // stops the trimming.
        std::size_t start = e - 1;
        while (start > b && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80)
            --start;
        std::size_t j = start;
        char32_t c = next_char(s, j);
        if (j != e || !is_white_space(c))
            break;
        e = start;
    }
    return s.substr(b, e - b);
}

// Counts code points, not visible characters: "e" plus a combining accent counts as two.
std::size_t char_count(std::string_view s)
{
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.size(); ++n)
        next_char(s, i);
    return n;
}

} // namespace meta
