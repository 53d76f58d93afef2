/*
 * Answers character property and lower-case questions through ICU, and converts between UTF-8 and
 * code points with its own code. Reading and validating UTF-8 share one sequence decoder, so they
 * agree on what is malformed: the reader substitutes U+FFFD and goes on, the validator stops at
 * the first bad sequence. Writing goes through a single-character encoder, which the string
 * version calls in a loop.
 */
#include "pdf/Unicode.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

namespace pdf::uni {

bool is_white_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0; }

bool is_alphabetic(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC) != 0; }

// Goes through UTF-16 because that is what ICU works on, then back to code points. If ICU reports
// a failure, the input is returned unchanged.
std::u32string to_lower_full(std::u32string_view s)
{
    std::u16string u16;
    for (char32_t c : s) {
        if (c >= 0x10000) {
            c -= 0x10000;
            // For U+1F600 the remainder is 0xF600: its upper bits 0x3D give D83D, its low ten bits
            // 0x200 give DE00.
            u16.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
            u16.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            u16.push_back(static_cast<char16_t>(c));
        }
    }
    // Lower-casing can lengthen text, hence three units for each input unit. A result that still
    // did not fit would set a failing status and take the fallback below.
    std::u16string lower(u16.size() * 3 + 4, u'\0');
    // Must start as success: ICU functions return without working when handed a status that
    // already holds a failure.
    UErrorCode status = U_ZERO_ERROR;
    const int32_t n = u_strToLower(reinterpret_cast<UChar*>(lower.data()), static_cast<int32_t>(lower.size()),
        reinterpret_cast<const UChar*>(u16.data()), static_cast<int32_t>(u16.size()), "", &status);
    if (U_FAILURE(status))
        return std::u32string(s);
    std::u32string out;
    for (int32_t i = 0; i < n; ++i) {
        char32_t c = lower[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < n && lower[i + 1] >= 0xDC00 && lower[i + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (lower[i + 1] - 0xDC00);
            ++i;
        }
        out.push_back(c);
    }
    return out;
}

namespace {

// Decodes one UTF-8 sequence at s[i]; advances i. False when invalid (i moves one byte).
bool next_utf8(std::string_view s, size_t& i, char32_t& out)
{
    const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    if (c < 0x80) {
        out = c;
        ++i;
        return true;
    }
    size_t len;
    char32_t cp;
    // Smallest code point that needs this many bytes; anything below it was written in an overlong
    // form.
    char32_t min;
    if ((c & 0xE0) == 0xC0) {
        len = 2, cp = c & 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        len = 3, cp = c & 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        len = 4, cp = c & 0x07, min = 0x10000;
    } else {
        // Continuation bytes and bytes from 0xF8 up cannot start a sequence.
        ++i;
        return false;
    }
    // Checked before the loop, so a sequence cut off by the end of the view is not read past it.
    if (i + len > s.size()) {
        ++i;
        return false;
    }
    for (size_t k = 1; k < len; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) {
            // Moving one byte lets the byte that broke the sequence be read afresh: C3 41 gives
            // U+FFFD and then "A".
            ++i;
            return false;
        }
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    // Rejects overlong forms (C0 80 yields 0, below 0x80), values past the Unicode range and
    // encoded surrogates (ED A0 80 yields 0xD800).
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000)) {
        ++i;
        return false;
    }
    out = cp;
    i += len;
    return true;
}

} // namespace

std::u32string from_utf8(std::string_view s)
{
    std::u32string out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        char32_t c;
        // c is set only when next_utf8 succeeds, so it must not be read on the other branch.
        out.push_back(next_utf8(s, i, c) ? c : U'\uFFFD');
    }
    return out;
}

bool valid_utf8(std::string_view s)
{
    size_t i = 0;
    while (i < s.size()) {
        char32_t c;
        if (!next_utf8(s, i, c))
            return false;
    }
    return true;
}

// Picks the shortest form for the value: U+20AC lies below 0x10000 and becomes the three bytes E2
// 82 AC.
void append_utf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

std::string to_utf8(std::u32string_view s)
{
    std::string out;
    out.reserve(s.size());
    for (char32_t c : s)
        append_utf8(out, c);
    return out;
}

} // namespace pdf::uni
