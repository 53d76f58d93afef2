/*
 * Turns untrusted markup into an element tree in two passes. closing_names first collects the
 * names that have an end tag, and Repair uses them to rewrite the text, deciding which '<' stay
 * markup. A pull reader then tokenises the repaired text and Builder hangs the tokens on a stack
 * of open elements, counting them against the limits. Reader errors cause a restart a little
 * further on, while a limit reported by Builder ends the parse.
 */
#include "reader/DocumentParser.h"

#include "reader/DocumentText.h"
#include "reader/ElementNames.h"
#include "reader/Text.h"
#include "xml/Entity.h"
#include "xml/PullReader.h"
#include "xml/Utf8.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_set>

namespace reader {
namespace {

    using platform::err;
    constexpr std::size_t npos = std::string_view::npos;
    constexpr std::size_t kMaxReferenceName = 39;
    constexpr std::size_t kMaxErrors = 1000;
    // Floor for the recovery budget: a short text still gets 8 * 1048576 = 8388608 bytes of
    // rereading.
    constexpr std::uint64_t kMinRecoveryText = 1048576;
    // Flat charges added to the string lengths in the byte accounting. An attribute id="a" costs 2
    // + 1 + 56 = 59.
    constexpr std::uint64_t kAttributeCost = 56;
    constexpr std::uint64_t kElementCost = 96;
    constexpr std::uint64_t kTextCost = 32;

    bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
    bool is_digit(char c) { return c >= '0' && c <= '9'; }
    bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
    bool is_head_name_char(char c) { return is_ascii_letter(c) || is_digit(c) || c == '-' || c == '.' || c == ':' || c == '_'; }

    bool is_tag_space(char32_t c)
    {
        return c == '\t' || c == '\n' || c == 0x0B || c == 0x0C || c == '\r' || c == ' ' || u_isUWhiteSpace(UChar32(c));
    }

    // Stays at the maximum instead of wrapping round to a small sum that would pass a limit check.
    std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

    struct TagHead {
        bool closing = false;
        std::string local; // after the last ':', ASCII lower-cased
    };

    // The tag head after a '<': an optional '/', a name of ASCII letters,
    // digits, '-', '.', ':' and '_' that starts with a letter or '_', then
    // white space, '>' or '/'.
    std::optional<TagHead> scan_tag_head(std::string_view s)
    {
        TagHead head;
        std::size_t i = 0;
        if (i < s.size() && s[i] == '/') {
            head.closing = true;
            if (++i >= s.size())
                return std::nullopt;
        }
        std::size_t start = i;
        while (i < s.size() && is_head_name_char(s[i]))
            ++i;
        // A name that runs to the end of the text is no tag head, as the character that must end
        // it is absent.
        if (i == start || !(is_ascii_letter(s[start]) || s[start] == '_') || i >= s.size())
            return std::nullopt;
        // The terminator is decoded as a full character because white space beyond ASCII also ends
        // a name. The text "/svg:Rect>" gives closing = true and local = "rect".
        char32_t cp;
        if (xml::utf8_decode(s, i, cp) == 0 || !(cp == '>' || cp == '/' || is_tag_space(cp)))
            return std::nullopt;
        std::string_view name = s.substr(start, i - start);
        head.local = ascii_lower(local_name(name));
        return head;
    }

    // Copies text without the characters XML forbids (invalid bytes included).
    void copy_clean(std::string_view s, std::string& out)
    {
        std::size_t i = 0;
        while (i < s.size()) {
            // Runs of plain ASCII are copied in one go; control characters and multi-byte
            // characters take the decoding path below.
            auto c = static_cast<unsigned char>(s[i]);
            if (c >= 0x20 && c < 0x80) {
                std::size_t j = i + 1;
                while (j < s.size() && static_cast<unsigned char>(s[j]) >= 0x20 && static_cast<unsigned char>(s[j]) < 0x80)
                    ++j;
                out.append(s.substr(i, j - i));
                i = j;
                continue;
            }
            char32_t cp;
            std::size_t n = xml::utf8_decode(s, i, cp);
            if (n == 0) {
                // Only one byte is skipped, so a valid character right after a broken byte is
                // kept.
                ++i;
                continue;
            }
            if (xml::is_xml_char(cp))
                out.append(s.substr(i, n));
            i += n;
        }
    }

    // Only a lower-case 'x' marks hexadecimal, so "X41" fails on its first character. For "x41"
    // the value goes 4, then 4 * 16 + 1 = 65.
    bool valid_numeric_reference(std::string_view body) // body after '#'
    {
        bool hex = !body.empty() && body[0] == 'x';
        std::string_view digits = hex ? body.substr(1) : body;
        if (digits.empty())
            return false;
        std::uint64_t v = 0;
        for (char c : digits) {
            if (hex ? !is_hex(c) : !is_digit(c))
                return false;
            int d = is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10;
            v = v * (hex ? 16 : 10) + std::uint64_t(d);
            // Checked after each digit, so v cannot overflow however many digits follow.
            if (v > 0xFFFFFFFFu)
                return false;
        }
        return xml::is_xml_char(char32_t(v));
    }

    bool predefined(std::string_view n) { return n == "lt" || n == "gt" || n == "amp" || n == "quot" || n == "apos"; }

    // Rewrites the text in one forward pass. It keeps a view of the text and a reference to the
    // name set, so both must outlive it, and run() moves the output away, so it serves for one
    // call.
    class Repair {
    public:
        Repair(std::string_view text, const std::unordered_set<std::string>& closing)
            : m_t(text)
            , m_closing(closing)
        {
            m_out.reserve(text.size());
        }

        std::string run()
        {
            std::size_t i = 0;
            while (i < m_t.size()) {
                std::size_t next = m_t.find_first_of("<&", i);
                if (next == npos) {
                    copy_clean(m_t.substr(i), m_out);
                    break;
                }
                copy_clean(m_t.substr(i, next - i), m_out);
                // Each handler writes its own output and returns where to resume, which is past
                // the character it was given, so the loop always advances.
                i = m_t[next] == '&' ? ampersand(next) : angle(next);
            }
            return std::move(m_out);
        }

    private:
        // Where no complete reference is recognised, only the '&' is escaped and reading resumes
        // right after it, so "&x y" becomes "&amp;x y" and nothing is lost.
        std::size_t ampersand(std::size_t i)
        {
            std::size_t j = i + 1;
            // The scan may take one character more than the maximum, which is how the test below
            // tells 40 characters (refused) from 39 (accepted).
            while (j < m_t.size() && j - (i + 1) <= kMaxReferenceName && (is_ascii_letter(m_t[j]) || is_digit(m_t[j]) || m_t[j] == '#'))
                ++j;
            std::size_t len = j - (i + 1);
            if (len > kMaxReferenceName || j >= m_t.size() || m_t[j] != ';') {
                m_out += "&amp;";
                return i + 1;
            }
            std::string_view name = m_t.substr(i + 1, len);
            if (!name.empty() && name[0] == '#') {
                // An invalid numeric reference is dropped whole: "&#0;" leaves no output.
                if (valid_numeric_reference(name.substr(1)))
                    m_out.append(m_t.substr(i, len + 2));
                return j + 1;
            }
            if (predefined(name)) {
                m_out.append(m_t.substr(i, len + 2));
                return j + 1;
            }
            // XML itself defines only the five names above, so other known names are replaced by
            // their character.
            if (auto cp = name.empty() ? std::nullopt : xml::named_entity(name)) {
                xml::append_utf8(m_out, *cp);
                return j + 1;
            }
            m_out += "&amp;";
            return i + 1;
        }

        bool starts_nocase(std::size_t i, std::string_view what) const
        {
            return m_t.size() - i >= what.size() && equals_ascii_nocase(m_t.substr(i, what.size()), what);
        }

        // Returns the position after the '>' that ends the declaration. A '>' inside quotes or an
        // internal subset in brackets does not count, and "depth <= 0" tolerates a stray ']'.
        // Without an end, the rest of the text is dropped.
        std::size_t skip_doctype(std::size_t i) const
        {
            char quote = 0;
            long depth = 0;
            for (std::size_t j = i; j < m_t.size(); ++j) {
                char c = m_t[j];
                if (quote) {
                    if (c == quote)
                        quote = 0;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '[') {
                    ++depth;
                } else if (c == ']') {
                    --depth;
                } else if (c == '>' && depth <= 0) {
                    return j + 1;
                }
            }
            return m_t.size();
        }

        std::size_t angle(std::size_t i)
        {
            std::size_t rem = m_t.size() - i;
            if (rem >= 9 && starts_nocase(i, "<!doctype"))
                return skip_doctype(i);
            if (rem == 1) {
                m_out += "&lt;";
                return i + 1;
            }
            if (rem > 3) {
                if (m_t.substr(i, 4) == "<!--") {
                    std::size_t end = m_t.find("-->", i + 4);
                    if (end != npos)
                        return end + 3;
                    // An unclosed comment has only its opener escaped, so the text after it
                    // survives instead of being swallowed.
                    m_out += "&lt;!--";
                    return i + 4;
                }
                if (rem >= 9 && m_t.substr(i, 9) == "<![CDATA[") {
                    std::size_t end = m_t.find("]]>", i + 9);
                    if (end == npos) {
                        m_out += "&lt;![CDATA[";
                        return i + 9;
                    }
                    m_out += "<![CDATA[";
                    // The content is cleaned of forbidden characters but not escaped, since '<'
                    // and '&' are plain text inside CDATA.
                    copy_clean(m_t.substr(i + 9, end - (i + 9)), m_out);
                    m_out += "]]>";
                    return end + 3;
                }
            }
            // Other declarations and instructions go to the pull reader as they are;
            // sanitize_document ignores those tokens.
            if (m_t[i + 1] == '!' || m_t[i + 1] == '?') {
                m_out += '<';
                return i + 1;
            }
            auto head = scan_tag_head(m_t.substr(i + 1));
            bool keep = false;
            if (head) {
                // A '<' stays markup for an end tag, a known markup name, or a name closed
                // somewhere in the text. Otherwise the tag must close itself: with an unknown name
                // q, "<q/>" is kept but a "<q>" that has no "</q>" becomes "&lt;q>".
                keep = head->closing || is_markup_name(head->local) || m_closing.contains(head->local);
                if (!keep) {
                    std::size_t p = m_t.find_first_of("<>", i + 1);
                    keep = p != npos && m_t[p] == '>' && p > i + 1 && m_t[p - 1] == '/';
                }
            }
            m_out += keep ? "<" : "&lt;";
            return i + 1;
        }

        std::string_view m_t;
        const std::unordered_set<std::string>& m_closing;
        std::string m_out;
    };

    // Needs the whole text before Repair starts, because a start tag is judged by an end tag that
    // comes later. The view handed to scan_tag_head begins at the '/'.
    std::unordered_set<std::string> closing_names(std::string_view text)
    {
        std::unordered_set<std::string> names;
        std::size_t at = text.find("</");
        while (at != npos) {
            if (auto head = scan_tag_head(text.substr(at + 1)))
                names.insert(std::move(head->local));
            at = text.find("</", at + 2);
        }
        return names;
    }

    // Removes leading byte order marks, then an XML declaration together with the white space
    // before it. Without a closing "?>" the text is left in place, and without a declaration so is
    // the white space.
    std::string_view strip_start(std::string_view t)
    {
        while (t.starts_with("\xEF\xBB\xBF"))
            t.remove_prefix(3);
        std::size_t i = 0;
        while (i < t.size() && (t[i] == ' ' || t[i] == '\t' || t[i] == '\n' || t[i] == '\r'))
            ++i;
        if (t.substr(i).starts_with("<?xml")) {
            std::size_t end = t.find("?>", i);
            if (end != npos)
                t.remove_prefix(end + 2);
        }
        return t;
    }

    bool has_forbidden(std::string_view s)
    {
        std::size_t i = 0;
        while (i < s.size()) {
            char32_t cp;
            std::size_t n = xml::utf8_decode(s, i, cp);
            if (n == 0 || !xml::is_xml_char(cp))
                return true;
            i += n;
        }
        return false;
    }

    bool is_void(std::string_view local)
    {
        static const std::unordered_set<std::string_view> names { "br", "hr", "col", "img", "wbr", "area", "base",
            "link", "meta", "embed", "frame", "input", "param", "track", "keygen", "source", "isindex", "basefont" };
        return names.contains(ascii_lower(local));
    }

    // Builds the tree from start, end and text events. m_stack[0] is a nameless container and the
    // entries above it are the open elements, outermost first. Each is owned by the stack until it
    // closes and is moved into its parent, so an open element is not yet among its parent's
    // children.
    class Builder {
    public:
        Builder(const DocumentLimits& limits, bool html)
            : m_limits(limits)
            , m_html(html)
        {
            m_stack.emplace_back(); // nameless top-level container
        }

        ReaderResult<bool> start(std::string_view name, std::string_view attrs, bool empty)
        {
            if (++m_elements > m_limits.max_elements)
                return err(ReaderError::too_large);
            // The container takes slot 0, so the stack size equals the level of the new element: 1
            // for the document element.
            if (m_stack.size() > m_limits.max_depth)
                return err(ReaderError::too_large);
            DocElement el = ZB_TRY(build(name, attrs));
            if (!empty && m_html) {
                std::string_view local = local_name(name);
                if (equals_ascii_nocase(local, "body")) {
                    // Counts down from the innermost element to index 1, so the container is never
                    // matched. An open head and all inside it are closed before body is placed,
                    // making body its sibling.
                    for (std::size_t k = m_stack.size(); k-- > 1;)
                        if (equals_ascii_nocase(local_name(m_stack[k].name), "head")) {
                            close_down_to(k);
                            break;
                        }
                }
                // A void element gets no end tag in HTML; left open, it would take in everything
                // that follows.
                if (is_void(local))
                    empty = true;
            }
            if (empty)
                m_stack.back().children.push_back(DocNode { std::move(el) });
            else
                m_stack.push_back(std::move(el));
            return true;
        }

        // Searches from the innermost element outwards and closes the match with everything opened
        // inside it: in "<a><b></a>" the end of a closes b too. An end tag that matches no open
        // element is ignored.
        void end(std::string_view name)
        {
            for (std::size_t k = m_stack.size(); k-- > 1;) {
                bool same = m_html ? equals_ascii_nocase(m_stack[k].name, name) : m_stack[k].name == name;
                if (same) {
                    close_down_to(k);
                    return;
                }
            }
        }

        ReaderResult<bool> text(std::string&& t)
        {
            if (t.empty())
                return true;
            auto& children = m_stack.back().children;
            if (!children.empty()) {
                // Joins text that follows text, which keeps two text nodes from being adjacent.
                // Only a new node pays kTextCost: 5 bytes cost 37, and 3 more joined to them add
                // just 3.
                if (auto* last = std::get_if<std::string>(&children.back().value)) {
                    m_bytes = sat_add(m_bytes, t.size());
                    last->append(t);
                    return check_bytes();
                }
            }
            m_bytes = sat_add(m_bytes, sat_add(t.size(), kTextCost));
            children.push_back(DocNode { std::move(t) });
            return check_bytes();
        }

        ReaderResult<DocElement> finish()
        {
            // Closes whatever is still open. The first top-level element is the result; text
            // around it and later top-level elements are discarded.
            close_down_to(1);
            for (auto& n : m_stack[0].children)
                if (auto* e = std::get_if<DocElement>(&n.value))
                    return std::move(*e);
            return err(ReaderError::corrupt);
        }

    private:
        ReaderResult<bool> check_bytes() const
        {
            if (m_bytes > m_limits.max_bytes)
                return err(ReaderError::too_large);
            return true;
        }

        // Closes the elements at index k and above, innermost first. k must be at least 1, since
        // the container has no parent to move into.
        void close_down_to(std::size_t k)
        {
            while (m_stack.size() > k) {
                DocElement done = std::move(m_stack.back());
                m_stack.pop_back();
                m_stack.back().children.push_back(DocNode { std::move(done) });
            }
        }

        ReaderResult<DocElement> build(std::string_view name, std::string_view attrs)
        {
            DocElement el;
            el.name = std::string(name);
            m_bytes = sat_add(m_bytes, sat_add(name.size(), kElementCost));
            xml::AttributeReader reader(attrs, xml::AttributeReader::Syntax::html);
            std::uint64_t read = 0;
            while (true) {
                auto next = reader.next();
                // An error in the attribute text ends the list just as its end does; the
                // attributes read so far are kept.
                if (!next || !*next)
                    break;
                const xml::RawAttribute& a = **next;
                // Counted before filtering, so dropped attributes use up this limit too, whereas
                // m_attributes below counts only those kept.
                if (++read > m_limits.max_attributes_per_element)
                    return err(ReaderError::too_large);
                // Namespace declarations bypass the filter because prefixes on other names depend
                // on them.
                bool declaration = a.name == "xmlns" || a.name.starts_with("xmlns:");
                if (!declaration && m_limits.attribute_filter
                    && !m_limits.attribute_filter(ascii_lower(local_name(a.name))))
                    continue;
                // The first kept attribute of a name wins. One dropped for a bad value does not
                // block a later one of the same name.
                if (el.attribute(a.name))
                    continue;
                auto value = xml::normalize_attribute_value(a.value);
                if (!value || has_forbidden(*value))
                    continue;
                if (++m_attributes > m_limits.max_attributes_total)
                    return err(ReaderError::too_large);
                m_bytes = sat_add(m_bytes, sat_add(sat_add(a.name.size(), value->size()), kAttributeCost));
                el.attributes.push_back({ std::string(a.name), std::move(*value) });
            }
            // Checked once per element, after its name and all its attributes have been charged.
            ZB_TRY(check_bytes());
            return el;
        }

        // Held by reference, so the limits must outlive the builder.
        const DocumentLimits& m_limits;
        bool m_html;
        std::vector<DocElement> m_stack;
        std::uint64_t m_elements = 0;
        std::uint64_t m_attributes = 0;
        std::uint64_t m_bytes = 0;
    };

    // Gives an empty string for a reference that cannot be resolved or names a forbidden
    // character; Builder::text ignores empty text.
    std::string reference_text(std::string_view body)
    {
        auto ch = xml::resolve_reference(body);
        if (!ch)
            return {};
        char32_t cp;
        if (xml::utf8_decode(*ch, 0, cp) == 0 || !xml::is_xml_char(cp))
            return {};
        return std::move(*ch);
    }

} // namespace

DocumentLimits document_limits(const ReaderLimits& l)
{
    // Filled by position, so the order must follow the fields of DocumentLimits. The final {} is
    // the empty filter.
    return DocumentLimits { l.max_depth, l.max_elements, l.max_attributes_per_element, l.max_attributes_total,
        l.max_bytes, {} };
}

ReaderResult<DocElement> sanitize_document(std::string_view text, const DocumentLimits& limits, bool html_mode)
{
    auto closing = closing_names(text);
    std::string repaired = Repair(strip_start(text), closing).run();

    xml::PullChecks checks;
    // End tags that match nothing are let through here because Builder::end settles them.
    checks.end_names_match = false;
    checks.unmatched_end_is_error = false;
    checks.trim_end_names = true;
    checks.lone_ampersand_is_error = true;
    checks.double_dash_in_comment_is_error = false;
    xml::PullReader reader(repaired, checks);

    Builder builder(limits, html_mode);
    // Each error is charged the text from the start of the current run to the end. For a repaired
    // text of 2000000 bytes the budget is 16000000, enough for about eight errors near its
    // beginning.
    const std::uint64_t budget = 8 * std::max<std::uint64_t>(repaired.size(), kMinRecoveryText);
    std::uint64_t spent = 0;
    std::size_t errors = 0;
    std::size_t runStart = 0;
    bool done = false;
    while (!done) {
        auto tok = reader.next();
        if (!tok) {
            // Start afresh one character after the error; bound the total work.
            spent = sat_add(spent, repaired.size() - runStart);
            if (++errors > kMaxErrors || spent > budget)
                break;
            std::size_t at = std::min(tok.error().position, repaired.size());
            char32_t cp;
            // Steps over a whole character so that the restart does not land inside a multi-byte
            // one. An undecodable byte gives length 0, which max raises to 1 to ensure progress.
            std::size_t step = at < repaired.size() ? std::max<std::size_t>(1, xml::utf8_decode(repaired, at, cp)) : 1;
            runStart = std::min(at + step, repaired.size());
            reader.restart(runStart);
            continue;
        }
        const xml::PullToken& t = *tok;
        switch (t.kind) {
        case xml::PullKind::start:
        case xml::PullKind::empty:
            ZB_TRY(builder.start(t.name, t.content, t.kind == xml::PullKind::empty));
            break;
        case xml::PullKind::end:
            builder.end(t.name);
            break;
        case xml::PullKind::text:
        // CDATA is treated as ordinary text and merges with the text beside it.
        case xml::PullKind::cdata: {
            std::string s;
            xml::append_normalized_newlines(s, t.content);
            ZB_TRY(builder.text(std::move(s)));
            break;
        }
        case xml::PullKind::reference:
            ZB_TRY(builder.text(reference_text(t.name)));
            break;
        case xml::PullKind::comment:
        case xml::PullKind::instruction:
        case xml::PullKind::declaration:
            break;
        case xml::PullKind::eof:
            done = true;
            break;
        }
    }
    return builder.finish();
}

ReaderResult<DocElement> parse_book_xml(ByteView bytes, const ReaderLimits& limits)
{
    // Checked on the raw bytes, before any decoding work is done.
    if (bytes.size() > limits.max_document_bytes)
        return err(ReaderError::too_large);
    std::string text = decode_document_text(bytes);
    return sanitize_document(text, document_limits(limits), false);
}

} // namespace reader
