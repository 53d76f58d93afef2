/*
 * Cleans text from users and books before it is stored: quotes, bookmark labels, notes, short
 * labels and origins. The cleaners decode UTF-8 through each_char, drop or change characters, and
 * rebuild the string with append. Quotes and bookmark labels share the walk in collapse, while
 * notes and labels have rules of their own. Limits count code points as they are written, before
 * any trimming or NFC.
 */
#include "library/UserText.h"

#include <unicode/utf8.h>

#include "textkey/Text.h"

namespace library {

namespace {

enum class CharClass : uint8_t { separator, invisible, kept };

// Control characters, tabs and line breaks count as separators, so they part words. Invisible
// ones, such as the soft hyphen and zero-width marks, vanish without parting the word around them.
CharClass classify(UChar32 c)
{
    if (c <= 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028
        || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000)
        return CharClass::separator;
    if (c == 0xAD || c == 0x61C || c == 0x180E || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E)
        || (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB) || (c >= 0xE0000 && c <= 0xE007F))
        return CharClass::invisible;
    return CharClass::kept;
}

// Writes nothing for a value UTF-8 cannot hold, such as a surrogate.
void append(std::string& out, UChar32 c)
{
    uint8_t buf[4];
    int32_t n = 0;
    UBool bad = false;
    U8_APPEND(buf, n, 4, c, bad);
    if (!bad)
        out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

// Calls f(code point) for each character; invalid bytes read as U+FFFD.
// f returns false to stop.
template <class F>
void each_char(std::string_view text, F&& f)
{
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const auto len = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < len;) {
        UChar32 c;
        U8_NEXT(s, i, len, c);
        if (c < 0)
            c = 0xFFFD;
        if (!f(c))
            return;
    }
}

// The collapsing walk of the quote and short excerpt rules. `before_kept`
// decides, from the count written so far and whether a space is pending,
// whether to stop before the next kept character; `after_kept` whether to
// stop after it.
template <class Before, class After>
std::string collapse(std::string_view text, Before before_kept, After after_kept)
{
    // A space is written only when a kept character follows it, so none can lead or trail, and a
    // run of separators gives just one.
    std::string out;
    std::size_t count = 0;
    bool pending = false;
    each_char(text, [&](UChar32 c) {
        switch (classify(c)) {
        case CharClass::separator:
            if (count > 0)
                pending = true;
            return true;
        case CharClass::invisible:
            return true;
        case CharClass::kept:
            break;
        }
        if (!before_kept(count, pending))
            return false;
        if (pending) {
            out.push_back(' ');
            ++count;
            pending = false;
        }
        append(out, c);
        ++count;
        return after_kept(count);
    });
    return out;
}

} // namespace

// The pending space is counted in advance: with limit 3, "ab cd" stops at "ab" and not at "ab"
// plus a space.
std::string clean_quote_text(std::string_view text, std::size_t limit)
{
    std::string out = collapse(
        text,
        [limit](std::size_t count, bool pending) { return count + (pending ? 1 : 0) < limit; },
        [](std::size_t) { return true; });
    return textkey::nfc(out);
}

// The count is checked after writing, so a pending space and its character can together end one
// past the maximum.
std::string collapse_whitespace(std::string_view text)
{
    return collapse(
        text, [](std::size_t, bool) { return true; },
        [](std::size_t count) { return count < MAX_BOOKMARK_LABEL_CHARS; });
}

// Turns CR and CR LF into a single LF, keeps tabs and runs of spaces, and drops other controls and
// invisible characters without counting them.
std::string normalize_note_text(std::string_view text)
{
    std::string out;
    std::size_t count = 0;
    bool after_cr = false;
    each_char(text, [&](UChar32 c) {
        if (c == '\r') {
            after_cr = true;
            c = '\n';
        } else if (c == '\n' && after_cr) {
            after_cr = false;
            return true; // the LF of a CR LF pair
        } else {
            after_cr = false;
        }
        if (c <= 0x08 || (c >= 0x0B && c <= 0x1F) || (c >= 0x7F && c <= 0x9F) || classify(c) == CharClass::invisible)
            return true;
        if (count == MAX_NOTE_CHARS)
            return false;
        append(out, c);
        ++count;
        return true;
    });
    return textkey::nfc(textkey::trim_ws(out));
}

// Tabs and line breaks are dropped, not turned into spaces: "a", tab, "b" gives "ab".
std::string clean_label(std::string_view text)
{
    std::string out;
    std::size_t count = 0;
    each_char(text, [&](UChar32 c) {
        if (c <= 0x1F || (c >= 0x7F && c <= 0x9F) || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E)
            || (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF)
            return true;
        if (count == MAX_LABEL_CHARS)
            return false;
        append(out, c);
        ++count;
        return true;
    });
    return std::string(textkey::trim_ws(out));
}

// Malformed UTF-8 also counts as a control character. It is decoded here directly because
// each_char would hide it as U+FFFD.
bool has_control_char(std::string_view text)
{
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const auto len = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < len;) {
        UChar32 c;
        U8_NEXT(s, i, len, c);
        if (c < 0 || c <= 0x1F || (c >= 0x7F && c <= 0x9F))
            return true;
    }
    return false;
}

// The fallback keeps the origin from being empty, also when cleaning removed everything.
std::string clean_origin(std::string_view text)
{
    std::string s = clean_label(text);
    return s.empty() ? std::string("here") : s;
}

} // namespace library
