/*
 * Makes text fit to be one part of a file name and reads book extensions off names.
 * sanitize_file_name runs the whole chain: normalising, replacing unfit characters, dropping
 * leading dots and space, cutting to the limits, trimming the end, and last the check for reserved
 * device names. Text is walked as UTF-8 with ICU's macros, which give a negative value for a
 * malformed sequence.
 */
#include "library/FileNames.h"

#include "textkey/Text.h"

#include <array>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace library {

namespace {

constexpr std::string_view REPLACEMENT_CHAR = "\xEF\xBF\xBD";

bool is_white_space(UChar32 c) { return c >= 0 && u_isUWhiteSpace(c); }

void append_utf8(std::string& out, UChar32 c)
{
    char buf[4];
    int32_t len = 0;
    UBool error = false;
    U8_APPEND(reinterpret_cast<uint8_t*>(buf), len, 4, c, error);
    if (error)
        out.append(REPLACEMENT_CHAR);
    else
        out.append(buf, static_cast<std::size_t>(len));
}

// Characters that stand for a gap in a file name.
bool becomes_space(UChar32 c)
{
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F))
        return true;
    // Direction marks, embeddings, overrides and isolates are invisible, yet they can make a name
    // display in another order than it is stored.
    if (c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069))
        return true;
    return is_white_space(c);
}

// Folds only A to Z, so the bytes of a multi-byte character must match exactly and the locale
// plays no part.
bool ascii_iequal(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x + 32);
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y + 32);
        if (x != y)
            return false;
    }
    return true;
}

bool ends_with(std::string_view s, std::string_view suffix)
{
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Byte offset just past the last character that is neither white space nor
// (when dots count) ".".
std::size_t end_without_trailing(std::string_view text, bool dots)
{
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    int32_t end = static_cast<int32_t>(text.size());
    while (end > 0) {
        // U8_PREV moves at back to the start of the character before end, so end only rests on
        // character boundaries. With dots counted, "a. ." goes from 4 down to 1.
        int32_t at = end;
        UChar32 c;
        U8_PREV(s, 0, at, c);
        if (!(is_white_space(c) || (dots && c == '.')))
            break;
        end = at;
    }
    return static_cast<std::size_t>(end);
}

} // namespace

std::string truncate_to_limits(std::string_view text, std::size_t max_chars, std::size_t max_bytes)
{
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const int32_t len = static_cast<int32_t>(text.size());
    std::size_t chars = 0;
    int32_t i = 0;
    while (i < len && chars < max_chars) {
        int32_t next = i;
        UChar32 c;
        U8_NEXT(s, next, len, c);
        // next already lies past the character, so one that would cross the byte limit is left out
        // whole: with max_bytes 4, two three-byte characters give 3 bytes.
        if (static_cast<std::size_t>(next) > max_bytes)
            break;
        i = next;
        ++chars;
    }
    return std::string(text.substr(0, static_cast<std::size_t>(i)));
}

std::string trim_trailing_space_and_dots(std::string_view text)
{
    return std::string(text.substr(0, end_without_trailing(text, true)));
}

bool is_reserved_device_name(std::string_view text)
{
    static constexpr std::array<std::string_view, 32> names = { "CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$", "COM0", "COM1",
        "COM2", "COM3", "COM4", "COM5", "COM6", "COM7", "COM8", "COM9", "COM\xC2\xB9", "COM\xC2\xB2", "COM\xC2\xB3", "LPT0",
        "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9", "LPT\xC2\xB9", "LPT\xC2\xB2", "LPT\xC2\xB3" };
    // Without a dot, find gives npos and substr takes the whole text. "con .txt" yields "con ",
    // which matches CON once the trailing space is gone.
    std::string_view stem = text.substr(0, text.find('.'));
    stem = stem.substr(0, end_without_trailing(stem, false));
    for (std::string_view n : names)
        if (ascii_iequal(stem, n))
            return true;
    return false;
}

std::string sanitize_file_name(std::string_view text)
{
    const std::string normal = textkey::nfc(text);
    std::string out;
    out.reserve(normal.size());
    bool gap = false;
    // A gap is held back until the next piece arrives. A run of spaces and control characters so
    // becomes one space, and none is written at the start or the end.
    auto put = [&](std::string_view piece) {
        if (gap && !out.empty())
            out.push_back(' ');
        gap = false;
        out.append(piece);
    };
    const auto* s = reinterpret_cast<const uint8_t*>(normal.data());
    const int32_t len = static_cast<int32_t>(normal.size());
    for (int32_t i = 0; i < len;) {
        int32_t at = i;
        UChar32 c;
        U8_NEXT(s, i, len, c);
        if (c < 0) {
            put(REPLACEMENT_CHAR);
            continue;
        }
        switch (c) {
        case '"':
            put("'");
            continue;
        case '*':
        case '<':
        case '>':
        case '?':
            put("_");
            continue;
        case '/':
        case '\\':
        case '|':
            put("-");
            continue;
        case ':':
            // put clears the flag, so it is set twice: once for the space before the dash and once
            // for the space after it. "Dune: Part" becomes "Dune - Part".
            gap = true;
            put("-");
            gap = true;
            continue;
        default:
            break;
        }
        if (becomes_space(c)) {
            gap = true;
            continue;
        }
        put(std::string_view(normal).substr(static_cast<std::size_t>(at), static_cast<std::size_t>(i - at)));
    }

    // Leading white space and dots go; then the cut, then the trailing ones.
    std::size_t start = 0;
    {
        const auto* o = reinterpret_cast<const uint8_t*>(out.data());
        const int32_t olen = static_cast<int32_t>(out.size());
        int32_t i = 0;
        while (i < olen) {
            int32_t next = i;
            UChar32 c;
            U8_NEXT(o, next, olen, c);
            if (!(c == '.' || is_white_space(c)))
                break;
            i = next;
        }
        start = static_cast<std::size_t>(i);
    }
    // The cut can expose a space or a dot at the new end, so trimming any earlier would not be
    // enough.
    std::string cut = truncate_to_limits(std::string_view(out).substr(start), NAME_PART_MAX_CHARS, NAME_PART_MAX_BYTES);
    std::string result = trim_trailing_space_and_dots(cut);
    if (is_reserved_device_name(result)) {
        std::size_t dot = result.find('.');
        std::string_view stem = std::string_view(result).substr(0, dot);
        // The underscore goes straight after the stem: "con.txt" becomes "con_.txt". At the very
        // end of the name it would leave the part before the dot reserved.
        result.insert(end_without_trailing(stem, false), "_");
    }
    return result;
}

std::optional<std::string> format_key_for_path(std::string_view name)
{
    std::string lower = textkey::lower_full(name);
    // The name must be longer than the suffix. A name that is just ".fb2.zip" falls through to the
    // last-dot rule and gives "zip".
    if (lower.size() > 8 && ends_with(lower, ".fb2.zip"))
        return std::string("fb2.zip");
    if (lower.size() > 11 && ends_with(lower, ".kepub.epub"))
        return std::string("kepub");
    std::size_t dot = lower.rfind('.');
    // A lone leading dot, as in ".epub", marks a hidden file and not an extension; a dot at the
    // end has no text after it.
    if (dot == std::string::npos || dot == 0 || dot + 1 == lower.size())
        return std::nullopt;
    return lower.substr(dot + 1);
}

std::string strip_book_extension(std::string_view name)
{
    constexpr std::string_view KEPUB = ".kepub.epub";
    constexpr std::string_view FB2ZIP = ".fb2.zip";
    if (name.size() >= KEPUB.size() && ascii_iequal(name.substr(name.size() - KEPUB.size()), KEPUB))
        return std::string(name.substr(0, name.size() - KEPUB.size()));
    auto key = format_key_for_path(name);
    if (!key)
        return std::string(name);
    if (*key == "fb2.zip" && name.size() >= FB2ZIP.size())
        return std::string(name.substr(0, name.size() - FB2ZIP.size()));
    // The dot is looked up in name itself, because lower-casing can change the number of bytes and
    // an offset from the lowered copy might not fit.
    std::size_t dot = name.rfind('.');
    return std::string(dot == std::string_view::npos ? name : name.substr(0, dot));
}

std::string normalize_extension(std::string_view text)
{
    while (!text.empty() && text.front() == '.')
        text.remove_prefix(1);
    while (!text.empty() && text.back() == '.')
        text.remove_suffix(1);
    std::string out;
    for (char c : text) {
        // Other characters are dropped without a substitute, so ".EPUB 3" becomes "epub3".
        if (c >= 'A' && c <= 'Z')
            out.push_back(static_cast<char>(c + 32));
        else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.')
            out.push_back(c);
    }
    // Tested after the filter, since text made up only of dropped characters ends up empty here.
    if (out.empty() || out.size() > FORMAT_WORD_MAX_BYTES)
        return "bin";
    return out;
}

} // namespace library
