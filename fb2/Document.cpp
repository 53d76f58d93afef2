/*
 * Builds the element tree in one pass over the pull reader's tokens, with a stack of open elements
 * in place of recursion. The lowest stack entry is a nameless holder for top-level nodes; an
 * element above it moves into the children of the entry below when it is popped. run passes tokens
 * to push, close and append_text, steps over syntax errors and ends in finish, which closes what
 * is still open and hands out the first top-level element. In metadata mode the order of the
 * document matters: note_cover has to see the cover image before keep_text can recognise its
 * binary.
 */
#include "fb2/Document.h"

#include "xml/PullReader.h"

#include <algorithm>
#include <optional>
#include <unordered_set>

namespace fb2 {

namespace {

// After this many syntax errors the rest of the document is not read.
constexpr std::uint64_t kMaxSyntaxErrors = 1000;
// Attribute names of one tag are compared in a hash set past this many.
constexpr std::size_t kLinearAttributeScan = 16;

// Builder::close does its own matching of end tags, so mismatched and stray ones should reach it
// as tokens and not as errors.
xml::PullChecks builder_checks()
{
    xml::PullChecks c;
    c.end_names_match = false;
    c.unmatched_end_is_error = false;
    c.trim_end_names = true;
    c.lone_ampersand_is_error = true;
    c.double_dash_in_comment_is_error = false;
    return c;
}

Fb2Element build_element(const xml::PullToken& t)
{
    Fb2Element e;
    e.name.assign(xml::local_name(t.name));
    xml::AttributeReader attrs(t.content, xml::AttributeReader::Syntax::html);
    std::vector<std::string_view> seen;
    std::unordered_set<std::string_view> seen_set;
    for (;;) {
        auto a = attrs.next();
        if (!a.ok() || !a->has_value())
            break;
        const xml::RawAttribute& raw = **a;
        bool repeated;
        // Repeats are judged by the full name, so two names that differ only in prefix both stay
        // and attribute() finds the first. The 16th distinct name copies the list into the set;
        // from the 17th on only the set is used.
        if (seen.size() < kLinearAttributeScan) {
            repeated = std::find(seen.begin(), seen.end(), raw.name) != seen.end();
            if (!repeated) {
                seen.push_back(raw.name);
                if (seen.size() == kLinearAttributeScan)
                    seen_set.insert(seen.begin(), seen.end());
            }
        } else {
            repeated = !seen_set.insert(raw.name).second;
        }
        if (repeated)
            continue;
        std::string_view local = xml::local_name(raw.name);
        if (local.empty())
            continue;
        // A value that cannot be normalized is kept as it was written.
        std::optional<std::string> value = xml::normalize_attribute_value(raw.value);
        e.attributes.push_back(Fb2Attribute { std::string(local), value ? std::move(*value) : std::string(raw.value) });
    }
    return e;
}

class Builder {
public:
    Builder(const Fb2Limits& limits, bool metadata_only)
        : m_limits(limits)
        , m_metadata(metadata_only)
    {
        // The cap of 1024 keeps a large depth limit from reserving memory up front; the extra slot
        // is for the holder added next.
        m_stack.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(limits.max_depth, 1024)) + 1);
        m_stack.emplace_back();
    }

    platform::Result<Fb2Document, Fb2Error> run(std::string_view text, std::vector<Fb2Warning>& warnings)
    {
        xml::PullReader reader(text, builder_checks());
        for (;;) {
            auto t = reader.next();
            if (!t) {
                ++m_errors;
                if (!m_first_error)
                    m_first_error = t.error().message;
                if (m_errors > kMaxSyntaxErrors)
                    break;
                // Reading resumes one byte past the error. It stops for good at the end of the
                // text, or when that byte has the form 10xxxxxx, since the reader would then start
                // inside a UTF-8 character.
                std::size_t resume = t.error().position + 1;
                if (resume >= text.size() || (static_cast<unsigned char>(text[resume]) & 0xC0) == 0x80)
                    break;
                reader.restart(resume);
                continue;
            }
            const xml::PullToken& tok = *t;
            if (tok.kind == xml::PullKind::eof)
                break;
            switch (tok.kind) {
            case xml::PullKind::start:
                if (++m_elements > m_limits.max_elements)
                    return platform::err(Fb2Error { Fb2ErrorKind::too_many_nodes, {} });
                // The holder counts in the size, so the size equals the depth of the element about
                // to open. With max_depth 1 the root passes at size 1 and its child fails at size
                // 2.
                if (m_stack.size() > m_limits.max_depth)
                    return platform::err(Fb2Error { Fb2ErrorKind::too_deep, {} });
                push(build_element(tok));
                break;
            case xml::PullKind::empty: {
                if (++m_elements > m_limits.max_elements)
                    return platform::err(Fb2Error { Fb2ErrorKind::too_many_nodes, {} });
                Fb2Element e = build_element(tok);
                // An empty element never goes on the stack, so it needs no pop and leaves the body
                // and coverpage counts alone.
                note_cover(e);
                m_stack.back().children.push_back(Fb2Node { std::move(e) });
                break;
            }
            case xml::PullKind::end:
                close(xml::local_name(tok.name));
                break;
            case xml::PullKind::text:
            case xml::PullKind::cdata:
                if (keep_text()) {
                    m_scratch.clear();
                    xml::append_normalized_newlines(m_scratch, tok.content);
                    append_text(m_scratch);
                }
                break;
            case xml::PullKind::reference:
                if (auto ch = xml::resolve_reference(tok.name); ch && keep_text())
                    append_text(*ch);
                break;
            default:
                break;
            }
        }
        return finish(warnings);
    }

private:
    void push(Fb2Element e)
    {
        note_cover(e);
        if (e.name == "body")
            ++m_open_bodies;
        if (e.name == "coverpage")
            ++m_open_coverpages;
        m_stack.push_back(std::move(e));
    }

    // Needs at least one element above the holder. The counts go down here and up in push, so both
    // must test the same names.
    void pop_into_parent()
    {
        Fb2Element e = std::move(m_stack.back());
        m_stack.pop_back();
        if (e.name == "body")
            --m_open_bodies;
        if (e.name == "coverpage")
            --m_open_coverpages;
        m_stack.back().children.push_back(Fb2Node { std::move(e) });
    }

    // Closes the nearest open element of that name and everything inside it. With a, b and c open
    // at 1, 2 and 3, an end tag for a gives k = 1 and pops three elements, which sets
    // m_implicit_close. Without a match k reaches the holder at 0 and the tag is ignored.
    void close(std::string_view name)
    {
        std::size_t k = m_stack.size();
        while (--k > 0)
            if (m_stack[k].name == name)
                break;
        if (k == 0)
            return;
        std::size_t closing = m_stack.size() - k;
        while (m_stack.size() > k)
            pop_into_parent();
        if (closing > 1)
            m_implicit_close = true;
    }

    // Takes "cover.jpg" from href "#cover.jpg". With several images inside coverpages the last
    // usable one wins.
    void note_cover(const Fb2Element& e)
    {
        if (!m_metadata || m_open_coverpages == 0 || e.name != "image")
            return;
        const std::string* href = e.attribute("href");
        if (href && !href->empty() && (*href)[0] == '#')
            m_cover_id = href->substr(1);
    }

    // In metadata mode a binary's text is kept only if its id equals the cover id known by then;
    // while no cover is known, binaries are dropped.
    bool keep_text() const
    {
        if (!m_metadata)
            return true;
        if (m_open_bodies > 0)
            return false;
        const Fb2Element& inner = m_stack.back();
        if (m_stack.size() > 1 && inner.name == "binary") {
            const std::string* id = inner.attribute("id");
            return id && m_cover_id && *id == *m_cover_id;
        }
        return true;
    }

    void append_text(std::string_view text)
    {
        if (text.empty())
            return;
        // Joins neighbouring pieces, so "a&amp;b", which arrives as text, reference and text,
        // becomes the single string "a&b".
        auto& children = m_stack.back().children;
        if (!children.empty())
            if (auto* s = std::get_if<std::string>(&children.back().value)) {
                s->append(text);
                return;
            }
        children.push_back(Fb2Node { std::string(text) });
    }

    platform::Result<Fb2Document, Fb2Error> finish(std::vector<Fb2Warning>& warnings)
    {
        if (m_stack.size() > 1) {
            while (m_stack.size() > 1)
                pop_into_parent();
            warnings.push_back(Fb2Warning { Fb2WarningKind::elements_closed, {}, {}, 0 });
        } else if (m_implicit_close) {
            warnings.push_back(Fb2Warning { Fb2WarningKind::elements_closed, {}, {}, 0 });
        }
        Fb2Element& doc = m_stack.front();
        // Errors with nothing built mean malformed, carrying the first message; otherwise they
        // only add a warning with their count. Content without an element, or an empty text, ends
        // as not_fb2 below.
        if (m_errors > 0) {
            if (doc.children.empty())
                return platform::err(Fb2Error { Fb2ErrorKind::malformed, m_first_error.value_or("") });
            warnings.push_back(Fb2Warning { Fb2WarningKind::xml_errors, {}, {}, m_errors });
        }
        for (Fb2Node& n : doc.children)
            if (Fb2Element* e = n.element())
                return Fb2Document { std::move(*e) };
        return platform::err(Fb2Error { Fb2ErrorKind::not_fb2, {} });
    }

    // Held by reference, so the limits must outlive the Builder.
    const Fb2Limits& m_limits;
    bool m_metadata;
    std::vector<Fb2Element> m_stack;
    std::uint64_t m_elements = 0;
    std::uint64_t m_errors = 0;
    std::optional<std::string> m_first_error;
    bool m_implicit_close = false;
    std::optional<std::string> m_cover_id;
    std::size_t m_open_bodies = 0;
    std::size_t m_open_coverpages = 0;
    std::string m_scratch;
};

} // namespace

const std::string* Fb2Element::attribute(std::string_view attr_name) const
{
    for (const Fb2Attribute& a : attributes)
        if (a.name == attr_name)
            return &a.value;
    return nullptr;
}

const Fb2Element* Fb2Element::child(std::string_view child_name) const
{
    for (const Fb2Node& n : children)
        if (const Fb2Element* e = n.element(); e && e->name == child_name)
            return e;
    return nullptr;
}

// Defined here because Fb2Node is still incomplete where the class is declared. It recurses
// through the children, and the order of attributes counts.
bool Fb2Element::operator==(const Fb2Element& o) const
{
    return name == o.name && attributes == o.attributes && children == o.children;
}

platform::Result<Fb2Document, Fb2Error> build_document_tree(std::string_view text, const Fb2Limits& limits,
    bool metadata_only, std::vector<Fb2Warning>& warnings)
{
    Builder b(limits, metadata_only);
    return b.run(text, warnings);
}

} // namespace fb2
