/*
 * Checks the XML helpers: decoding bytes to UTF-8, fixing the declaration, escaping and formatting
 * values, scanning tags in raw text and writing a parsed tree back. The scanner tests work on
 * plain string positions without a parser, so they use decoys that a simple search would wrongly
 * match.
 */
#include "meta/XmlText.h"

#include "reader/Bytes.h"

#include <gtest/gtest.h>

using namespace meta;

namespace {

std::optional<std::string> decode(std::string_view bytes) { return decode_xml_text(reader::as_bytes(bytes)); }

TEST(DecodeXmlText, Encodings)
{
    // The explicit length keeps the zero bytes, at which a plain literal would end. The second
    // case has no byte order mark and is recognised by its zero pattern.
    EXPECT_EQ(decode(std::string("\xFF\xFE<\0a\0/\0>\0", 10)), "<a/>");
    EXPECT_EQ(decode(std::string("<\0?\0x\0", 6)), "<?x");
    EXPECT_FALSE(decode("<?xml version=\"1.0\" encoding=\"UTF-16\"?><a/>"));
    // Byte C6 is the Cyrillic letter in windows-1251. The leading spaces go, and the declaration
    // is rewritten to name the new encoding.
    EXPECT_EQ(decode("  <?xml version='1.0' encoding='windows-1251'?><a>\xC6</a>"),
        "<?xml version=\"1.0\" encoding=\"utf-8\"?><a>\u0416</a>");
    EXPECT_FALSE(decode("<?xml version=\"1.0\" encoding=\"no-such\"?><a/>"));
    EXPECT_FALSE(decode("<a>\xC6</a>"));
    EXPECT_FALSE(decode("<?xml version=\"1.0\" encoding=\"utf-8\"?><a>\xC6</a>"));
    EXPECT_EQ(decode("\xEF\xBB\xBF<a/>"), "<a/>");
    EXPECT_EQ(decode("<a/>"), "<a/>");
}

TEST(NormalizeXmlDeclaration, InsertFlag)
{
    std::string none = "<a/>";
    normalize_xml_declaration(none, false);
    EXPECT_EQ(none, "<a/>");
    normalize_xml_declaration(none, true);
    EXPECT_EQ(none, "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<a/>");
    // A declaration without its closing mark is left as it is.
    std::string open = "<?xml version='1.0' <a/>";
    normalize_xml_declaration(open, false);
    EXPECT_EQ(open, "<?xml version='1.0' <a/>");
}

TEST(XmlValues, EscapeNumbersDates)
{
    // Characters XML does not allow, here the form feed and U+FFFF, are dropped, while tab and
    // carriage return stay.
    EXPECT_EQ(xml_escape("a&'<b>\"\f\uFFFF\t\r"), "a&amp;&apos;&lt;b&gt;&quot;\t\r");
    EXPECT_EQ(format_series_number(3.0), "3");
    EXPECT_EQ(format_series_number(1.50), "1.5");
    EXPECT_EQ(format_series_number(2.25), "2.25");
    // Four decimals are kept, so 1.00004 rounds to 1 and loses its trailing zeros.
    EXPECT_EQ(format_series_number(1.00004), "1");
    EXPECT_EQ(format_series_number(0.33333), "0.3333");
    EXPECT_EQ(format_series_number(-0.0), "0");
    EXPECT_EQ(format_series_number(1.0 / 0.0), "");
    EXPECT_EQ(format_series_number(1e300), "9223372036854775807");

    auto a = parse_date_parts("2023-05-17T10:00:00");
    EXPECT_EQ(a.year, 2023u);
    EXPECT_EQ(a.month, 5u);
    EXPECT_EQ(a.day, 17u);
    auto b = parse_date_parts("0999-13-32");
    EXPECT_FALSE(b.year || b.month || b.day);
    auto c = parse_date_parts("2001-02");
    EXPECT_EQ(c.year, 2001u);
    EXPECT_EQ(c.month, 2u);
    EXPECT_FALSE(c.day);
    // Each part is judged by itself: the two-digit year is refused but the day is still read.
    auto d = parse_date_parts("95-05-17");
    EXPECT_FALSE(d.year);
    EXPECT_EQ(d.day, 17u);
}

TEST(XmlScanner, StartTagsAttributesAndExtents)
{
    // The name also appears in a comment, in an attribute value and as the tail of a longer name;
    // only the prefixed element may match.
    std::string doc = "<!-- <title-info> --><a x='<title-info>'/><src-title-info/><fb:title-info lang=\"ru\">x</fb:title-info>";
    auto found = find_start_tag(doc, "title-info");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->prefix, "fb:");
    EXPECT_EQ(doc.substr(found->pos, 15), "<fb:title-info ");
    EXPECT_EQ(element_markup(doc, "TITLE-INFO"), "<fb:title-info lang=\"ru\">x</fb:title-info>");
    EXPECT_TRUE(find_end_tag(doc, "title-info"));

    // An unquoted value gives nothing, yet the scan goes on and finds the attribute after it.
    EXPECT_EQ(find_attribute("<a xmlns:l=http://x b='1'", "xmlns:l"), std::nullopt);
    EXPECT_EQ(find_attribute("<a xmlns:l=http://x b='1'", "b"), "1");
    EXPECT_EQ(find_attribute("<a b = \"&amp; \" c", "B"), "&amp; ");
    EXPECT_EQ(find_attribute("<a b='x", "b"), std::nullopt);

    std::string nested = "<s><s>in</s></s> tail";
    // Inner elements of the same name are counted, so the extent ends after the second closing
    // tag.
    auto ext = element_extent(nested, 0, 2, "s");
    EXPECT_EQ(nested.substr(ext.end), " tail");
    std::string self = "<s/>rest";
    EXPECT_EQ(element_extent(self, 0, 3, "s").end, 4u);
    EXPECT_EQ(start_tag_local_name("<dc:title id='x'>"), "title");
    EXPECT_FALSE(start_tag_local_name("</dc:title>"));
}

TEST(WriteXmlElement, Tree)
{
    auto parsed = xml::xml_parse_document("<A x='1' xmlns:p='u' p:y='2'><B>  t&amp; </B><C/><D>text<E/></D></A>");
    ASSERT_TRUE(parsed);
    std::string out;
    write_xml_element(*parsed, 0, out);
    // Namespace declarations, prefixed attributes and text beside child elements are left out.
    EXPECT_EQ(out, "<A x=\"1\">\n  <B>t&amp;</B>\n  <C />\n  <D>\n    <E />\n  </D>\n</A>\n");
}

} // namespace
