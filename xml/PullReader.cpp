/*
 * Cuts XML text held in memory into tokens that are views into that text, so the input must
 * outlive them. PullReader::next() looks at the byte at m_pos: "<" leads to the markup readers,
 * "&" to the reference reader, and anything else is text up to the nearer of the two. A reader
 * moves m_pos once its token is complete, and a failure is stored and repeated until restart().
 * m_open holds the names of open elements for the end tag checks, while the search members
 * remember their last hits. Tokens are raw: callers pass tag content to AttributeReader and values
 * to normalize_attribute_value().
 */
#include "xml/PullReader.h"

#include <algorithm>
#include <cstring>

namespace xml {

namespace {

constexpr std::size_t npos = std::string_view::npos;

bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Every byte from 0x80 up passes, so non-ASCII names work without decoding them. The unsigned cast
// matters because plain char may be signed, and such bytes would then compare as negative. ":"
// counts as a name character, which keeps a prefix in the name until local_name() cuts it off.
bool is_name_start(char c)
{
    auto u = static_cast<unsigned char>(c);
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u == '_' || u == ':' || u >= 0x80;
}

bool is_name_char(char c)
{
    auto u = static_cast<unsigned char>(c);
    return is_name_start(c) || (u >= '0' && u <= '9') || u == '-' || u == '.';
}

// Gives i back unchanged when no name character stands there; callers use that to detect an empty
// name.
std::size_t name_end(std::string_view in, std::size_t i)
{
    while (i < in.size() && is_name_char(in[i]))
        ++i;
    return i;
}

// Does no checking of its own: resolve_reference() has already excluded surrogates and numbers
// above 0x10FFFF.
void put_utf8(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        // For U+20AC the three bytes are 0xE0 | 0x2 = E2, 0x80 | 0x02 = 82 and 0x80 | 0x2C = AC.
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Only s is folded, and only its ASCII letters, so prefix must be given in lower case.
bool starts_with_nocase(std::string_view s, std::string_view prefix)
{
    if (s.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char a = s[i];
        if (a >= 'A' && a <= 'Z')
            a = static_cast<char>(a - 'A' + 'a');
        if (a != prefix[i])
            return false;
    }
    return true;
}

} // namespace

// The cache says that no hit lies between from and found, so found answers any pos in that range.
// With a hit at 100, find(10) scans and stores 10 and 100, find(50) returns 100 at once, and
// find(101) or find(5) scans again. A stored npos answers all later positions too. The cache does
// not record which text it belongs to, so in must be the same on each call.
std::size_t PullReader::ByteSearch::find(std::string_view in, std::size_t pos)
{
    if (from != npos && pos >= from && (found == npos || pos <= found))
        return found;
    from = pos;
    // Without the size test, in.size() - pos would wrap around for a pos beyond the end.
    const void* hit = pos < in.size() ? std::memchr(in.data() + pos, byte, in.size() - pos) : nullptr;
    found = hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - in.data()) : npos;
    return found;
}

std::size_t PullReader::TextSearch::find(std::string_view in, std::size_t pos)
{
    if (from != npos && pos >= from && (found == npos || pos <= found))
        return found;
    from = pos;
    found = pos <= in.size() ? in.find(needle, pos) : npos;
    return found;
}

PullReader::PullReader(std::string_view input, PullChecks checks)
    : m_in(input)
    , m_checks(checks)
{
}

// The search caches may stay because they depend only on m_in, which does not change, and find()
// scans again when asked about an earlier position. Clearing m_open means that an end tag for an
// element opened before offset now counts as unmatched.
void PullReader::restart(std::size_t offset)
{
    m_pos = std::min(offset, m_in.size());
    m_error.reset();
    m_open.clear();
}

// Leaves m_pos alone, so position() still gives the start of the token that failed.
platform::Result<PullToken, PullError> PullReader::fail(std::string message, std::size_t at)
{
    m_error = PullError { std::move(message), at };
    return platform::err(*m_error);
}

platform::Result<PullToken, PullError> PullReader::next()
{
    if (m_error)
        return platform::err(*m_error);
    // Reaching the end does not change the state, so further calls give eof again. An unclosed
    // element is reported only under end_names_match, and the innermost one is named.
    if (m_pos >= m_in.size()) {
        if (m_checks.end_names_match && !m_open.empty())
            return fail("element <" + std::string(m_open.back()) + "> is not closed", m_in.size());
        return PullToken { PullKind::eof, {}, {}, m_in.size(), m_in.size() };
    }
    char c = m_in[m_pos];
    if (c == '<')
        return read_markup();
    if (c == '&')
        return read_reference();

    // npos is the largest size_t, so min() picks a real hit over a missing one, and npos remains
    // only when neither byte follows. In "ab&amp;c<" the hits are 8 and 2, which gives the text
    // "ab"; after the reference, the remembered 8 ends the text "c". The token is never empty,
    // since the byte at m_pos is neither of the two.
    std::size_t stop = std::min(m_lt.find(m_in, m_pos), m_amp.find(m_in, m_pos));
    if (stop == npos)
        stop = m_in.size();
    PullToken t { PullKind::text, {}, m_in.substr(m_pos, stop - m_pos), m_pos, stop };
    m_pos = stop;
    return t;
}

// Checks only the shape of the reference; whether the body means anything is left to
// resolve_reference(). For "&amp;" at 0 the scan stops at 4, the body is "amp" and m_pos becomes
// 5.
platform::Result<PullToken, PullError> PullReader::read_reference()
{
    std::size_t start = m_pos;
    std::size_t i = start + 1;
    while (i < m_in.size() && (is_name_char(m_in[i]) || m_in[i] == '#'))
        ++i;
    if (i > start + 1 && i < m_in.size() && m_in[i] == ';') {
        m_pos = i + 1;
        return PullToken { PullKind::reference, m_in.substr(start + 1, i - start - 1), {}, start, m_pos };
    }
    if (m_checks.lone_ampersand_is_error)
        return fail("\"&\" that starts no reference", start);
    // Only the "&" itself is consumed, so one run of characters can reach a lenient caller as
    // several text tokens.
    m_pos = start + 1;
    return PullToken { PullKind::text, {}, m_in.substr(start, 1), start, m_pos };
}

platform::Result<PullToken, PullError> PullReader::read_markup()
{
    std::size_t start = m_pos;
    std::string_view rest = m_in.substr(start);

    if (rest.starts_with("<?")) {
        std::size_t t = name_end(m_in, start + 2);
        std::size_t close = m_pi_end.find(m_in, start + 2);
        if (close == npos)
            return fail("unclosed processing instruction", start);
        if (t == start + 2 || t > close)
            return fail("processing instruction without a target", start);
        // The target must end at white space or directly at "?>". Something like "<?x?y?>" stops
        // the name at the inner "?" and is refused.
        if (t < close && !is_space(m_in[t]))
            return fail("invalid character in a processing instruction target", start);
        std::string_view target = m_in.substr(start + 2, t - start - 2);
        std::size_t body = t;
        while (body < close && is_space(m_in[body]))
            ++body;
        m_pos = close + 2;
        // The comparison is case-sensitive, so a target such as "XML" is an ordinary instruction.
        PullKind kind = target == "xml" ? PullKind::declaration : PullKind::instruction;
        return PullToken { kind, target, m_in.substr(body, close - body), start, m_pos };
    }
    if (rest.starts_with("<!--")) {
        // Searching from start + 4 keeps the dashes of the opener from serving as part of the end,
        // so "<!-->" does not close itself.
        std::size_t close = m_comment_end.find(m_in, start + 4);
        if (close == npos)
            return fail("unclosed comment", start);
        std::string_view body = m_in.substr(start + 4, close - start - 4);
        // The ends_with test covers "--->": the first "-->" in it begins at the second dash, which
        // leaves a single "-" at the end of the body that the search for "--" cannot see.
        if (m_checks.double_dash_in_comment_is_error
            && (body.find("--") != npos || body.ends_with('-')))
            return fail("\"--\" inside a comment", start);
        m_pos = close + 3;
        return PullToken { PullKind::comment, {}, body, start, m_pos };
    }
    if (rest.starts_with("<![CDATA[")) {
        std::size_t close = m_cdata_end.find(m_in, start + 9);
        if (close == npos)
            return fail("unclosed CDATA section", start);
        m_pos = close + 3;
        return PullToken { PullKind::cdata, {}, m_in.substr(start + 9, close - start - 9), start, m_pos };
    }
    if (rest.starts_with("<!")) {
        // Both outcomes are errors and differ only in the message. Comments and CDATA sections
        // must be tested earlier, because they begin with "<!" as well.
        if (starts_with_nocase(rest.substr(2), "doctype"))
            return fail("document type declarations are not allowed", start);
        return fail("unknown markup declaration", start);
    }
    if (rest.starts_with("</"))
        return read_end_tag();
    return read_start_tag();
}

// Finds the ">" that ends a start tag, skipping those inside quoted values; from is the first byte
// after the name. In "<a t="x>y">" the first ">" is at 7 but a quote opens at 5 after "=", so the
// search resumes after the closing quote at 9 and returns 10. Gives npos when the tag or a quoted
// value has no end.
std::size_t PullReader::tag_end(std::size_t from)
{
    std::size_t i = from;
    for (;;) {
        std::size_t gt = m_gt.find(m_in, i);
        if (gt == npos)
            return npos;
        std::size_t q = std::min(m_quot.find(m_in, i), m_apos.find(m_in, i));
        if (q == npos || gt < q)
            return gt;
        // A quote delimits a value only right after "=" (white space allowed
        // between); elsewhere, as in an unquoted "it's", it is an ordinary byte.
        std::size_t back = q;
        while (back > from && is_space(m_in[back - 1]))
            --back;
        if (back == from || m_in[back - 1] != '=') {
            i = q + 1;
            continue;
        }
        // Taken by reference so that the search for the closing quote updates the member's cache,
        // not a copy.
        ByteSearch& closing = m_in[q] == '"' ? m_quot : m_apos;
        std::size_t close = closing.find(m_in, q + 1);
        if (close == npos)
            return npos;
        i = close + 1;
    }
}

platform::Result<PullToken, PullError> PullReader::read_start_tag()
{
    std::size_t start = m_pos;
    if (start + 1 >= m_in.size() || !is_name_start(m_in[start + 1]))
        return fail("\"<\" that starts no tag", start);
    std::size_t n = name_end(m_in, start + 1);
    if (n >= m_in.size())
        return fail("unclosed start tag", start);
    char after = m_in[n];
    if (!is_space(after) && after != '>' && after != '/')
        return fail("invalid character in a tag name", start);
    std::size_t gt = tag_end(n);
    if (gt == npos)
        return fail("unclosed start tag", start);
    // The slash belongs to the tag and is kept out of the attribute text: "<a x="1"/>" yields the
    // content " x="1"", with its leading space.
    bool empty = gt > n && m_in[gt - 1] == '/';
    std::string_view name = m_in.substr(start + 1, n - start - 1);
    std::size_t attr_end = empty ? gt - 1 : gt;
    m_pos = gt + 1;
    // An empty tag has no end tag to wait for, so it is never pushed. With both checks off the
    // stack is unused, and read_end_tag() skips it under the same condition.
    if (!empty && (m_checks.end_names_match || m_checks.unmatched_end_is_error))
        m_open.push_back(name);
    return PullToken { empty ? PullKind::empty : PullKind::start, name,
        m_in.substr(n, attr_end - n), start, m_pos };
}

platform::Result<PullToken, PullError> PullReader::read_end_tag()
{
    std::size_t start = m_pos;
    // End tags hold no attributes, so the first ">" ends the tag and quotes need no attention.
    std::size_t gt = m_gt.find(m_in, start + 2);
    if (gt == npos)
        return fail("unclosed end tag", start);
    std::size_t n = start + 2;
    if (n >= gt || !is_name_start(m_in[n]))
        return fail("malformed end tag", start);
    n = name_end(m_in, n);
    for (std::size_t i = n; i < gt; ++i)
        if (!is_space(m_in[i]))
            return fail("malformed end tag", start);
    // Untrimmed, "</a >" yields the name "a ", which the comparison below treats as different from
    // "a".
    std::string_view name = m_in.substr(start + 2, (m_checks.trim_end_names ? n : gt) - start - 2);

    if (m_checks.end_names_match || m_checks.unmatched_end_is_error) {
        if (m_open.empty()) {
            if (m_checks.unmatched_end_is_error)
                return fail("end tag </" + std::string(name) + "> closes no element", start);
        } else if (m_checks.end_names_match && m_open.back() != name) {
            return fail("end tag </" + std::string(name) + "> does not match <"
                    + std::string(m_open.back()) + ">",
                start);
        } else {
            // With end_names_match off this pops whatever is innermost, so m_open then serves only
            // as a depth count for unmatched_end_is_error.
            m_open.pop_back();
        }
    }
    m_pos = gt + 1;
    return PullToken { PullKind::end, name, {}, start, m_pos };
}

std::string_view local_name(std::string_view name)
{
    std::size_t colon = name.rfind(':');
    return colon == npos ? name : name.substr(colon + 1);
}

std::optional<std::string> resolve_reference(std::string_view body)
{
    if (body == "lt")
        return std::string("<");
    if (body == "gt")
        return std::string(">");
    if (body == "amp")
        return std::string("&");
    if (body == "quot")
        return std::string("\"");
    if (body == "apos")
        return std::string("'");
    if (body.size() < 2 || body[0] != '#')
        return std::nullopt;

    // Only a small "x" selects hexadecimal. "#X26" is taken as decimal and fails at the "X".
    bool hex = body[1] == 'x';
    std::string_view digits = body.substr(hex ? 2 : 1);
    if (digits.empty())
        return std::nullopt;
    std::uint32_t cp = 0;
    for (char c : digits) {
        std::uint32_t d;
        if (c >= '0' && c <= '9')
            d = static_cast<std::uint32_t>(c - '0');
        else if (hex && c >= 'a' && c <= 'f')
            d = static_cast<std::uint32_t>(c - 'a' + 10);
        else if (hex && c >= 'A' && c <= 'F')
            d = static_cast<std::uint32_t>(c - 'A' + 10);
        else
            return std::nullopt;
        cp = cp * (hex ? 16 : 10) + d;
        // Testing after each digit keeps cp at or below 0x10FFFF before the next multiplication,
        // so 32 bits cannot overflow however long the number is. "#x26" goes 2, then 2 * 16 + 6 =
        // 38, which is "&".
        if (cp > 0x10FFFF)
            return std::nullopt;
    }
    if (cp == 0 || (cp >= 0xD800 && cp <= 0xDFFF))
        return std::nullopt;
    std::string out;
    put_utf8(out, cp);
    return out;
}

// Each call stands alone, so text must not be cut between a CR and its LF: the two pieces would
// give two line feeds. "a\r\nb\rc" in one call becomes "a\nb\nc".
void append_normalized_newlines(std::string& out, std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t cr = text.find('\r', i);
        if (cr == npos) {
            out.append(text.substr(i));
            return;
        }
        out.append(text.substr(i, cr - i));
        out += '\n';
        i = cr + 1;
        if (i < text.size() && text[i] == '\n')
            ++i;
    }
}

AttributeReader::AttributeReader(std::string_view text, Syntax syntax)
    : m_text(text)
    , m_syntax(syntax)
{
}

// An empty optional marks the end of the text. A strict error leaves m_pos where it was, so
// calling again gives the same error. Values are returned raw, with references unresolved.
platform::Result<std::optional<RawAttribute>, PullError> AttributeReader::next()
{
    using R = platform::Result<std::optional<RawAttribute>, PullError>;
    const std::string_view t = m_text;
    auto skip_space = [&](std::size_t i) {
        while (i < t.size() && is_space(t[i]))
            ++i;
        return i;
    };

    if (m_syntax == Syntax::strict) {
        std::size_t i = skip_space(m_pos);
        if (i >= t.size()) {
            m_pos = i;
            return R(std::optional<RawAttribute> {});
        }
        // Nothing precedes the first attribute, so position 0 is exempt. In "x="1"y="2"" the first
        // call ends at 5, no space is skipped there, and the second call fails.
        if (m_pos > 0 && i == m_pos)
            return platform::err(PullError { "attributes must be separated by white space", i });
        if (!is_name_start(t[i]))
            return platform::err(PullError { "invalid attribute name", i });
        std::size_t begin = i;
        std::size_t n = name_end(t, i);
        std::size_t eq = skip_space(n);
        if (eq >= t.size() || t[eq] != '=')
            return platform::err(PullError { "attribute without a value", begin });
        std::size_t q = skip_space(eq + 1);
        if (q >= t.size() || (t[q] != '"' && t[q] != '\''))
            return platform::err(PullError { "attribute value without quotes", begin });
        std::size_t close = t.find(t[q], q + 1);
        if (close == npos)
            return platform::err(PullError { "unclosed attribute value", begin });
        std::string_view value = t.substr(q + 1, close - q - 1);
        if (value.find('<') != npos)
            return platform::err(PullError { "\"<\" in an attribute value", begin });
        m_pos = close + 1;
        return R(std::optional<RawAttribute> { RawAttribute { t.substr(begin, n - begin), value, begin } });
    }

    // html: take what reads as name[=value] and step over the rest.
    std::size_t i = m_pos;
    for (;;) {
        i = skip_space(i);
        if (i >= t.size()) {
            m_pos = i;
            return R(std::optional<RawAttribute> {});
        }
        char c = t[i];
        // A stray quote takes its whole quoted run with it, so that words inside are not mistaken
        // for attribute names.
        if (c == '"' || c == '\'') {
            std::size_t close = t.find(c, i + 1);
            i = close == npos ? t.size() : close + 1;
            continue;
        }
        if (c == '/' || c == '=') {
            ++i;
            continue;
        }
        std::size_t begin = i;
        // The tests above ensure that the first byte is none of the stop characters, so the name
        // has at least one byte and the loop moves forward.
        while (i < t.size() && !is_space(t[i]) && t[i] != '=' && t[i] != '/' && t[i] != '"'
            && t[i] != '\'')
            ++i;
        std::string_view name = t.substr(begin, i - begin);
        std::size_t eq = skip_space(i);
        if (eq >= t.size() || t[eq] != '=') {
            m_pos = i;
            return R(std::optional<RawAttribute> { RawAttribute { name, {}, begin } });
        }
        std::size_t v = skip_space(eq + 1);
        if (v >= t.size()) {
            m_pos = v;
            return R(std::optional<RawAttribute> { RawAttribute { name, {}, begin } });
        }
        if (t[v] == '"' || t[v] == '\'') {
            std::size_t close = t.find(t[v], v + 1);
            if (close == npos) {
                // An unterminated value makes no sense: drop it and the rest.
                m_pos = t.size();
                return R(std::optional<RawAttribute> {});
            }
            m_pos = close + 1;
            return R(std::optional<RawAttribute> { RawAttribute { name, t.substr(v + 1, close - v - 1), begin } });
        }
        // An unquoted value ends only at white space, so "href=a/b" keeps its slash and gives
        // "a/b".
        std::size_t e = v;
        while (e < t.size() && !is_space(t[e]))
            ++e;
        m_pos = e;
        return R(std::optional<RawAttribute> { RawAttribute { name, t.substr(v, e - v), begin } });
    }
}

// Only white space written literally turns into a space; characters produced by references are
// appended as they are. An empty value gives an empty string, not none.
std::optional<std::string> normalize_attribute_value(std::string_view raw)
{
    std::string out;
    out.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        char c = raw[i];
        if (c == '\r') {
            out += ' ';
            if (i + 1 < raw.size() && raw[i + 1] == '\n')
                ++i;
        } else if (c == '\n' || c == '\t') {
            out += ' ';
        } else if (c == '&') {
            std::size_t semi = raw.find(';', i + 1);
            if (semi == npos)
                return std::nullopt;
            auto ch = resolve_reference(raw.substr(i + 1, semi - i - 1));
            if (!ch)
                return std::nullopt;
            out += *ch;
            // Stops on the ";" because the loop's own increment steps past it.
            i = semi;
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace xml
