/*
 * Checks the exact bytes that the XML escaping helpers append and the way prefixes resolve through
 * a stack of namespace scopes. The escaping tests feed nearly the same input to the text and
 * attribute forms, so the differences between the two show side by side. The namespace tests first
 * read declarations out of an attribute list, then push and pop scopes built from such lists.
 */
#include "reader/Namespaces.h"
#include "reader/XmlEscape.h"

#include <gtest/gtest.h>

using namespace reader;

TEST(XmlEscape, TextAndAttributes)
{
    std::string text;
    // Form feed, U+0001, U+FFFE and U+FFFF vanish because XML 1.0 does not allow them, while é (C3
    // A9) passes through.
    escape_xml_text("a<b & c>d \"q\" 'a'\t\n\r\f\x01\xEF\xBF\xBE\xEF\xBF\xBF\xC3\xA9", text);
    EXPECT_EQ(text, "a&lt;b &amp; c&gt;d \"q\" 'a'\t\n\r\xC3\xA9");

    std::string attr;
    // Tab, line feed and carriage return become references here, since a parser would turn the raw
    // characters into spaces.
    escape_xml_attr("a<b & c>d \"q\" 'a'\t\n\r\f\x01\xEF\xBF\xBE", attr);
    EXPECT_EQ(attr, "a&lt;b &amp; c&gt;d &quot;q&quot; 'a'&#9;&#10;&#13;");

    std::string out = "<a";
    write_attribute(out, "title", "x\"y");
    EXPECT_EQ(out, "<a title=\"x&quot;y\"");
}

TEST(Namespaces, Declarations)
{
    // The last name has an empty prefix after the colon and still counts as a default declaration;
    // only id is left out.
    std::vector<DocAttribute> attrs { { "xmlns", "urn:d" }, { "id", "x" }, { "xmlns:p", "urn:p" }, { "xmlns:", "" } };
    auto decl = namespace_declarations(attrs);
    ASSERT_EQ(decl.size(), 3u);
    EXPECT_EQ(decl[0].prefix, "");
    EXPECT_EQ(decl[0].namespace_name, "urn:d");
    EXPECT_EQ(decl[1].prefix, "p");
    EXPECT_EQ(decl[2].prefix, "");
    EXPECT_EQ(decl[2].namespace_name, "");
}

TEST(Namespaces, Resolution)
{
    NamespaceScopes scopes;
    push_namespace_scope(scopes, std::vector<DocAttribute> { { "xmlns", std::string(ns::xhtml) }, { "xmlns:p", "urn:p" } });
    EXPECT_EQ(element_namespace(scopes, "div"), ns::xhtml);
    // A default declaration covers elements, not attributes without a prefix.
    EXPECT_EQ(attribute_namespace(scopes, "class"), std::nullopt);
    EXPECT_EQ(element_namespace(scopes, "p:x"), "urn:p");
    EXPECT_EQ(attribute_namespace(scopes, "p:x"), "urn:p");
    EXPECT_EQ(attribute_namespace(scopes, "xml:lang"), ns::xml);
    // No scope declares svg, so the known prefixes answer.
    EXPECT_EQ(element_namespace(scopes, "svg:rect"), ns::svg);
    EXPECT_EQ(element_namespace(scopes, "epub:switch"), ns::ops);
    EXPECT_EQ(attribute_namespace(scopes, "xlink:href"), ns::xlink);
    EXPECT_EQ(element_namespace(scopes, "odd:x"), std::nullopt);

    // An inner scope overrides; an empty declaration means no namespace,
    // even for a known prefix.
    push_namespace_scope(scopes, std::vector<DocAttribute> { { "xmlns", "" }, { "xmlns:svg", "" }, { "xmlns:p", "urn:q" } });
    EXPECT_EQ(element_namespace(scopes, "div"), std::nullopt);
    EXPECT_EQ(element_namespace(scopes, "svg:rect"), std::nullopt);
    EXPECT_EQ(element_namespace(scopes, "p:x"), "urn:q");
    scopes.pop_back();
    EXPECT_EQ(element_namespace(scopes, "p:x"), "urn:p");

    EXPECT_EQ(known_prefix_namespace("dc"), ns::dc);
    EXPECT_EQ(known_prefix_namespace("dcterms"), ns::dcterms);
    EXPECT_EQ(known_prefix_namespace("opf"), ns::opf);
    EXPECT_EQ(known_prefix_namespace("mml"), ns::mathml);
    EXPECT_EQ(known_prefix_namespace("DC"), std::nullopt);
}
