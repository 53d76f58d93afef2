/*
 * Edits XML as text. Incoming bytes are decoded strictly to UTF-8 and their declaration is
 * rewritten to match; the scanners then find tags, attributes and elements as byte offsets. The
 * tag searches share one loop: jump to the next "<", let skip_markup pass comments, CDATA and the
 * like, then use tag_end to get over an ordinary tag. Names are compared without regard to ASCII
 * case. Offsets hold only until the text is changed.
 */
#include "meta/XmlText.h"

#include "meta/Unicode.h"

#include "reader/DocumentText.h"
#include "xml/Utf8.h"

#include <unicode/ucnv.h>

#include <cmath>
#include <cstdio>
#include <limits>

namespace meta {

namespace {

constexpr std::string_view kDeclaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";

bool is_blank(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

char lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i]))
            return false;
    return true;
}

// Converts to UTF-16 and then to UTF-8, giving nothing for an encoding ICU can't open or for a
// malformed sequence.
std::optional<std::string> decode_strict(std::string_view bytes, const char* encoding)
{
    UErrorCode status = U_ZERO_ERROR;
    UConverter* conv = ucnv_open(encoding, &status);
    if (U_FAILURE(status))
        return std::nullopt;
    // By default ICU puts a substitute character in place of bad input; the stop callback makes it
    // a failure status instead.
    ucnv_setToUCallBack(conv, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    std::u16string u16(bytes.size() * 2 + 2, u'\0');
    int32_t n = ucnv_toUChars(conv, reinterpret_cast<UChar*>(u16.data()), int32_t(u16.size()), bytes.data(),
        int32_t(bytes.size()), &status);
    // Closed before the status is looked at, so a failed conversion releases the converter too.
    ucnv_close(conv);
    if (U_FAILURE(status))
        return std::nullopt;
    u16.resize(std::size_t(n));
    std::string out;
    for (std::size_t i = 0; i < u16.size(); ++i) {
        char32_t c = u16[i];
        // Joins a surrogate pair into one code point: D83D DE00 gives 0x10000 + (0x3D << 10) +
        // 0x200 = 0x1F600. A half without its partner fails the whole decode.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < u16.size() && u16[i + 1] >= 0xDC00 && u16[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (u16[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            return std::nullopt;
        }
        xml::append_utf8(out, c);
    }
    return out;
}

// Handles bytes with neither a byte-order mark nor a UTF-16 start. The label comes from the XML
// declaration; when none is found, the bytes must be valid UTF-8.
std::optional<std::string> declared_decode(std::string_view s)
{
    std::size_t i = 0;
    while (i < s.size() && is_blank(s[i]))
        ++i;
    std::optional<std::string_view> label;
    if (s.substr(i).starts_with("<?xml") && i + 5 < s.size() && (is_blank(s[i + 5]) || s[i + 5] == '\f')) {
        // The closing "?>" must lie within these 256 bytes, otherwise the text counts as
        // unlabelled.
        std::string_view window = s.substr(i, 256);
        std::size_t close = window.find("?>");
        if (close != std::string_view::npos) {
            std::string_view decl = window.substr(0, close);
            if (xml::is_valid_utf8(decl)) {
                std::size_t e = decl.find("encoding");
                if (e != std::string_view::npos) {
                    std::size_t k = e + 8;
                    while (k < decl.size() && is_white_space(char32_t(static_cast<unsigned char>(decl[k]))))
                        ++k;
                    if (k < decl.size() && decl[k] == '=') {
                        ++k;
                        while (k < decl.size() && is_white_space(char32_t(static_cast<unsigned char>(decl[k]))))
                            ++k;
                        if (k < decl.size() && (decl[k] == '"' || decl[k] == '\'')) {
                            std::size_t end = decl.find(decl[k], k + 1);
                            if (end != std::string_view::npos)
                                label = trim(decl.substr(k + 1, end - k - 1));
                        }
                    }
                }
            }
        }
    }
    if (!label) {
        if (!xml::is_valid_utf8(s))
            return std::nullopt;
        return std::string(s);
    }
    auto name = reader::whatwg_encoding_for_label(*label);
    // The declaration was just read as single bytes, so a UTF-16 label contradicts the text and is
    // refused.
    if (!name || *name == "UTF-16LE" || *name == "UTF-16BE")
        return std::nullopt;
    if (*name == "UTF-8") {
        if (!xml::is_valid_utf8(s))
            return std::nullopt;
        return std::string(s);
    }
    return decode_strict(s, std::string(*name).c_str());
}

// A slash ends the name in a start tag only, so "<br/>" gives "br".
std::string_view tag_name(std::string_view text, std::size_t from, bool end_tag)
{
    std::size_t e = from;
    while (e < text.size() && !is_blank(text[e]) && text[e] != '>' && (end_tag || text[e] != '/'))
        ++e;
    return text.substr(from, e - from);
}

// Matches with or without a namespace prefix and returns the prefix: "dc:title" against "title"
// gives "dc:". An unprefixed match returns an empty string, so test the optional, not the text.
std::optional<std::string> name_match(std::string_view name, std::string_view local)
{
    if (iequals(name, local))
        return std::string();
    std::size_t colon = name.find(':');
    if (colon != std::string_view::npos && iequals(name.substr(colon + 1), local))
        return std::string(name.substr(0, colon + 1));
    return std::nullopt;
}

} // namespace

// Remembers the open quote so that a ">" inside a value is passed over: in <a b="x>y"> the result
// is the last character. `at` has to lie outside quotes; an unclosed quote gives nothing.
std::optional<std::size_t> tag_end(std::string_view text, std::size_t at)
{
    char quote = 0;
    for (std::size_t i = at; i < text.size(); ++i) {
        char c = text[i];
        if (quote) {
            if (c == quote)
                quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            return i;
        }
    }
    return std::nullopt;
}

std::optional<std::string> decode_xml_text(std::span<const std::uint8_t> bytes)
{
    std::string_view s(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    std::optional<std::string> out;
    // Marks are tried first, then "<?" in two-byte units, since only a text with neither can have
    // its declaration read as single bytes. Those patterns carry a length because their zero bytes
    // would otherwise end the literal.
    if (s.size() > 2 && s.starts_with("\xEF\xBB\xBF")) {
        if (!xml::is_valid_utf8(s.substr(3)))
            return std::nullopt;
        out = std::string(s.substr(3));
    } else if (s.size() >= 2 && s.starts_with("\xFF\xFE")) {
        out = decode_strict(s.substr(2), "UTF-16LE");
    } else if (s.size() >= 2 && s.starts_with("\xFE\xFF")) {
        out = decode_strict(s.substr(2), "UTF-16BE");
    } else if (s.size() >= 4 && s.starts_with(std::string_view("<\0?\0", 4))) {
        out = decode_strict(s, "UTF-16LE");
    } else if (s.size() >= 4 && s.starts_with(std::string_view("\0<\0?", 4))) {
        out = decode_strict(s, "UTF-16BE");
    } else {
        out = declared_decode(s);
    }
    if (!out)
        return std::nullopt;
    // A mark can still lead the decoded text, for example when the input began with two, and it
    // would stand before the declaration.
    if (out->starts_with("\xEF\xBB\xBF"))
        out->erase(0, 3);
    // The text is UTF-8 now, so a declaration naming the old encoding would be wrong. A text
    // without a declaration stays without one.
    normalize_xml_declaration(*out, false);
    return out;
}

// Replaces a declaration, together with white space before it, by the fixed UTF-8 one; old version
// and standalone values are lost. With `insert`, a text that has none gets it on a line of its
// own.
void normalize_xml_declaration(std::string& text, bool insert)
{
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t j = i;
        if (!is_white_space(next_char(text, j)))
            break;
        i = j;
    }
    std::string_view rest = std::string_view(text).substr(i);
    // The character after "<?xml" is checked so that "<?xml-stylesheet" is not taken for the
    // declaration.
    if (rest.starts_with("<?xml") && rest.size() > 5 && (is_blank(rest[5]) || rest[5] == '\f')) {
        std::size_t close = rest.find("?>");
        if (close != std::string_view::npos) {
            text.replace(0, i + close + 2, kDeclaration);
            return;
        }
    }
    if (insert)
        text.insert(0, std::string(kDeclaration) + "\n");
}

// Expects raw text: an "&" is escaped even where it starts an entity, so escaping twice turns
// "&amp;" into "&amp;amp;".
std::string xml_escape(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        std::size_t start = i;
        char32_t c = next_char(text, i);
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&apos;";
            break;
        default:
            // XML 1.0 forbids these characters even as references, so they are left out; tab, line
            // feed and carriage return pass.
            if ((c <= 0x08) || c == 0x0B || c == 0x0C || (c >= 0x0E && c <= 0x1F) || c == 0xFFFE || c == 0xFFFF)
                break;
            out.append(text.substr(start, i - start));
        }
    }
    return out;
}

std::string format_series_number(double value)
{
    if (!std::isfinite(value))
        return {};
    if (value == std::trunc(value)) {
        long long v;
        // Converting a double outside the range of long long is undefined, so values from 2^63 up
        // and from -2^63 down are clamped.
        if (value >= 9.2233720368547758e18)
            v = std::numeric_limits<long long>::max();
        else if (value <= -9.2233720368547758e18)
            v = std::numeric_limits<long long>::min();
        else
            v = static_cast<long long>(value);
        return std::to_string(v);
    }
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.4f", value);
    std::string s = buf;
    // 2.5 prints as "2.5000" and is cut to "2.5"; 3.0000001 prints as "3.0000", loses its zeros
    // and then the bare point, and ends as "3".
    while (!s.empty() && s.back() == '0')
        s.pop_back();
    if (!s.empty() && s.back() == '.')
        s.pop_back();
    return s;
}

// Splits at "-" and reads the first three pieces independently, so a bad one does not lose the
// others: "2021-13-05" gives year 2021, no month and day 5.
DateParts parse_date_parts(std::string_view text)
{
    auto number = [](std::string_view s, std::uint32_t lo, std::uint32_t hi) -> std::optional<std::uint32_t> {
        if (!s.empty() && s[0] == '+')
            s.remove_prefix(1);
        // Nine digits at most keep v below 2^32, so it cannot wrap before the range check.
        if (s.empty() || s.size() > 9)
            return std::nullopt;
        std::uint32_t v = 0;
        for (char c : s) {
            if (c < '0' || c > '9')
                return std::nullopt;
            v = v * 10 + std::uint32_t(c - '0');
        }
        if (v < lo || v > hi)
            return std::nullopt;
        return v;
    };
    // True when cutting at `at` does not split a UTF-8 character.
    auto boundary = [](std::string_view s, std::size_t at) {
        return at >= s.size() || (static_cast<unsigned char>(s[at]) & 0xC0) != 0x80;
    };
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    // Runs one past the end so that the last piece is pushed too; an empty text yields one empty
    // piece.
    for (std::size_t i = 0; i <= text.size(); ++i)
        if (i == text.size() || text[i] == '-') {
            parts.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    DateParts d;
    if (!parts.empty()) {
        std::string_view y = parts[0];
        if (y.size() >= 5) {
            if (!boundary(y, 4))
                y = {};
            else
                y = y.substr(0, 4);
        }
        d.year = number(y, 1000, 2999);
    }
    if (parts.size() > 1)
        d.month = number(parts[1], 1, 12);
    if (parts.size() > 2) {
        std::string_view day = parts[2];
        // Drops what follows a two-digit day: "15T10:00" becomes "15".
        if (day.size() >= 3) {
            if (!boundary(day, 2))
                day = {};
            else
                day = day.substr(0, 2);
        }
        d.day = number(day, 1, 31);
    }
    return d;
}

bool is_plain_xml_name(std::string_view name)
{
    if (name.empty())
        return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
                || c == '_'))
            return false;
    return true;
}

// Writes the element and its subtree. An element whose name is_plain_xml_name refuses, such as one
// with a colon, is dropped with everything below it; a refused attribute is dropped alone.
void write_xml_element(const xml::XmlElement& element, std::size_t indent, std::string& out)
{
    if (!is_plain_xml_name(element.name))
        return;
    out.append(indent, ' ');
    out += "<" + element.name;
    for (const auto& [name, value] : element.attrs)
        if (is_plain_xml_name(name))
            out += " " + name + "=\"" + xml_escape(value) + "\"";
    std::string_view text = trim(element.text);
    if (element.children.empty() && text.empty()) {
        out += " />\n";
        return;
    }
    // Children take precedence: the text of an element that has both is not written.
    if (!element.children.empty()) {
        out += ">\n";
        for (const auto& c : element.children)
            write_xml_element(c, indent + 2, out);
        out.append(indent, ' ');
        out += "</" + element.name + ">\n";
        return;
    }
    out += ">" + xml_escape(text) + "</" + element.name + ">\n";
}

// Unclosed markup gives text.size(), which ends the callers' loops.
std::optional<std::size_t> skip_markup(std::string_view text, std::size_t at)
{
    std::string_view s = text.substr(at);
    auto through = [&](std::string_view close, std::size_t from) {
        std::size_t e = text.find(close, at + from);
        return e == std::string_view::npos ? text.size() : e + close.size();
    };
    // Comments and CDATA also start with "<!", so they are tested before the general case;
    // otherwise a ">" in their content would end them early.
    if (s.starts_with("<!--"))
        return through("-->", 0);
    if (s.starts_with("<![CDATA["))
        return through("]]>", 9);
    if (s.starts_with("<?"))
        return through("?>", 0);
    if (s.starts_with("<!")) {
        auto gt = tag_end(text, at);
        return gt ? *gt + 1 : text.size();
    }
    return std::nullopt;
}

// Finds the first start tag with that local name, whatever its prefix. Stepping over whole tags
// and skipped markup keeps a name inside a comment, CDATA or quoted value from matching.
std::optional<FoundTag> find_start_tag(std::string_view text, std::string_view local)
{
    std::size_t i = 0;
    while ((i = text.find('<', i)) != std::string_view::npos) {
        if (auto after = skip_markup(text, i)) {
            i = *after;
            continue;
        }
        if (text.substr(i).starts_with("</")) {
            auto gt = tag_end(text, i);
            if (!gt)
                return std::nullopt;
            i = *gt + 1;
            continue;
        }
        if (auto prefix = name_match(tag_name(text, i + 1, false), local))
            return FoundTag { i, *prefix };
        auto gt = tag_end(text, i);
        if (!gt)
            return std::nullopt;
        i = *gt + 1;
    }
    return std::nullopt;
}

// `tag` has to start at its "<", and the offsets are relative to it: in <a id="x"> the name "id"
// gives name 3, begin 7 and end 8. The full name is compared, so "role" does not match "opf:role".
std::optional<AttributeSpan> find_attribute_span(std::string_view tag, std::string_view name)
{
    std::size_t i = 1;
    while (i < tag.size() && !is_blank(tag[i]) && tag[i] != '/' && tag[i] != '>')
        ++i;
    while (i < tag.size()) {
        while (i < tag.size() && is_blank(tag[i]))
            ++i;
        if (i >= tag.size() || tag[i] == '/' || tag[i] == '>')
            return std::nullopt;
        std::size_t ns = i;
        while (i < tag.size() && !is_blank(tag[i]) && tag[i] != '/' && tag[i] != '=' && tag[i] != '>')
            ++i;
        std::string_view attr = tag.substr(ns, i - ns);
        std::size_t k = i;
        while (k < tag.size() && is_blank(tag[k]))
            ++k;
        if (k >= tag.size() || tag[k] != '=') {
            if (i == ns)
                ++i;
            continue;
        }
        ++k;
        while (k < tag.size() && is_blank(tag[k]))
            ++k;
        if (k < tag.size() && (tag[k] == '"' || tag[k] == '\'')) {
            std::size_t close = tag.find(tag[k], k + 1);
            if (close == std::string_view::npos)
                return std::nullopt;
            if (iequals(attr, name))
                return AttributeSpan { ns, k + 1, close };
            i = close + 1;
        } else {
            // An unquoted value: pass over it.
            while (k < tag.size() && !is_blank(tag[k]) && tag[k] != '>')
                ++k;
            i = k;
        }
    }
    return std::nullopt;
}

// Returns the raw bytes, with entities still escaped. An empty value gives an empty string, a
// missing attribute nothing.
std::optional<std::string> find_attribute(std::string_view tag, std::string_view name)
{
    auto span = find_attribute_span(tag, name);
    if (!span)
        return std::nullopt;
    return std::string(tag.substr(span->begin, span->end - span->begin));
}

// Gives the "<" of the first matching end tag; nesting is not counted, unlike in element_extent.
std::optional<std::size_t> find_end_tag(std::string_view text, std::string_view local)
{
    std::size_t i = 0;
    while ((i = text.find('<', i)) != std::string_view::npos) {
        if (auto after = skip_markup(text, i)) {
            i = *after;
            continue;
        }
        if (text.substr(i).starts_with("</") && name_match(tag_name(text, i + 2, true), local))
            return i;
        auto gt = tag_end(text, i);
        if (!gt)
            return std::nullopt;
        i = *gt + 1;
    }
    return std::nullopt;
}

std::optional<std::string> start_tag_local_name(std::string_view tag)
{
    if (tag.size() < 3 || tag.starts_with("</") || tag.starts_with("<!") || tag.starts_with("<?"))
        return std::nullopt;
    std::string_view name = tag_name(tag, 1, false);
    std::size_t colon = name.rfind(':');
    if (colon != std::string_view::npos)
        name = name.substr(colon + 1);
    if (name.empty())
        return std::nullopt;
    return std::string(name);
}

// `start` and `gt` are the "<" and ">" of the start tag, `local` its name without prefix. Elements
// of the same name are counted: in <a><a></a></a> the depth goes 1, 2, 1, 0 and the extent is 0 to
// 14.
ElementExtent element_extent(std::string_view text, std::size_t start, std::size_t gt, std::string_view local)
{
    if (gt > start && text[gt - 1] == '/')
        return { start, gt + 1 };
    int depth = 1;
    std::size_t i = gt + 1;
    while ((i = text.find('<', i)) != std::string_view::npos) {
        if (auto after = skip_markup(text, i)) {
            i = *after;
            continue;
        }
        auto close = tag_end(text, i);
        if (!close)
            break;
        if (text.substr(i).starts_with("</")) {
            std::string_view name = trim(tag_name(text, i + 2, true));
            std::size_t colon = name.rfind(':');
            if (colon != std::string_view::npos)
                name = name.substr(colon + 1);
            if (iequals(name, local) && --depth == 0)
                return { start, *close + 1 };
        } else if (auto name = start_tag_local_name(text.substr(i, *close - i + 1));
                   name && iequals(*name, local) && text[*close - 1] != '/') {
            // A self-closing tag of the same name is not counted, since no end tag would balance
            // it.
            ++depth;
        }
        i = *close + 1;
    }
    // Without a matching end tag the extent covers just the start tag, not the rest of the text.
    return { start, gt + 1 };
}

std::optional<std::string> element_markup(std::string_view text, std::string_view local)
{
    auto found = find_start_tag(text, local);
    if (!found)
        return std::nullopt;
    auto gt = tag_end(text, found->pos);
    if (!gt)
        return std::nullopt;
    auto extent = element_extent(text, found->pos, *gt, local);
    return std::string(text.substr(extent.begin, extent.end - extent.begin));
}

// `to` is one past the last byte replaced. Offsets found earlier beyond `from` no longer fit when
// the lengths differ, so search again or edit from the back.
void replace_range(std::string& text, std::size_t from, std::size_t to, std::string_view with)
{
    text.replace(from, to - from, with);
}

void insert_at(std::string& text, std::size_t at, std::string_view what) { text.insert(at, what); }

} // namespace meta
