/*
 * Parses a whole document in one pass into a tree of XmlElement, stopping at the first error. The
 * main loop alternates between the text up to the next '<' and the markup that starts there. A
 * start tag pushes an unfinished element and its namespace declarations on two stacks; the
 * matching end tag pops both and hands the finished element to its parent, or makes it the root.
 * Comments and processing instructions are skipped, and other "<!" markup apart from CDATA is
 * refused. Names are kept as views of the input while parsing, but the finished tree owns its
 * strings.
 */
#include "xml/Parser.h"

#include "xml/Entity.h"
#include "xml/Utf8.h"

#include <unicode/uchar.h>

#include <cstring>
#include <optional>

namespace xml {

// Keys have the form start_tag builds: the bare name, "xml:lang" style for the xml prefix, or
// "{namespace}local" for other prefixes. The pointer refers into attrs and ends with it; null
// means the attribute is absent, unlike an empty value.
const std::string* XmlElement::attr(std::string_view key) const
{
    for (const auto& a : attrs)
        if (a.first == key)
            return &a.second;
    return nullptr;
}

std::string_view xml_error_text(XmlError e)
{
    switch (e) {
    case XmlError::Dtd:
        return "dtd";
    case XmlError::Malformed:
        return "malformed";
    case XmlError::TooDeep:
        return "too_deep";
    case XmlError::TooMany:
        return "too_many";
    case XmlError::Entity:
        return "entity";
    case XmlError::Character:
        return "character";
    case XmlError::Namespace:
        return "namespace";
    }
    return "malformed";
}

namespace {

    using platform::err;
    using Fail = std::optional<XmlError>;

    constexpr std::size_t npos = std::string_view::npos;

    // These four are XML's white space. A no-break space is content.
    bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

    // True for an empty string, which lets markup outside the root stand side by side.
    bool all_space(std::string_view s)
    {
        for (char c : s)
            if (!is_space(c))
                return false;
        return true;
    }

    // Literal text and CDATA content: line ends normalised, forbidden characters refused.
    Fail append_text(std::string_view s, std::string& out)
    {
        // Runs of plain ASCII are copied in one go; other bytes are handled singly. On failure out
        // keeps what was appended so far.
        std::size_t i = 0;
        while (i < s.size()) {
            unsigned char c = static_cast<unsigned char>(s[i]);
            if (c >= 0x20 && c < 0x80) {
                std::size_t j = i + 1;
                while (j < s.size()) {
                    unsigned char d = static_cast<unsigned char>(s[j]);
                    if (d < 0x20 || d >= 0x80)
                        break;
                    ++j;
                }
                out.append(s.substr(i, j - i));
                i = j;
            } else if (c == '\t' || c == '\n') {
                out.push_back(char(c));
                ++i;
            } else if (c == '\r') {
                // CR LF and a lone CR both become one newline, so "a\r\nb" gives "a\nb".
                out.push_back('\n');
                i += (i + 1 < s.size() && s[i + 1] == '\n') ? 2 : 1;
            } else if (c < 0x20) {
                return XmlError::Character;
            } else {
                char32_t cp;
                std::size_t len = utf8_decode(s, i, cp);
                // U+FFFE and U+FFFF can be encoded in UTF-8 but are not XML characters, hence the
                // test besides the decoder's own failure.
                if (len == 0 || cp == 0xFFFE || cp == 0xFFFF)
                    return XmlError::Character;
                out.append(s.substr(i, len));
                i += len;
            }
        }
        return std::nullopt;
    }

    // Takes the part between '&' and ';'. The decoded character goes straight to out and is not
    // scanned again, so "&amp;lt;" yields the text "&lt;".
    Fail append_reference(std::string_view name, std::string& out)
    {
        if (name.empty())
            return XmlError::Entity;
        if (name[0] == '#') {
            std::string_view digits = name.substr(1);
            int base = 10;
            if (!digits.empty() && digits[0] == 'x') {
                base = 16;
                digits.remove_prefix(1);
            }
            if (digits.empty())
                return XmlError::Entity;
            std::uint64_t v = 0;
            // After an overflow the value stops growing but the digits are still checked, so a bad
            // digit further on is reported as Entity, and a well-formed number that is too large
            // as Character.
            bool overflow = false;
            for (char c : digits) {
                int d = -1;
                if (c >= '0' && c <= '9')
                    d = c - '0';
                else if (base == 16 && c >= 'a' && c <= 'f')
                    d = c - 'a' + 10;
                else if (base == 16 && c >= 'A' && c <= 'F')
                    d = c - 'A' + 10;
                if (d < 0)
                    return XmlError::Entity;
                if (!overflow) {
                    v = v * base + d;
                    if (v > 0xFFFFFFFFu)
                        overflow = true;
                }
            }
            if (overflow || !is_xml_char(char32_t(v)))
                return XmlError::Character;
            append_utf8(out, char32_t(v));
            return std::nullopt;
        }
        // Names beyond XML's five, such as "eacute", are accepted here without a declaration.
        auto cp = named_entity(name);
        if (!cp)
            return XmlError::Entity;
        append_utf8(out, *cp);
        return std::nullopt;
    }

    // Text and attribute values: references decoded, literal text as append_text.
    Fail decode_strict(std::string_view s, std::string& out)
    {
        constexpr std::size_t kMaxName = 39;
        while (true) {
            std::size_t amp = s.find('&');
            if (amp == npos)
                return append_text(s, out);
            if (auto e = append_text(s.substr(0, amp), out))
                return e;
            // The window holds a name of 39 bytes plus its semicolon. The result counts from just
            // after the '&', so it is also the length of the name.
            std::size_t semi = s.substr(amp + 1, kMaxName + 1).find(';');
            if (semi == npos)
                return XmlError::Entity;
            if (auto e = append_reference(s.substr(amp + 1, semi), out))
                return e;
            // Drops the text, '&', name and ';'. For "a&lt;b" amp is 1 and semi is 2, so 5 bytes
            // go and "b" remains.
            s.remove_prefix(amp + 1 + semi + 1);
        }
    }

    bool is_alpha(char32_t c)
    {
        if (c < 0x80)
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        return u_hasBinaryProperty(UChar32(c), UCHAR_ALPHABETIC);
    }

    bool is_numeric(char32_t c)
    {
        if (c < 0x80)
            return c >= '0' && c <= '9';
        auto t = u_charType(UChar32(c));
        return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
    }

    // An empty name passes, so read_name rejects that case first. Digits, '-', '.' and U+00B7 may
    // not come first: "a-1" is valid and "-a" is not.
    bool valid_name(std::string_view name)
    {
        std::size_t i = 0;
        bool first = true;
        while (i < name.size()) {
            char32_t cp;
            std::size_t len = utf8_decode(name, i, cp);
            if (len == 0)
                return false;
            bool ok = is_alpha(cp) || cp == '_' || cp == ':';
            if (!first)
                ok = ok || is_numeric(cp) || cp == '-' || cp == '.' || cp == 0xB7;
            if (!ok)
                return false;
            first = false;
            i += len;
        }
        return true;
    }

    // Ends a name in read_name. A character that is neither a delimiter nor allowed in names, such
    // as '!', is taken into the name and then fails in valid_name.
    bool is_name_delimiter(char c)
    {
        switch (c) {
        case '\t':
        case '\n':
        case '\r':
        case ' ':
        case '"':
        case '&':
        case '\'':
        case '/':
        case '<':
        case '=':
        case '>':
            return true;
        default:
            return false;
        }
    }

    struct QName {
        std::string_view prefix;
        std::string_view local;
    };

    // "a:b" gives prefix a and local b; a name without a colon gets an empty prefix. ":b", "a:"
    // and "a:b:c" give nullopt. The parts are views of the argument.
    std::optional<QName> split_qname(std::string_view name)
    {
        std::size_t colon = name.find(':');
        if (colon == npos)
            return QName { {}, name };
        if (colon == 0 || colon + 1 == name.size() || name.find(':', colon + 1) != npos)
            return std::nullopt;
        return QName { name.substr(0, colon), name.substr(colon + 1) };
    }

    struct Binding {
        std::string prefix; // empty for the default namespace
        NamespaceName ns;   // null: bound to no namespace
    };

    // An element whose end tag has not been reached yet.
    struct Open {
        XmlElement el;
        // The name as written, prefix included, for comparison with the end tag.
        std::string_view qname;
        // Size of m_bindings before this element's own declarations; shrinking back to it ends
        // their scope.
        std::size_t bindings_height;
    };

    // Attributes wait in this form until the whole tag is read, because an xmlns declaration may
    // follow the attribute that uses its prefix.
    struct RawAttr {
        std::string_view name;
        std::string value;
    };

    const NamespaceName& xml_namespace()
    {
        static const NamespaceName ns = std::make_shared<const std::string>(kXmlNamespace);
        return ns;
    }

    // Gives an offset from the start of hay, not from the search position. The range check keeps
    // the length subtraction from wrapping.
    std::size_t find_str(std::string_view hay, std::size_t from, std::string_view needle)
    {
        if (from > hay.size())
            return npos;
        const void* p = memmem(hay.data() + from, hay.size() - from, needle.data(), needle.size());
        return p ? static_cast<const char*>(p) - hay.data() : npos;
    }

    // Good for one run, which moves the root out. The input and the limits are referenced, not
    // copied, so both must outlive the parser.
    class Parser {
    public:
        // The budget grows with the input: 1000 bytes of text give 8 * 1000 + 65536 = 73536.
        Parser(std::string_view text, const XmlLimits& limits)
            : m_s(text)
            , m_limits(limits)
            , m_budget(8 * static_cast<std::uint64_t>(text.size()) + 65536)
        {
        }

        platform::Result<XmlElement, XmlError> run()
        {
            std::size_t pos = 0;
            while (true) {
                std::size_t lt = m_s.find('<', pos);
                std::string_view chunk = m_s.substr(pos, lt == npos ? npos : lt - pos);
                // Outside the root just white space may appear, so even a character reference
                // there is malformed.
                if (m_open.empty()) {
                    if (!all_space(chunk))
                        return err(XmlError::Malformed);
                } else if (auto e = decode_strict(chunk, target())) {
                    return err(*e);
                }
                // The text after the last markup has been checked by now, so leaving here skips
                // nothing.
                if (lt == npos)
                    break;
                auto r = markup(lt);
                if (!r)
                    return err(r.error());
                pos = *r;
            }
            // Catches elements left open and input without an element, the empty text included.
            if (!m_open.empty() || !m_root)
                return err(XmlError::Malformed);
            return std::move(*m_root);
        }

    private:
        // Needs an open element. In "<a>x<b/>y</a>" x goes to the text of a and y to the tail of
        // b. Text is appended, so pieces separated by a comment or CDATA section join up.
        std::string& target()
        {
            XmlElement& el = m_open.back().el;
            return el.children.empty() ? el.text : el.children.back().tail;
        }

        bool starts(std::size_t at, std::string_view what) const { return m_s.substr(at, what.size()) == what; }

        // Handles the markup at m_s[lt] == '<'; gives the position after it.
        platform::Result<std::size_t, XmlError> markup(std::size_t lt)
        {
            // The longer openings must be tested before the plain "<!" below, which would
            // otherwise refuse comments and CDATA as a DTD.
            if (starts(lt, "<!--")) {
                // The search starts after the opening, so the dashes of "<!-->" cannot also close
                // it.
                std::size_t end = find_str(m_s, lt + 4, "-->");
                if (end == npos)
                    return err(XmlError::Malformed);
                return end + 3;
            }
            if (starts(lt, "<![CDATA[")) {
                std::size_t end = find_str(m_s, lt + 9, "]]>");
                if (end == npos || m_open.empty())
                    return err(XmlError::Malformed);
                // CDATA takes no references: "&amp;" stays five characters. Line ends and
                // forbidden characters are treated as in normal text.
                if (auto e = append_text(m_s.substr(lt + 9, end - (lt + 9)), target()))
                    return err(*e);
                return end + 3;
            }
            if (starts(lt, "<!"))
                return err(XmlError::Dtd);
            if (starts(lt, "<?")) {
                std::size_t end = find_str(m_s, lt + 2, "?>");
                if (end == npos)
                    return err(XmlError::Malformed);
                return end + 2;
            }
            if (starts(lt, "</"))
                return end_tag(lt);
            return start_tag(lt);
        }

        // Moves p to the delimiter after the name. Input that ends inside a name is malformed,
        // since a tag still needs its '>'. The length limit comes before the check of the
        // characters.
        platform::Result<std::string_view, XmlError> read_name(std::size_t& p)
        {
            std::size_t start = p;
            while (p < m_s.size() && !is_name_delimiter(m_s[p]))
                ++p;
            if (p >= m_s.size() || p == start)
                return err(XmlError::Malformed);
            std::string_view name = m_s.substr(start, p - start);
            if (name.size() > m_limits.max_name_bytes)
                return err(XmlError::TooMany);
            if (!valid_name(name))
                return err(XmlError::Malformed);
            return name;
        }

        std::size_t skip_space(std::size_t p) const
        {
            while (p < m_s.size() && is_space(m_s[p]))
                ++p;
            return p;
        }

        // Works in two stages: it first reads the tag's attributes, then applies the namespace
        // declarations and only after that resolves prefixes. Returns the position after the tag.
        platform::Result<std::size_t, XmlError> start_tag(std::size_t lt)
        {
            // With nothing open and a root already finished, this would be a second root.
            if (m_open.empty() && m_root)
                return err(XmlError::Malformed);
            // The new element is not on the stack yet, so a limit of 1 allows the root but no
            // child, not even a self-closed one.
            if (m_open.size() >= m_limits.max_depth)
                return err(XmlError::TooDeep);
            if (++m_count > m_limits.max_elements)
                return err(XmlError::TooMany);
            std::size_t p = lt + 1;
            std::string_view qname = ZB_TRY(read_name(p));

            std::vector<RawAttr> raw;
            bool empty = false;
            while (true) {
                // Space is required before an attribute but not before the end of the tag: "<a/>"
                // passes, while two attributes run together are malformed.
                std::size_t q = skip_space(p);
                bool spaced = q != p;
                p = q;
                if (p >= m_s.size())
                    return err(XmlError::Malformed);
                if (starts(p, "/>")) {
                    empty = true;
                    p += 2;
                    break;
                }
                if (m_s[p] == '>') {
                    ++p;
                    break;
                }
                if (!spaced)
                    return err(XmlError::Malformed);
                if (raw.size() >= m_limits.max_attributes)
                    return err(XmlError::TooMany);
                std::string_view name = ZB_TRY(read_name(p));
                p = skip_space(p);
                if (p >= m_s.size() || m_s[p] != '=')
                    return err(XmlError::Malformed);
                p = skip_space(p + 1);
                if (p >= m_s.size() || (m_s[p] != '"' && m_s[p] != '\''))
                    return err(XmlError::Malformed);
                // The value ends at the same kind of quote that opened it, so it may hold the
                // other kind and also '>'.
                std::size_t close = m_s.find(m_s[p], p + 1);
                if (close == npos)
                    return err(XmlError::Malformed);
                std::string_view rawValue = m_s.substr(p + 1, close - p - 1);
                // Tested before decoding, so a literal '<' is refused while "&lt;" is allowed.
                if (rawValue.find('<') != npos)
                    return err(XmlError::Malformed);
                std::string value;
                if (auto e = decode_strict(rawValue, value))
                    return err(*e);
                // Line ends were normalised during decoding, so a CR LF in the value ends up as a
                // single space.
                for (char& c : value)
                    if (c == '\t' || c == '\n')
                        c = ' ';
                // Compares names as written; max_attributes bounds the cost of this scan.
                for (const auto& a : raw)
                    if (a.name == name)
                        return err(XmlError::Malformed);
                raw.push_back({ name, std::move(value) });
                p = close + 1;
            }

            // Taken before the declarations are pushed, so restoring it removes exactly those of
            // this element.
            std::size_t height = m_bindings.size();
            for (const auto& a : raw) {
                if (a.name == "xmlns") {
                    // An empty value binds the default namespace to null, which hides an outer
                    // default for this element and its descendants.
                    m_bindings.push_back({ std::string(), a.value.empty() ? nullptr : share(a.value) });
                } else if (a.name.starts_with("xmlns:")) {
                    std::string_view prefix = a.name.substr(6);
                    // A prefix, unlike the default, cannot be unbound with an empty value, and
                    // xmlns itself cannot be declared.
                    if (prefix.empty() || prefix.find(':') != npos || prefix == "xmlns" || a.value.empty())
                        return err(XmlError::Namespace);
                    // The xml prefix may be declared with its own namespace name only. No binding
                    // is pushed, because resolve answers for it directly.
                    if (prefix == "xml") {
                        if (a.value != kXmlNamespace)
                            return err(XmlError::Namespace);
                        continue;
                    }
                    m_bindings.push_back({ std::string(prefix), share(a.value) });
                }
            }

            XmlElement el;
            auto q = split_qname(qname);
            if (!q)
                return err(XmlError::Malformed);
            el.name = std::string(q->local);
            // An element without a prefix takes the default namespace, if there is one.
            el.ns = ZB_TRY(resolve(q->prefix));

            for (auto& a : raw) {
                if (a.name == "xmlns" || a.name.starts_with("xmlns:"))
                    continue;
                auto aq = split_qname(a.name);
                if (!aq)
                    return err(XmlError::Malformed);
                std::string key;
                // Attributes without a prefix belong to no namespace, so the default is not
                // applied to them.
                if (aq->prefix.empty() || aq->prefix == "xml") {
                    key = std::string(a.name);
                } else {
                    // The pointer is not null here: resolve gives an error instead for a prefix
                    // that is not empty.
                    NamespaceName ns = ZB_TRY(resolve(aq->prefix));
                    // Each prefixed attribute copies the whole namespace name into its key, so a
                    // long name used often could make the tree far larger than the input. Testing
                    // before subtracting keeps the unsigned budget from wrapping.
                    if (ns->size() > m_budget)
                        return err(XmlError::TooMany);
                    m_budget -= ns->size();
                    key.reserve(ns->size() + aq->local.size() + 2);
                    key.append("{").append(*ns).append("}").append(aq->local);
                }
                // Finds duplicates the first check cannot see: with p and q bound to the same
                // namespace, p:x and q:x produce the same key.
                for (const auto& k : el.attrs)
                    if (k.first == key)
                        return err(XmlError::Malformed);
                el.attrs.emplace_back(std::move(key), std::move(a.value));
            }

            if (empty) {
                // A self-closed element has no content, so its declarations end here; otherwise
                // they stay in force until its end tag.
                m_bindings.resize(height);
                close(std::move(el));
            } else {
                m_open.push_back({ std::move(el), qname, height });
            }
            return p;
        }

        NamespaceName share(const std::string& value)
        {
            // Reuse the name of an equal binding so repeated declarations share it.
            for (auto it = m_bindings.rbegin(); it != m_bindings.rend(); ++it)
                if (it->ns && *it->ns == value)
                    return it->ns;
            return std::make_shared<const std::string>(value);
        }

        // The namespace of a prefix; the empty prefix may resolve to none.
        platform::Result<NamespaceName, XmlError> resolve(std::string_view prefix)
        {
            if (prefix == "xml")
                return xml_namespace();
            // Searched from the newest binding back, so an inner declaration hides an outer one
            // with the same prefix.
            for (auto it = m_bindings.rbegin(); it != m_bindings.rend(); ++it) {
                if (it->prefix == prefix) {
                    if (!it->ns && !prefix.empty())
                        return err(XmlError::Namespace);
                    return it->ns;
                }
            }
            if (!prefix.empty())
                return err(XmlError::Namespace);
            return NamespaceName();
        }

        platform::Result<std::size_t, XmlError> end_tag(std::size_t lt)
        {
            std::size_t gt = m_s.find('>', lt + 2);
            if (gt == npos)
                return err(XmlError::Malformed);
            std::string_view name = m_s.substr(lt + 2, gt - lt - 2);
            // Space may follow the name but not precede it: "</a >" matches and "</ a>" does not.
            while (!name.empty() && is_space(name.back()))
                name.remove_suffix(1);
            if (m_open.empty() || name != m_open.back().qname)
                return err(XmlError::Malformed);
            // The element must leave the stack before close runs, since close takes the new top as
            // its parent.
            Open top = std::move(m_open.back());
            m_open.pop_back();
            m_bindings.resize(top.bindings_height);
            close(std::move(top.el));
            return gt + 1;
        }

        // Called once the children and their tails are complete. White space between children,
        // such as indentation, is dropped; an element without children keeps it, so "<a> </a>" has
        // the text " ". Text with other characters keeps its surrounding space.
        void close(XmlElement&& el)
        {
            if (!el.children.empty()) {
                if (all_space(el.text))
                    el.text.clear();
                for (auto& c : el.children)
                    if (all_space(c.tail))
                        c.tail.clear();
            }
            if (m_open.empty())
                m_root = std::move(el);
            else
                m_open.back().el.children.push_back(std::move(el));
        }

        std::string_view m_s;
        const XmlLimits& m_limits;
        // Bytes of namespace names that may still be copied into attribute keys, for the whole
        // document.
        std::uint64_t m_budget;
        // Start tags seen in the whole document, not the current depth.
        std::size_t m_count = 0;
        // Innermost element last; empty before and after the root.
        std::vector<Open> m_open;
        // Declarations in scope, newest last, with those of outer elements below.
        std::vector<Binding> m_bindings;
        // Set when the outermost element closes.
        std::optional<XmlElement> m_root;
    };

} // namespace

// A leading UTF-8 byte order mark is removed first, because its bytes would otherwise count as
// text before the root and make the document malformed.
platform::Result<XmlElement, XmlError> xml_parse_document(std::string_view text, const XmlLimits& limits)
{
    if (text.starts_with("\xEF\xBB\xBF"))
        text.remove_prefix(3);
    return Parser(text, limits).run();
}

} // namespace xml
