/*
 * Runs the pull reader, the attribute reader and the reference, newline and name helpers on small
 * literal inputs and compares the results with expected values. Several reader tests flatten
 * tokens into strings, so a single vector comparison covers kind, name, content and order, while
 * others look at byte ranges and error positions. A reader is driven by calling next() until it
 * gives an eof token or an error, and restart() moves it to another offset and clears a held
 * error. Checks are fixed at construction: the default set rejects malformed input that lenient()
 * lets through.
 */
#include "xml/PullReader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace xml {
namespace {

const char* kind_name(PullKind k)
{
    switch (k) {
    case PullKind::start: return "start";
    case PullKind::empty: return "empty";
    case PullKind::end: return "end";
    case PullKind::text: return "text";
    case PullKind::cdata: return "cdata";
    case PullKind::reference: return "ref";
    case PullKind::comment: return "comment";
    case PullKind::instruction: return "pi";
    case PullKind::declaration: return "decl";
    case PullKind::eof: return "eof";
    }
    // Reached only for a value outside the listed kinds. With no default label, a compiler that
    // warns about switches can point out a newly added kind.
    return "?";
}

// Tokens as "kind:name:content" until eof, or "error@pos" at the first error.
std::vector<std::string> tokens(std::string_view in, PullChecks checks = {})
{
    std::vector<std::string> out;
    PullReader r(in, checks);
    // The cap turns a reader that stops advancing into a test failure instead of a hang.
    for (int guard = 0; guard < 1000; ++guard) {
        auto t = r.next();
        if (!t) {
            out.push_back("error@" + std::to_string(t.error().position));
            return out;
        }
        if (t->kind == PullKind::eof)
            return out;
        out.push_back(std::string(kind_name(t->kind)) + ":" + std::string(t->name) + ":"
            + std::string(t->content));
    }
    // ADD_FAILURE is used because the ASSERT macros return void and cannot appear in a function
    // that returns a vector.
    ADD_FAILURE() << "reader does not advance";
    return out;
}

PullChecks lenient()
{
    // The values are positional, so reordering the fields of PullChecks would silently change what
    // is relaxed. The single true is trim_end_names, which is why ChecksSwitchedOff can clear it
    // and see the trailing space come back.
    return PullChecks { false, false, true, false, false };
}

using V = std::vector<std::string>;

TEST(PullReader, TokenSequences)
{
    struct Case {
        const char* in;
        V want;
    };
    // Content is the raw slice: a start tag keeps the space before its first attribute, references
    // stay separate tokens between texts, and carriage returns are not normalised. An empty tag
    // yields one token with no matching end, and empty input yields eof alone.
    const Case cases[] = {
        { "<a x=\"1\">hi &amp; bye<b/></a>",
            { "start:a: x=\"1\"", "text::hi ", "ref:amp:", "text:: bye", "empty:b:", "end:a:" } },
        { "<?xml version=\"1.0\"?><?pi data?><r><!-- c --><![CDATA[<x>&amp;]]></r>",
            { "decl:xml:version=\"1.0\"", "pi:pi:data", "start:r:", "comment:: c ",
                "cdata::<x>&amp;", "end:r:" } },
        // ">" inside a quoted value does not end the tag.
        { "<a t=\"x>y\" u = 'p>q'></a>", { "start:a: t=\"x>y\" u = 'p>q'", "end:a:" } },
        // A quote that does not follow "=" is an ordinary byte.
        { "<p class=it's>t</p>", { "start:p: class=it's", "text::t", "end:p:" } },
        { "<l:a l:href=\"#n\"/>", { "empty:l:a: l:href=\"#n\"" } },
        { "\r\n<a>\r</a>", { "text::\r\n", "start:a:", "text::\r", "end:a:" } },
        { "", {} },
    };
    for (const auto& c : cases)
        EXPECT_EQ(tokens(c.in), c.want) << c.in;
}

TEST(PullReader, ByteRanges)
{
    std::string_view in = "ab<c d='1'>&lt;</c>";
    PullReader r(in);
    std::vector<std::pair<std::size_t, std::size_t>> ranges;
    for (;;) {
        auto t = r.next();
        ASSERT_TRUE(t.ok());
        ranges.emplace_back(t->begin, t->end);
        if (t->kind == PullKind::eof)
            break;
    }
    // Ranges are half-open and leave no gaps: "ab" is 0 to 2, the nine bytes of the start tag run
    // to 11, "&lt;" to 15 and the end tag to 19. The eof token is an empty range at the input
    // length.
    std::vector<std::pair<std::size_t, std::size_t>> want { { 0, 2 }, { 2, 11 }, { 11, 15 }, { 15, 19 },
        { 19, 19 } };
    EXPECT_EQ(ranges, want);
}

TEST(PullReader, ErrorsAndTheirPositions)
{
    struct Case {
        const char* in;
        std::size_t pos;
        // Matched as a substring, so the rest of the message can be reworded without touching the
        // table.
        const char* message_part;
    };
    // The position is where the offending construct begins, not where the reader noticed the
    // problem: an unclosed comment after "<a>" reports 3. An element left open has no such
    // construct at fault, so "<a><b></b>" reports 10, the input length.
    const Case cases[] = {
        { "<!DOCTYPE x [<!ENTITY e \"boom\">]><x>&e;</x>", 0, "document type" },
        { "<x/><!doctype x>", 4, "document type" },
        { "<a></b>", 3, "does not match" },
        { "</a>", 0, "closes no element" },
        { "<a>x & y</a>", 5, "starts no reference" },
        { "<a>&;</a>", 3, "starts no reference" },
        { "<a><!-- a -- b --></a>", 3, "--" },
        { "<a><!-- x", 3, "unclosed comment" },
        { "<a><![CDATA[x", 3, "unclosed CDATA" },
        { "<a><?pi x", 3, "unclosed processing" },
        { "<a><b x='1'", 3, "unclosed start tag" },
        { "<a></a", 3, "unclosed end tag" },
        { "<a>< b</a>", 3, "starts no tag" },
        { "<a\"b>", 0, "tag name" },
        { "<a></a x>", 3, "malformed end tag" },
        { "<a><!ELEMENT a ANY></a>", 3, "unknown markup" },
        { "<a><b></b>", 10, "not closed" },
    };
    for (const auto& c : cases) {
        PullReader r(c.in);
        // The placeholder token is overwritten by the first pass of the loop, before the condition
        // looks at it.
        platform::Result<PullToken, PullError> t = PullToken {};
        do
            t = r.next();
        while (t.ok() && t->kind != PullKind::eof);
        ASSERT_FALSE(t.ok()) << c.in;
        EXPECT_EQ(t.error().position, c.pos) << c.in;
        EXPECT_NE(t.error().message.find(c.message_part), std::string::npos) << c.in << ": " << t.error().message;
        // The error sticks until the reader is restarted.
        EXPECT_FALSE(r.next().ok());
    }
}

TEST(PullReader, ChecksSwitchedOff)
{
    // Without matching, end tags are reported as they come, even when they close nothing or the
    // wrong element.
    EXPECT_EQ(tokens("<a></b></a></c>", lenient()), (V { "start:a:", "end:b:", "end:a:", "end:c:" }));
    // A lone ampersand becomes a text token of its own rather than joining its neighbours, so
    // callers may see several text tokens in a row.
    EXPECT_EQ(tokens("x & y", lenient()), (V { "text::x ", "text::&", "text:: y" }));
    EXPECT_EQ(tokens("<!-- a--b -->", lenient()), (V { "comment:: a--b " }));
    // The default checks report the open element at the end of input, offset 4, after the text has
    // already been delivered.
    EXPECT_EQ(tokens("<a>x"), (V { "start:a:", "text::x", "error@4" }));
    EXPECT_EQ(tokens("<a>x", lenient()), (V { "start:a:", "text::x" }));

    PullChecks keep_space = lenient();
    keep_space.trim_end_names = false;
    EXPECT_EQ(tokens("</a >", lenient()), (V { "end:a:" }));
    EXPECT_EQ(tokens("</a >", keep_space), (V { "end:a :" }));
    // With matching on, a kept space makes the name differ.
    PullChecks strict_untrimmed;
    strict_untrimmed.trim_end_names = false;
    EXPECT_EQ(tokens("<a></a >", strict_untrimmed), (V { "start:a:", "error@3" }));
    EXPECT_EQ(tokens("<a></a >"), (V { "start:a:", "end:a:" }));
}

TEST(PullReader, EntitiesAreNeverDefinedOrExpanded)
{
    // Even after a refused internal subset, "&e;" is only a reference token
    // and its name resolves to nothing.
    PullReader r("<!DOCTYPE x [<!ENTITY e \"boom\">]><x>&e;</x>", lenient());
    auto first = r.next();
    // The document type is refused even with the lenient checks.
    ASSERT_FALSE(first.ok());
    // Offset 33 is the first byte after the declaration: 13 bytes up to the bracket, 18 for the
    // entity and 2 for "]>". Reading resumes at "<x>".
    r.restart(33);
    std::vector<std::string> seen;
    for (;;) {
        auto t = r.next();
        ASSERT_TRUE(t.ok());
        if (t->kind == PullKind::eof)
            break;
        if (t->kind == PullKind::reference) {
            seen.emplace_back(t->name);
            EXPECT_FALSE(resolve_reference(t->name).has_value());
        }
    }
    EXPECT_EQ(seen, (V { "e" }));
}

TEST(PullReader, ResolveReference)
{
    struct Case {
        const char* body;
        std::optional<std::string> want;
    };
    // Names and the hex marker are case-sensitive, and a sign is not accepted. Numbers must be
    // real characters: zero, the surrogate D800 and 110000, one past the last code point, all
    // fail, as does a value too large for 64 bits. Accepted ones come back as UTF-8, so 169 gives
    // the two bytes C2 A9.
    const Case cases[] = {
        { "amp", "&" },
        { "lt", "<" },
        { "gt", ">" },
        { "quot", "\"" },
        { "apos", "'" },
        { "#65", "A" },
        { "#x41", "A" },
        { "#x1F600", "\xF0\x9F\x98\x80" },
        { "#169", "\xC2\xA9" },
        { "#X41", std::nullopt },
        { "#+65", std::nullopt },
        { "#0", std::nullopt },
        { "#xD800", std::nullopt },
        { "#x110000", std::nullopt },
        { "#99999999999999999999", std::nullopt },
        { "#", std::nullopt },
        { "#x", std::nullopt },
        { "nbsp", std::nullopt },
        { "AMP", std::nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ(resolve_reference(c.body), c.want) << c.body;
}

// Restarting anywhere, also backwards, reads exactly what a fresh reader over
// the rest of the text reads; the kept searches must not leak between runs.
TEST(PullReader, RestartMatchesFreshReader)
{
    // Mixes quoted ">" bytes, stray apostrophes and an unclosed quote, so a search result
    // remembered from one offset would be wrong at another.
    std::string in = "<a x='1>2'>t&amp;u<b y=\"q\"/><!-- c --><![CDATA[d]]>it's <p class=it's>"
                     "</a><broken z='>tail";
    // Positions are reported relative to base, which makes a run from offset k comparable with a
    // fresh reader that starts counting at 0.
    auto run = [](PullReader& r, std::size_t base) {
        std::vector<std::string> out;
        for (int guard = 0; guard < 200; ++guard) {
            auto t = r.next();
            if (!t) {
                out.push_back("error@" + std::to_string(t.error().position - base));
                break;
            }
            if (t->kind == PullKind::eof)
                break;
            out.push_back(std::string(kind_name(t->kind)) + "@" + std::to_string(t->begin - base) + ":"
                + std::string(t->name) + ":" + std::string(t->content));
        }
        return out;
    };
    PullReader shared(in, lenient());
    std::vector<std::size_t> offsets;
    for (std::size_t k = 0; k < in.size(); k += 3)
        offsets.push_back(k);
    // Ascending steps of 3 are followed by descending multiples of 5, so a length of 12 would give
    // 0, 3, 6, 9, 10, 5, 0. The descending part makes the shared reader go backwards.
    for (std::size_t k = in.size(); k-- > 0;)
        if (k % 5 == 0)
            offsets.push_back(k);
    for (std::size_t k : offsets) {
        shared.restart(k);
        // The cut is made on a string_view, so no temporary string is created that the reader
        // could outlive.
        PullReader fresh(std::string_view(in).substr(k), lenient());
        EXPECT_EQ(run(shared, k), run(fresh, 0)) << "offset " << k;
    }
}

TEST(AttributeReader, HtmlSyntax)
{
    struct Case {
        const char* in;
        V want; // name=value
    };
    // Duplicates are all reported, in order, and a name without a value gets an empty one. After a
    // stray "=", the "x" is read as a name. An unclosed quote drops its attribute and ends the
    // reading without an error.
    const Case cases[] = {
        { " a=\"1\" b='2' c=3 d e = \"5\" a=\"dup\"",
            { "a=1", "b=2", "c=3", "d=", "e=5", "a=dup" } },
        { " l:href=\"#x\" xmlns:l=\"urn:l\"", { "l:href=#x", "xmlns:l=urn:l" } },
        // Junk is stepped over; what follows is still read.
        { " \"junk\" =x / k=\"v\"", { "x=", "k=v" } },
        { " a=\"1\"b=\"2\"", { "a=1", "b=2" } },
        { " a=", { "a=" } },
        { " a=\"open b=1", {} },
        { "", {} },
    };
    for (const auto& c : cases) {
        AttributeReader r(c.in, AttributeReader::Syntax::html);
        V got;
        for (int guard = 0; guard < 50; ++guard) {
            auto a = r.next();
            ASSERT_TRUE(a.ok());
            // Success with an empty optional marks the end of the attributes, which is distinct
            // from an error.
            if (!a->has_value())
                break;
            got.push_back(std::string((*a)->name) + "=" + std::string((*a)->value));
        }
        EXPECT_EQ(got, c.want) << c.in;
    }
}

TEST(AttributeReader, StrictSyntax)
{
    AttributeReader ok(" a=\"1\"  b = '2'", AttributeReader::Syntax::strict);
    V got;
    for (;;) {
        auto a = ok.next();
        ASSERT_TRUE(a.ok());
        if (!a->has_value())
            break;
        got.push_back(std::string((*a)->name) + "=" + std::string((*a)->value));
    }
    EXPECT_EQ(got, (V { "a=1", "b=2" }));

    // In order: unquoted value, missing value, no space between attributes, "<" inside a value,
    // unclosed quote, and a name starting with a digit.
    for (const char* bad : { " a=1", " a", " a=\"1\"b=\"2\"", " a=\"<\"", " a=\"x", " 1=\"x\"" }) {
        AttributeReader r(bad, AttributeReader::Syntax::strict);
        bool failed = false;
        for (int guard = 0; guard < 10; ++guard) {
            auto a = r.next();
            if (!a) {
                failed = true;
                break;
            }
            if (!a->has_value())
                break;
        }
        EXPECT_TRUE(failed) << bad;
    }
}

TEST(PullReader, AttributeValueNormalisation)
{
    // The pair "\r\n" becomes one space, not two.
    EXPECT_EQ(normalize_attribute_value("a\r\nb\tc\nd\re"), "a b c d e");
    EXPECT_EQ(normalize_attribute_value("x&amp;y&#65;&lt;"), "x&yA<");
    // An unknown reference or a bare ampersand fails the whole value instead of being copied
    // through.
    EXPECT_EQ(normalize_attribute_value("&nbsp;"), std::nullopt);
    EXPECT_EQ(normalize_attribute_value("a&b"), std::nullopt);
    EXPECT_EQ(normalize_attribute_value(""), "");
}

TEST(PullReader, NewlineNormalisationAndLocalNames)
{
    std::string out;
    // After "c" come "\n", a lone "\r" and "\r\n", which count as three line ends and give three
    // newlines.
    append_normalized_newlines(out, "a\r\nb\rc\n\r\r\n");
    EXPECT_EQ(out, "a\nb\nc\n\n\n");
    EXPECT_EQ(local_name("l:href"), "href");
    // The cut is at the last colon, and a name without one is returned whole.
    EXPECT_EQ(local_name("a:b:c"), "c");
    EXPECT_EQ(local_name("body"), "body");
}

} // namespace
} // namespace xml
