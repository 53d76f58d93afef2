/*
 * Runs tables of small inputs through the markup repair and compares both the resulting text and
 * the reported flag. The three tests cover the whole repair_markup pass, the tag_name_at helper
 * that reads a name from the text after an opening angle bracket, and strip_invalid_xml_chars,
 * which filters characters. Each row is independent, so a new rule is pinned by adding a row, and
 * the input is printed when a row fails.
 */
#include "fb2/Repair.h"

#include <gtest/gtest.h>

namespace fb2 {
namespace {

using namespace std::string_literals;

TEST(Repair, Markup)
{
    struct Case {
        std::string in;
        std::string want;
        // Not simply whether in and want differ: dropping a closed comment, or leading byte order
        // marks with the XML declaration, reports false, while dropping a DOCTYPE reports true.
        bool changed;
    };
    // Rows with an embedded NUL need the s suffix, since a plain literal converted to std::string
    // would end at that byte.
    const Case cases[] = {
        { "a & b", "a &amp; b", true },
        { "&nbsp;&mdash;", "\u00A0\u2014", true },
        { "&amp;&lt;&#169;&#xA9;", "&amp;&lt;&#169;&#xA9;", false },
        { "x&#1;y", "xy", true },
        { "&bogus; &copy", "&amp;bogus; &amp;copy", true },
        { "1 < 2 <3", "1 &lt; 2 &lt;3", true },
        { "<foo>x", "&lt;foo>x", true },
        // An unknown element closed anywhere, in any case, keeps its start tag.
        { "<foo>x</FOO>", "<foo>x</FOO>", false },
        { "</bar><Bar>", "</bar><Bar>", false },
        { "<foo/><foo x='1' />", "<foo/><foo x='1' />", false },
        { "<foo a='/'>", "&lt;foo a='/'>", true },
        { "<foo/ <b>", "&lt;foo/ <b>", true },
        { "<P><l:Section><EMPHASIS>", "<P><l:Section><EMPHASIS>", false },
        { "</anything></x:y >", "</anything></x:y >", false },
        { "</ x>", "&lt;/ x>", true },
        { "<!-- c -->x", "x", false },
        { "<p><!-- open", "<p>&lt;!-- open", true },
        { "<!DOCTYPE FictionBook [<!ENTITY x \"y>\"> <!ELEMENT a ANY>]><a/>", "<a/>", true },
        { "<!doctype html><a/>", "<a/>", true },
        { "<!DOCTYPE never closed", "", true },
        { "\xEF\xBB\xBF\xEF\xBB\xBF<?xml version='1.0'?><a/>", "<a/>", false },
        { "<a>\xEF\xBB\xBF</a>", "<a>\xEF\xBB\xBF</a>", false },
        { "<a b='x\fy'>t\0u<![CDATA[p\fq<&]]></a>"s, "<a b='xy'>tu<![CDATA[pq<&]]></a>", true },
        { "x\xEF\xBF\xBEy\xEF\xBF\xBFz", "xyz", true },
        { "<![CDATA[open", "&lt;![CDATA[open", true },
        { "<?pi data?><!ELEMENT x>", "<?pi data?><!ELEMENT x>", false },
        { "<a title='<b'>", "<a title='&lt;b'>", true },
        { "tail <", "tail &lt;", true },
        { "", "", false },
    };
    for (const auto& c : cases) {
        RepairedMarkup r = repair_markup(c.in);
        EXPECT_EQ(r.text, c.want) << c.in;
        EXPECT_EQ(r.changed, c.changed) << c.in;
    }
}

TEST(Repair, TagNameAt)
{
    struct Case {
        const char* in;
        // No value means the text is not a tag start. A name needs something after it that ends
        // it, so "a" alone fails while "a" followed by a tab, a slash or U+00A0 passes.
        std::optional<std::string> name;
        bool closing;
    };
    const Case cases[] = {
        { "p>", "p", false },
        { "/Section >", "section", true },
        { "l:Body/", "body", false },
        { "_x\t", "_x", false },
        { "a-b.c>", "a-b.c", false },
        { "a\xC2\xA0", "a", false },
        { "a\v", "a", false },
        { "/", std::nullopt, false },
        { "a", std::nullopt, false },
        { "1a>", std::nullopt, false },
        { "-a>", std::nullopt, false },
        { "a'>", std::nullopt, false },
        { " a>", std::nullopt, false },
    };
    for (const auto& c : cases) {
        auto t = tag_name_at(c.in);
        // Stops the test on a mismatch, because the lines below dereference both optionals.
        ASSERT_EQ(t.has_value(), c.name.has_value()) << c.in;
        if (t) {
            EXPECT_EQ(t->name, *c.name) << c.in;
            EXPECT_EQ(t->closing, c.closing) << c.in;
        }
    }
}

TEST(Repair, StripInvalidChars)
{
    // The text already in out must survive, which shows that the function appends instead of
    // replacing.
    std::string out = "pre:";
    EXPECT_FALSE(strip_invalid_xml_chars("a\tb\r\nc", out));
    EXPECT_EQ(out, "pre:a\tb\r\nc");
    out.clear();
    // The literal is split because a hex escape takes every hex digit that follows, so the letter
    // a would otherwise join \x1F. Only NUL and 0x1F go; 0x7F and U+FFFD are legal in XML 1.0 and
    // stay.
    EXPECT_TRUE(strip_invalid_xml_chars("\0\x1F" "a\x7F\xEF\xBF\xBD"s, out));
    EXPECT_EQ(out, "a\x7F\xEF\xBF\xBD");
}

} // namespace
} // namespace fb2
