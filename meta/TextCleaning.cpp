/*
 * Turns raw metadata strings into a normal form and gives nullopt where nothing usable is left.
 * Plain text goes through NFC and a filter that works character by character; a description runs
 * that filter once per line and joins the results. ISBNs, dates and language tags are trimmed and
 * then parsed by hand as ASCII. HTML conversion stands apart: it removes tags before it decodes
 * references, so an escaped "&lt;b&gt;" survives as visible text. The functions share no state.
 */
#include "meta/TextCleaning.h"

#include "meta/Unicode.h"

#include <array>
#include <cstdint>

namespace meta {

namespace {

bool is_space_like(char32_t c)
{
    return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || is_white_space(c);
}

// These characters go without leaving a space behind, so "a", U+200E, "b" becomes "ab".
bool is_dropped(char32_t c)
{
    return c == 0x200E || c == 0x200F || c == 0x061C || (c >= 0x202A && c <= 0x202E)
        || (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF || c == 0xFFFD;
}

bool is_block_tag(std::string_view name)
{
    static constexpr std::array<std::string_view, 12> kBlocks = { "p", "br", "li", "h1", "h2", "h3", "h4", "h5",
        "h6", "tr", "div", "blockquote" };
    for (auto b : kBlocks)
        if (name == b)
            return true;
    return false;
}

// Opening and closing block tags both give a line break: "<p>a</p>" becomes a newline, "a" and a
// newline. A '<' with no '>' after it ends the output at that point.
std::string strip_tags(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t lt = s.find('<', i);
        if (lt == std::string_view::npos) {
            out.append(s.substr(i));
            break;
        }
        out.append(s.substr(i, lt - i));
        std::size_t gt = s.find('>', lt + 1);
        if (gt == std::string_view::npos)
            break;
        std::string_view tag = s.substr(lt + 1, gt - lt - 1);
        std::size_t k = 0;
        // Skipping slashes lets "</p>" match like "<p>". The name then ends at the first character
        // that is no ASCII letter or digit, so "<br/>" gives "br" and "<!-- -->" gives an empty
        // name, which is no block tag.
        while (k < tag.size() && tag[k] == '/')
            ++k;
        std::string name;
        for (; k < tag.size(); ++k) {
            char c = tag[k];
            if (c >= 'A' && c <= 'Z')
                c = char(c - 'A' + 'a');
            if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
                name.push_back(c);
            else
                break;
        }
        if (is_block_tag(name))
            out.push_back('\n');
        i = gt + 1;
    }
    return out;
}

std::optional<char32_t> parse_code_point(std::string_view digits, int base)
{
    if (!digits.empty() && digits[0] == '+')
        digits.remove_prefix(1);
    if (digits.empty())
        return std::nullopt;
    std::uint64_t v = 0;
    for (char c : digits) {
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return std::nullopt;
        v = v * std::uint64_t(base) + std::uint64_t(d);
        // Tested after each digit, so v fits 32 bits before the next multiplication and the 64-bit
        // value cannot wrap, however many digits come.
        if (v > 0xFFFFFFFFu)
            return std::nullopt;
    }
    // Surrogates and values above U+10FFFF are not characters and have no valid UTF-8 form.
    if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF))
        return std::nullopt;
    return char32_t(v);
}

std::optional<char32_t> named_reference(std::string_view name)
{
    struct Ref {
        std::string_view name;
        char32_t c;
    };
    static constexpr std::array<Ref, 11> kRefs = { { { "lt", U'<' }, { "gt", U'>' }, { "amp", U'&' },
        { "quot", U'"' }, { "apos", U'\'' }, { "nbsp", U' ' }, { "mdash", 0x2014 }, { "ndash", 0x2013 },
        { "laquo", 0xAB }, { "raquo", 0xBB }, { "hellip", 0x2026 } } };
    for (const auto& r : kRefs)
        if (name == r.name)
            return r.c;
    // The hexadecimal form has to be tested first: "#x41" also starts with '#', and the decimal
    // branch would refuse its "x".
    if (name.size() >= 2 && name[0] == '#' && (name[1] == 'x' || name[1] == 'X'))
        return parse_code_point(name.substr(2), 16);
    if (!name.empty() && name[0] == '#')
        return parse_code_point(name.substr(1), 10);
    return std::nullopt;
}

// Makes one pass and does not look at its own output again, so "&amp;lt;" becomes "&lt;" and not
// "<".
std::string decode_references(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t amp = s.find('&', i);
        if (amp == std::string_view::npos) {
            out.append(s.substr(i));
            break;
        }
        out.append(s.substr(i, amp - i));
        std::size_t semi = s.find(';', amp + 1);
        if (semi != std::string_view::npos) {
            std::string_view name = s.substr(amp + 1, semi - amp - 1);
            if (!name.empty() && name.size() <= 10) {
                if (auto c = named_reference(name)) {
                    append_char(out, *c);
                    i = semi + 1;
                    continue;
                }
            }
        }
        // An ampersand that starts no known reference stays as text. The scan resumes right behind
        // it, so "&&lt;" still becomes "&<".
        out.push_back('&');
        i = amp + 1;
    }
    return out;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::string ascii_lower(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return out;
}

} // namespace

std::optional<std::string> clean_meta_text(std::string_view text, std::size_t max_chars)
{
    // Composing first makes the limit count composed characters: "e" with a combining acute accent
    // is one, not two.
    std::string norm = nfc(text);
    std::string_view s = norm;
    std::string out;
    out.reserve(std::min(s.size(), 4 * max_chars));
    std::size_t count = 0;
    bool pending = false;
    for (std::size_t i = 0; i < s.size();) {
        char32_t c = next_char(s, i);
        if (is_dropped(c))
            continue;
        if (is_space_like(c)) {
            // The space is only noted here and written once another kept character follows. That
            // folds runs into one and drops trailing space; leading space is ignored because out
            // is still empty.
            if (!out.empty())
                pending = true;
            continue;
        }
        if (pending) {
            // The space and the character after it go in together or not at all. With max_chars 3,
            // "ab cd" stops at "ab" rather than at "ab" and a space.
            if (count + 2 > max_chars)
                break;
            out.push_back(' ');
            ++count;
            pending = false;
        } else if (count >= max_chars) {
            break;
        }
        append_char(out, c);
        ++count;
    }
    if (out.empty())
        return std::nullopt;
    return out;
}

std::string html_to_text(std::string_view text)
{
    std::string tags = strip_tags(text);
    if (tags.find('&') == std::string::npos)
        return tags;
    return decode_references(tags);
}

std::optional<std::string> clean_description(std::string_view text)
{
    std::string joined;
    std::size_t start = 0;
    // A start equal to the size is let through on purpose: after a final newline, or for empty
    // text, the last pass sees an empty line, adds nothing and leaves the loop.
    while (start <= text.size()) {
        std::size_t nl = text.find('\n', start);
        std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        // Lines are cleaned one at a time because the filter would turn the newlines between them
        // into spaces.
        if (auto c = clean_meta_text(line, kDescriptionChars)) {
            if (!joined.empty())
                joined.append("\n\n");
            joined.append(*c);
        }
        if (nl == std::string_view::npos)
            break;
        start = nl + 1;
    }
    // Keep the first characters only.
    std::size_t i = 0;
    // Steps by whole characters, so the cut cannot split a UTF-8 sequence. The line breaks between
    // paragraphs count towards the limit.
    for (std::size_t n = 0; i < joined.size() && n < kDescriptionChars; ++n)
        next_char(joined, i);
    // The cut may fall right behind a paragraph's line breaks, hence the trim.
    std::string_view kept = trim(std::string_view(joined).substr(0, i));
    if (kept.empty())
        return std::nullopt;
    return std::string(kept);
}

std::optional<std::string> clean_isbn(std::string_view text)
{
    std::string s = ascii_lower(trim(text));
    std::string_view v = s;
    // Only the first match is removed, so "isbn:" must come before "isbn"; otherwise the colon
    // would stay and the digit loop would refuse it.
    for (std::string_view prefix : { std::string_view("urn:isbn:"), std::string_view("isbn:"),
             std::string_view("isbn") }) {
        if (v.starts_with(prefix)) {
            v.remove_prefix(prefix.size());
            break;
        }
    }
    v = trim(v);
    std::array<int, 13> vals {};
    std::size_t n = 0;
    for (char c : v) {
        if (c == ' ' || c == '-')
            continue;
        int d;
        // The text is in lower case by now, so "X" arrives as "x". It stands for 10 and is
        // accepted only as the tenth value.
        if (is_digit(c))
            d = c - '0';
        else if (c == 'x' && n == 9)
            d = 10;
        else
            return std::nullopt;
        // Gives up before a 14th value could be written past the end of vals.
        if (n == 13)
            return std::nullopt;
        vals[n++] = d;
    }
    int sum = 0;
    if (n == 13) {
        for (std::size_t k = 0; k < 13; ++k) {
            // An "x" taken as the tenth value is refused here if three more digits followed it.
            if (vals[k] > 9)
                return std::nullopt;
            // Weights alternate 1 and 3: 1234567890128 sums to 100, a multiple of 10, and passes.
            sum += vals[k] * (k % 2 == 0 ? 1 : 3);
        }
        if (sum % 10 != 0)
            return std::nullopt;
    } else if (n == 10) {
        // Weights fall from 10 to 1: 123456789X gives 210 + 10 = 220, which is 20 times 11, and
        // passes.
        for (std::size_t k = 0; k < 10; ++k)
            sum += vals[k] * int(10 - k);
        if (sum % 11 != 0)
            return std::nullopt;
    } else {
        return std::nullopt;
    }
    std::string out;
    for (std::size_t k = 0; k < n; ++k)
        out.push_back(vals[k] == 10 ? 'X' : char('0' + vals[k]));
    return out;
}

// Keeps the longest leading part that holds up: "2021-05-17T10:00" gives "2021-05-17",
// "2021-05-99" gives "2021-05" and "2021-13-01" gives "2021". Without a year from 1000 to 2999
// there is no result.
std::optional<std::string> normalize_date(std::string_view text)
{
    std::string_view s = trim(text);
    if (s.size() < 4 || !is_digit(s[0]) || !is_digit(s[1]) || !is_digit(s[2]) || !is_digit(s[3]))
        return std::nullopt;
    // A fifth digit means the first four are part of a longer number, not a year.
    if (s.size() > 4 && is_digit(s[4]))
        return std::nullopt;
    int year = (s[0] - '0') * 1000 + (s[1] - '0') * 100 + (s[2] - '0') * 10 + (s[3] - '0');
    if (year < 1000 || year > 2999)
        return std::nullopt;
    // Reads two characters, so the length must be checked before each call. The -1 for a non-digit
    // falls below both the month and the day range.
    auto two = [&](std::size_t at) -> int {
        if (!is_digit(s[at]) || !is_digit(s[at + 1]))
            return -1;
        return (s[at] - '0') * 10 + (s[at + 1] - '0');
    };
    if (!(s.size() >= 7 && s[4] == '-'))
        return std::string(s.substr(0, 4));
    int month = two(5);
    if (month < 1 || month > 12)
        return std::string(s.substr(0, 4));
    if (!(s.size() >= 10 && s[7] == '-'))
        return std::string(s.substr(0, 7));
    int day = two(8);
    if (day < 1 || day > 31)
        return std::string(s.substr(0, 7));
    return std::string(s.substr(0, 10));
}

// Only the first subtag is put in lower case; the rest keeps its case, so "PT_BR" becomes "pt-BR".
// A first subtag of one letter, or "und", gives nothing.
std::optional<std::string> clean_language_tag(std::string_view text)
{
    std::string_view s = trim(text);
    if (s.empty() || s.size() > 35)
        return std::nullopt;
    std::string t(s);
    for (char& c : t) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c) || c == '-' || c == '_';
        if (!ok)
            return std::nullopt;
        if (c == '_')
            c = '-';
    }
    std::size_t dash = t.find('-');
    std::string first = ascii_lower(std::string_view(t).substr(0, dash));
    if (first.size() < 2 || first.size() > 8 || first == "und")
        return std::nullopt;
    if (dash == std::string::npos)
        return first;
    return first + t.substr(dash);
}

} // namespace meta
