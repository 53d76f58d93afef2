/*
 * Rewrites loosely written markup into text an XML reader is more likely to accept. A first pass
 * collects the names used in end tags; the second copies the text, dropping the XML declaration,
 * doctype, comments and forbidden characters, mending entities and escaping each "<" that does not
 * look like the start of a tag. When a "<" is kept, only that one byte is consumed, so names and
 * attribute values pass through the same loop and get the same repairs. Nesting is neither checked
 * nor mended here.
 */
#include "fb2/Repair.h"

#include "fb2/WhiteSpace.h"
#include "xml/Entity.h"

#include <algorithm>
#include <array>
#include <unordered_set>

namespace fb2 {

namespace {

constexpr std::size_t npos = std::string_view::npos;

// Start tags with these names are always kept.
constexpr std::string_view kKnownTags[] = {
    "fictionbook", "description", "title-info", "src-title-info", "document-info", "publish-info",
    "custom-info", "genre", "author", "first-name", "middle-name", "last-name", "nickname", "home-page",
    "email", "id", "book-title", "annotation", "keywords", "date", "coverpage", "image", "lang",
    "src-lang", "translator", "sequence", "program-used", "src-url", "src-ocr", "version", "history",
    "book-name", "publisher", "city", "year", "isbn", "body", "title", "epigraph", "section", "p",
    "poem", "stanza", "v", "subtitle", "cite", "text-author", "empty-line", "table", "tr", "td", "th",
    "strong", "emphasis", "style", "a", "strikethrough", "sub", "sup", "code", "binary", "output",
    "part", "output-document-class", "stylesheet", "b", "i", "u", "s", "em", "br", "hr", "span", "div",
    "font", "small", "big", "img", "ul", "ol", "li", "h1", "h2", "h3", "h4", "h5", "h6", "blockquote",
    "pre", "tt", "center", "html", "head",
};

// The comparison is exact and the table is lower case, so the name must be lowered first, as
// tag_name_at does.
bool is_known_tag(std::string_view name)
{
    for (std::string_view k : kKnownTags)
        if (k == name)
            return true;
    return false;
}

bool is_tag_name_char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
        || c == '_' || c == ':';
}

// The first ">" or "<" after the name is a ">" right after a "/".
bool closes_itself(std::string_view rest)
{
    // For "<x/>" the rest is "/>", so k is 1 and the byte before it is the slash. The k > 0 test
    // keeps rest[k - 1] in range when the rest starts with ">".
    std::size_t k = rest.find_first_of("<>");
    return k != npos && k > 0 && rest[k] == '>' && rest[k - 1] == '/';
}

} // namespace

// Takes the text just after a "<". "/l:Image >" gives closing, the name "image" and the rest " >":
// the prefix up to the last colon is cut and ASCII letters are lowered. " 5" gives nothing,
// because no name character follows directly.
std::optional<TagName> tag_name_at(std::string_view after_lt)
{
    TagName t;
    std::size_t i = 0;
    if (!after_lt.empty() && after_lt[0] == '/') {
        t.closing = true;
        i = 1;
    }
    std::size_t j = i;
    while (j < after_lt.size() && is_tag_name_char(after_lt[j]))
        ++j;
    // A name that runs to the end of the text is refused too, which keeps after_lt[j] below in
    // range.
    if (j == i || j >= after_lt.size())
        return std::nullopt;
    char first = after_lt[i];
    if (!((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z') || first == '_'))
        return std::nullopt;
    char next = after_lt[j];
    if (next != '>' && next != '/' && white_space_at(after_lt, j) == 0)
        return std::nullopt;
    std::string_view run = after_lt.substr(i, j - i);
    std::size_t colon = run.rfind(':');
    std::string_view local = colon == npos ? run : run.substr(colon + 1);
    t.name.assign(local);
    for (char& c : t.name)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    t.rest = after_lt.substr(j);
    return t;
}

// Appends to out without clearing it, which the CDATA step of repair_markup relies on. Good bytes
// are copied in runs: run marks the first byte not yet copied, and each bad sequence flushes what
// stands before it.
bool strip_invalid_xml_chars(std::string_view text, std::string& out)
{
    bool removed = false;
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto b = static_cast<unsigned char>(text[i]);
        std::size_t bad = 0;
        if (b < 0x20 && b != '\t' && b != '\n' && b != '\r')
            bad = 1;
        else if (b == 0xEF && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xBF
            && (static_cast<unsigned char>(text[i + 2]) == 0xBE || static_cast<unsigned char>(text[i + 2]) == 0xBF))
            bad = 3;
        if (bad) {
            out.append(text.substr(run, i - run));
            removed = true;
            // Stops on the last bad byte, since the loop's own ++i steps past it.
            i += bad - 1;
            run = i + 1;
        }
    }
    out.append(text.substr(run));
    return removed;
}

namespace {

// Bytes the pass must look at: markup starts, forbidden controls, and the
// first byte of U+FFFE and U+FFFF.
constexpr std::array<bool, 256> kSpecial = [] {
    std::array<bool, 256> t {};
    for (int c = 0; c < 0x20; ++c)
        t[c] = c != '\t' && c != '\n' && c != '\r';
    t['<'] = t['&'] = true;
    t[0xEF] = true;
    return t;
}();

// A substring search that remembers its last answer, so that many unclosed
// comments do not each search the rest of the text again.
struct Search {
    std::string_view needle;
    std::size_t from = npos;
    std::size_t found = npos;

    std::size_t find(std::string_view in, std::size_t pos)
    {
        // The old answer holds for any pos from the earlier start up to the match, or for every
        // later pos if nothing was found. After a search from 10 that found 50, pos 30 returns 50
        // and pos 51 searches again. This requires the same text on every call.
        if (from != npos && pos >= from && (found == npos || pos <= found))
            return found;
        from = pos;
        found = in.find(needle, pos);
        return found;
    }
};

} // namespace

RepairedMarkup repair_markup(std::string_view text)
{
    // Gathered before the main loop because an unknown start tag is kept if its end tag stands
    // anywhere in the text. Passing at + 1 leaves the "/" in place, so the name is read as that of
    // an end tag.
    std::unordered_set<std::string> closed;
    for (std::size_t at = text.find("</"); at != npos; at = text.find("</", at + 2))
        if (auto t = tag_name_at(text.substr(at + 1)))
            closed.insert(std::move(t->name));

    std::size_t p = 0;
    // Byte-order marks, even repeated ones, and the declaration are skipped without counting as a
    // change. A declaration with no "?>" stays and goes through the loop below.
    while (text.substr(p).starts_with("\xEF\xBB\xBF"))
        p += 3;
    if (text.substr(p).starts_with("<?xml")) {
        std::size_t close = text.find("?>", p + 5);
        if (close != npos)
            p = close + 2;
    }

    RepairedMarkup r;
    r.text.reserve(text.size());
    std::string& out = r.text;
    Search comment_end { "-->" };
    Search cdata_end { "]]>" };
    const std::size_t n = text.size();
    while (p < n) {
        std::size_t run = p;
        while (run < n && !kSpecial[static_cast<unsigned char>(text[run])])
            ++run;
        out.append(text.substr(p, run - p));
        p = run;
        if (p >= n)
            break;
        const auto b = static_cast<unsigned char>(text[p]);
        // 0xEF also begins ordinary characters, such as U+FF01 (EF BC 81), so the next two bytes
        // decide. The mask 0xFE matches both BE and BF.
        if (b == 0xEF) {
            if (p + 2 < n && static_cast<unsigned char>(text[p + 1]) == 0xBF
                && (static_cast<unsigned char>(text[p + 2]) & 0xFE) == 0xBE) {
                r.changed = true; // U+FFFE or U+FFFF
                p += 3;
            } else {
                out += text[p++];
            }
            continue;
        }
        if (b != '<' && b != '&') {
            r.changed = true; // a forbidden control character
            ++p;
            continue;
        }
        std::string_view rest = text.substr(p);

        if (b == '&') {
            xml::EntityRepair e = xml::xml_decode_entity(rest);
            // An entity that comes back exactly as written does not count as a repair.
            if (e.text != rest.substr(0, e.consumed))
                r.changed = true;
            out += e.text;
            p += e.consumed;
            continue;
        }
        if (rest.starts_with("<!DOCTYPE") || rest.starts_with("<!doctype")) {
            // An internal subset in brackets may contain ">" itself, so the doctype ends at the
            // first ">" outside them: in "<!DOCTYPE a [<!ENTITY b 'c'>]>" that is the last
            // character. Without such a ">" the rest of the text is dropped.
            long depth = 0;
            std::size_t end = npos;
            for (std::size_t i = 0; i < rest.size(); ++i) {
                char c = rest[i];
                if (c == '[')
                    ++depth;
                else if (c == ']')
                    --depth;
                else if (c == '>' && depth <= 0) {
                    end = i;
                    break;
                }
            }
            r.changed = true;
            p = end == npos ? n : p + end + 1;
            continue;
        }
        if (rest.starts_with("<!--")) {
            // A closed comment vanishes without setting changed. For an unclosed one only the
            // opening is escaped, and what follows is handled as ordinary text.
            std::size_t close = comment_end.find(text, p + 4);
            if (close != npos) {
                p = close + 3;
            } else {
                out += "&lt;!--";
                r.changed = true;
                p += 4;
            }
            continue;
        }
        if (rest.starts_with("<![CDATA[")) {
            std::size_t close = cdata_end.find(text, p + 9);
            if (close != npos) {
                out += "<![CDATA[";
                // The slice includes the closing "]]>", so content and end mark are copied
                // together. Inside CDATA only forbidden characters are removed; "<" and "&" stay
                // as they are.
                r.changed |= strip_invalid_xml_chars(text.substr(p + 9, close + 3 - (p + 9)), out);
                p = close + 3;
            } else {
                out += "&lt;![CDATA[";
                r.changed = true;
                p += 9;
            }
            continue;
        }
        if (rest.size() > 1 && (rest[1] == '!' || rest[1] == '?')) {
            out += '<';
            p += 1;
            continue;
        }
        auto tag = tag_name_at(rest.substr(1));
        // End tags are kept whatever their name. "<foo>" stays if "</foo>" occurs somewhere, and
        // "<foo/>" stays by itself; otherwise it becomes "&lt;foo>", whose bare ">" is legal in
        // XML text.
        bool keep = tag
            && (tag->closing || is_known_tag(tag->name) || closed.contains(tag->name) || closes_itself(tag->rest));
        if (keep) {
            out += '<';
        } else {
            out += "&lt;";
            r.changed = true;
        }
        p += 1;
    }
    return r;
}

} // namespace fb2
