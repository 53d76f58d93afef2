/*
 * Tests the tree parser from the outside, through xml_parse_document() alone. Small builders
 * produce documents of an exact depth, attribute count or element count, which are used both just
 * above the limits, in the table of refused documents, and exactly at them. The remaining tests
 * parse accepted documents and inspect namespaces, attribute values, text and tail.
 */
#include "xml/Parser.h"

#include <gtest/gtest.h>

#include <string>

using namespace xml;

namespace {

// Writes depth - 1 wrappers around one innermost element, so nested(3, true) is
// "<a><a><a/></a></a>". The innermost form can be chosen because an empty tag has to count as a
// level too.
std::string nested(int depth, bool innerEmpty)
{
    std::string s;
    for (int i = 0; i < depth - 1; ++i)
        s += "<a>";
    s += innerEmpty ? "<a/>" : "<a></a>";
    for (int i = 0; i < depth - 1; ++i)
        s += "</a>";
    return s;
}

// The namespace declaration is the first of the n attributes, since declarations count towards the
// limit. For n = 3 the tag holds xmlns:p, a1 and a2.
std::string with_attributes(int n)
{
    std::string s = "<a xmlns:p=\"urn:p\"";
    for (int i = 1; i < n; ++i)
        s += " a" + std::to_string(i) + "=\"v\"";
    return s + "/>";
}

// The root is one of the n elements, so the loop adds n - 1 children.
std::string many_elements(int n)
{
    std::string s = "<r>";
    for (int i = 1; i < n; ++i)
        s += "<e/>";
    return s + "</r>";
}

// A refused document is recorded as a test failure along with its text and error name, and the
// test goes on with an empty element.
XmlElement parse_ok(const std::string& text)
{
    auto r = xml_parse_document(text);
    EXPECT_TRUE(r.ok()) << text << " -> " << (r.ok() ? "" : xml_error_text(r.error()));
    return r.ok() ? std::move(r).value() : XmlElement {};
}

} // namespace

struct ErrorCase {
    const char* what;
    std::string text;
    XmlError error;
};

class XmlErrors : public ::testing::TestWithParam<ErrorCase> { };

TEST_P(XmlErrors, Refused)
{
    auto r = xml_parse_document(GetParam().text);
    ASSERT_FALSE(r.ok()) << GetParam().what;
    // Comparing the names instead of the enum values makes a failed case print readable words.
    EXPECT_EQ(xml_error_text(r.error()), xml_error_text(GetParam().error)) << GetParam().what;
}

// Each limit is exceeded by exactly one, so a limit that is off by one shows up here or in
// LimitsAtTheEdgeParse. Where a document has two faults, the one met first in reading order
// decides: "<a>&zz;" reports the entity, not the unclosed root. Entity stands for references that
// are malformed or unknown, Character for well-formed numbers that name no allowed character. A
// repeated attribute is Malformed even when only the expanded keys are equal, as with p:x and q:x
// bound to the same name.
INSTANTIATE_TEST_SUITE_P(Cases, XmlErrors,
    ::testing::Values(
        ErrorCase { "empty", "", XmlError::Malformed },
        ErrorCase { "only comments and space", " <!-- c -->\n ", XmlError::Malformed },
        ErrorCase { "byte order mark inside", "\xEF\xBB\xBF\xEF\xBB\xBF<a/>", XmlError::Malformed },
        ErrorCase { "doctype", "<!DOCTYPE a><a/>", XmlError::Dtd },
        ErrorCase { "doctype lower case", "<!doctype a><a/>", XmlError::Dtd },
        ErrorCase { "entity declaration inside", "<a><!ENTITY x \"y\"></a>", XmlError::Dtd },
        ErrorCase { "billion laughs", "<!DOCTYPE l [<!ENTITY a \"aaaa\"><!ENTITY b \"&a;&a;&a;\">]><l>&b;</l>",
            XmlError::Dtd },
        ErrorCase { "33 deep", nested(33, false), XmlError::TooDeep },
        ErrorCase { "33 deep, innermost empty", nested(33, true), XmlError::TooDeep },
        ErrorCase { "20001 elements", many_elements(20001), XmlError::TooMany },
        ErrorCase { "65 attributes", with_attributes(65), XmlError::TooMany },
        ErrorCase { "257-byte name", "<" + std::string(257, 'n') + "/>", XmlError::TooMany },
        ErrorCase { "attributes without space", "<a x=\"1\"y=\"2\"/>", XmlError::Malformed },
        ErrorCase { "'<' in a value", "<a x=\"<\"/>", XmlError::Malformed },
        ErrorCase { "same attribute twice", "<a x=\"1\" x=\"2\"/>", XmlError::Malformed },
        ErrorCase { "unquoted value", "<a x=1/>", XmlError::Malformed },
        ErrorCase { "undeclared prefix", "<p:a/>", XmlError::Namespace },
        ErrorCase { "undeclared attribute prefix", "<a p:x=\"1\"/>", XmlError::Namespace },
        ErrorCase { "prefix bound to nothing", "<p:a xmlns:p=\"\"/>", XmlError::Namespace },
        ErrorCase { "xml prefix rebound", "<a xmlns:xml=\"urn:x\"/>", XmlError::Namespace },
        ErrorCase { "xmlns prefix declared", "<a xmlns:xmlns=\"urn:x\"/>", XmlError::Namespace },
        ErrorCase { "same key from two prefixes",
            "<a xmlns:p=\"urn:u\" xmlns:q=\"urn:u\" p:x=\"1\" q:x=\"2\"/>", XmlError::Malformed },
        ErrorCase { "two colons", "<a:b:c xmlns:a=\"urn:a\"/>", XmlError::Malformed },
        ErrorCase { "bare ampersand", "<a>fish & chips</a>", XmlError::Entity },
        ErrorCase { "no semicolon within 40 bytes", "<a>&" + std::string(40, 'a') + ";</a>", XmlError::Entity },
        ErrorCase { "upper-case X", "<a>&#X41;</a>", XmlError::Entity },
        ErrorCase { "unknown entity", "<a>&bogus;</a>", XmlError::Entity },
        ErrorCase { "reference to U+0000", "<a>&#0;</a>", XmlError::Character },
        ErrorCase { "reference to U+D800", "<a>&#xD800;</a>", XmlError::Character },
        ErrorCase { "reference overflows", "<a>&#99999999999;</a>", XmlError::Character },
        ErrorCase { "control character", "<a>\x01</a>", XmlError::Character },
        ErrorCase { "invalid UTF-8", "<a>\xC3</a>", XmlError::Character },
        ErrorCase { "U+FFFE", "<a>\xEF\xBF\xBE</a>", XmlError::Character },
        ErrorCase { "space after </", "<a></ a>", XmlError::Malformed },
        ErrorCase { "wrong end tag", "<a><b></a></b>", XmlError::Malformed },
        ErrorCase { "second root", "<a/><b/>", XmlError::Malformed },
        ErrorCase { "CDATA outside root", "<a/><![CDATA[x]]>", XmlError::Malformed },
        ErrorCase { "text after root", "<a/>x", XmlError::Malformed },
        ErrorCase { "unclosed root", "<a>text", XmlError::Malformed },
        ErrorCase { "unclosed root, bad entity wins", "<a>&zz;", XmlError::Entity },
        ErrorCase { "unterminated comment", "<a><!-- x</a>", XmlError::Malformed },
        ErrorCase { "unterminated processing instruction", "<?xml version='1.0'<a/>", XmlError::Malformed },
        ErrorCase { "start tag runs to the end", "<a x=\"1\"", XmlError::Malformed },
        ErrorCase { "name starting with a digit", "<1a/>", XmlError::Malformed }));

// Counterpart of the refused cases: 32 levels, 20000 elements, 64 attributes and 256 name bytes
// still pass, which makes the limits inclusive.
TEST(XmlParser, LimitsAtTheEdgeParse)
{
    EXPECT_TRUE(xml_parse_document(nested(32, false)).ok());
    EXPECT_TRUE(xml_parse_document(nested(32, true)).ok());
    EXPECT_TRUE(xml_parse_document(many_elements(20000)).ok());
    EXPECT_TRUE(xml_parse_document(with_attributes(64)).ok());
    EXPECT_TRUE(xml_parse_document("<" + std::string(256, 'n') + "/>").ok());
}

TEST(XmlParser, NamespaceExpansionBudget)
{
    // Each attribute key repeats the long namespace name; the budget of
    // 8 bytes per input byte plus 64 KiB stops the growth.
    std::string ns(200, 'u');
    // Set high enough that the 2001 elements pass the ordinary limits and only the budget can stop
    // the parse. The document has 214 + 2000 * 11 + 4 = 22218 bytes, which allows 8 * 22218 +
    // 65536 = 243280. The keys need 203 bytes each, 406000 in all, so the budget runs out at
    // around element 1200.
    XmlLimits wide { 1000, 100000, 100000, 256 };
    std::string doc = "<r xmlns:p=\"" + ns + "\">";
    for (int i = 0; i < 2000; ++i)
        doc += "<e p:a=\"\"/>";
    doc += "</r>";
    auto r = xml_parse_document(doc, wide);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), XmlError::TooMany);
}

TEST(XmlParser, ByteOrderMarkDeclarationAndComments)
{
    // The odd version and encoding show that the declared values are not acted upon, and "--"
    // inside a comment is accepted. The comment before "t" does not keep it from being the root's
    // text.
    auto root = parse_ok("\xEF\xBB\xBF<?xml version=\"9.9\" encoding=\"latin-9\"?>\n<!-- a -- b -->\n<r><!--x-->t</r>\n");
    EXPECT_EQ(root.name, "r");
    EXPECT_EQ(root.text, "t");
}

TEST(XmlParser, Namespaces)
{
    auto root = parse_ok("<r xmlns=\"urn:d\" xmlns:p=\"urn:u\" p:x=\"1\" y=\"2\" xml:lang=\"en\">"
                         "<c/><n xmlns=\"\"><m/></n><p:q/></r>");
    ASSERT_TRUE(root.ns);
    EXPECT_EQ(*root.ns, "urn:d");
    // Five attributes are written, but the two declarations are left out. The unprefixed y keeps a
    // bare key, because a default namespace does not apply to attributes.
    ASSERT_EQ(root.attrs.size(), 3u);
    EXPECT_EQ(root.attrs[0].first, "{urn:u}x");
    EXPECT_EQ(root.attrs[1].first, "y");
    EXPECT_EQ(root.attrs[2].first, "xml:lang");
    ASSERT_EQ(root.children.size(), 3u);
    EXPECT_EQ(*root.children[0].ns, "urn:d");
    // An empty xmlns removes the default namespace for n and for m inside it, while the later
    // sibling p:q still finds its prefix on the root.
    EXPECT_FALSE(root.children[1].ns);
    EXPECT_FALSE(root.children[1].children[0].ns);
    EXPECT_EQ(root.children[2].name, "q");
    EXPECT_EQ(*root.children[2].ns, "urn:u");
    // Elements share one namespace name instead of copies.
    EXPECT_EQ(root.ns.get(), root.children[0].ns.get());
}

TEST(XmlParser, AttributeValues)
{
    auto root = parse_ok("<a s='say \"hi\"' d=\"it's\" nl=\"one\ntwo\r\nthree\" cr=\"x&#13;y\" lf=\"x&#10;y\" "
                         "e=\"&lt;&amp;&gt;&quot;&apos;&eacute;&#x42;&#65;\"/>");
    EXPECT_EQ(*root.attr("s"), "say \"hi\"");
    EXPECT_EQ(*root.attr("d"), "it's");
    // Line ends written literally become spaces, and CR LF gives one space, not two.
    EXPECT_EQ(*root.attr("nl"), "one two three");
    EXPECT_EQ(*root.attr("cr"), "x\ry");
    EXPECT_EQ(*root.attr("lf"), "x y");
    // &eacute; is not one of the five predefined XML names, so this also shows that HTML names
    // resolve. The literal is split because "B" and "A" are hex digits and would be absorbed into
    // the escape before them.
    EXPECT_EQ(*root.attr("e"), "<&>\"'\xC3\xA9" "BA");
}

TEST(XmlParser, TextAndTail)
{
    auto root = parse_ok("<p>one<b/>two<!-- c -->three</p>");
    EXPECT_EQ(root.text, "one");
    ASSERT_EQ(root.children.size(), 1u);
    // The comment does not split the run: the characters on both sides of it join in the tail of
    // the preceding child.
    EXPECT_EQ(root.children[0].tail, "twothree");

    // White space alone around a child is dropped, both before it and after it. In an element
    // without children, as in the next case, it is kept.
    auto spaced = parse_ok("<p>  <b>x</b>  </p>");
    EXPECT_EQ(spaced.text, "");
    EXPECT_EQ(spaced.children[0].tail, "");
    EXPECT_EQ(spaced.children[0].text, "x");

    EXPECT_EQ(parse_ok("<p>   </p>").text, "   ");
    EXPECT_EQ(parse_ok("<p>fish &amp; chips, &Eacute;</p>").text, "fish & chips, \xC3\x89");
    EXPECT_EQ(parse_ok("<p>a\r\nb\rc</p>").text, "a\nb\nc");
    // References inside CDATA stay literal, but line ends are still normalised.
    EXPECT_EQ(parse_ok("<p><![CDATA[x &amp; <y>\r\n]]></p>").text, "x &amp; <y>\n");
    EXPECT_EQ(parse_ok("<p>a</p >").text, "a");
}

TEST(XmlParser, NonAsciiNames)
{
    // U+00B7 (C2 B7) is accepted inside a name. The literals are split before "1", which would
    // otherwise be read as part of the hex escape.
    auto root = parse_ok("<\xC3\xA9l\xC3\xA9ment a\xC2\xB7" "1=\"v\"/>");
    EXPECT_EQ(root.name, "\xC3\xA9l\xC3\xA9ment");
    EXPECT_EQ(root.attrs[0].first, "a\xC2\xB7" "1");
}
