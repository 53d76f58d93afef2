/*
 * Checks how sanitize_document turns untidy markup into a tree, which mistakes it repairs and
 * which inputs it refuses. The helpers write a result as one line of text, either the tree or the
 * error code, so a table of strings can cover both outcomes. Limits on depth, elements, attributes
 * and size end the parse with too_large, while input without any element is corrupt. The last test
 * goes through parse_book_xml, which also decodes the bytes first.
 */
#include "reader/DocumentParser.h"

#include <gtest/gtest.h>

using namespace reader;

namespace {

// A compact picture of a tree: elements as name[attr=value]{children},
// texts in quotes.
std::string show(const DocElement& e)
{
    std::string s = e.name;
    for (const auto& a : e.attributes)
        s += "[" + a.name + "=" + a.value + "]";
    s += "{";
    for (const auto& c : e.children) {
        // A child is either text or an element; text() gives null for an element, so exactly one
        // branch applies.
        if (const auto* t = c.text())
            s += "'" + *t + "'";
        else
            s += show(*c.element());
    }
    return s + "}";
}

// Runs with the default limits. A failure becomes "error " and its code, which no tree can look
// like, since a tree always has braces.
std::string parse(std::string_view text, bool html = false)
{
    auto r = sanitize_document(text, DocumentLimits {}, html);
    if (!r.ok())
        return std::string("error ") + std::string(error_code(r.error()));
    return show(*r);
}

// Gives depth elements inside one another, to test the nesting limit from both sides.
std::string nested(int depth)
{
    std::string s;
    for (int i = 0; i < depth; ++i)
        s += "<div>";
    for (int i = 0; i < depth; ++i)
        s += "</div>";
    return s;
}

} // namespace

TEST(DocumentParser, Repairs)
{
    struct Case {
        const char* what;
        std::string in;
        std::string tree;
        bool html = false;
    };
    // Two rules explain many of the trees. An end tag closes everything opened inside its element,
    // so in "<div><p><b>x</div>y" the </div> closes b, p and div, and the y falls after the
    // document element and is dropped. An end tag that matches no open element is ignored, which
    // is why </div> does nothing inside an XML <DIV>. Only html mode ignores case and treats br as
    // empty.
    for (const auto& c : {
             Case { "stray < and &", "<p>a < b & c<d</p>", "p{'a < b & c<d'}" },
             Case { "named references", "<p>&nbsp;&hearts;&bogus;</p>", "p{'\xC2\xA0\xE2\x99\xA5&bogus;'}" },
             Case { "numeric references", "<p>&#65;&#x42;&#X43;&#0;&#xD800;</p>", "p{'AB'}" },
             // A sign ends the reference name, so the '&' is escaped.
             Case { "signed reference", "<p>&#+65;</p>", "p{'&#+65;'}" },
             Case { "unlisted tag never closed is text", "<p><foo>x</p>", "p{'<foo>x'}" },
             Case { "unlisted tag closed somewhere", "<p><foo>x</foo></p>", "p{foo{'x'}}" },
             Case { "unlisted empty-element tag", "<p><foo/>x</p>", "p{foo{}'x'}" },
             Case { "html br is empty", "<div>a<br>b</div>", "div{'a'br{}'b'}", true },
             Case { "xml br stays open", "<div>a<br>b</div>", "div{'a'br{'b'}}" },
             Case { "html head closes at body", "<html><head><title>T</title><body>B", "html{head{title{'T'}}body{'B'}}", true },
             Case { "end tags out of order", "<div><p><b>x</div>y", "div{p{b{'x'}}}" },
             Case { "unmatched end tag ignored", "<div>a</span>b</div>", "div{'ab'}" },
             Case { "html end tags ignore case", "<DIV>a</div>", "DIV{'a'}", true },
             Case { "xml end tags keep case", "<DIV>a</div>b</DIV>", "DIV{'ab'}" },
             Case { "unclosed comment", "<p>a<!-- b</p>", "p{'a<!-- b'}" },
             Case { "unclosed CDATA", "<p>a<![CDATA[ b</p>", "p{'a<![CDATA[ b'}" },
             Case { "comment and CDATA", "<p>a<!-- c -->b<![CDATA[<&>]]></p>", "p{'ab<&>'}" },
             Case { "doctype with subset", "<!DOCTYPE x [ <!ENTITY e \"a>b\"> <!-- ] > --> ]><r>t</r>", "r{'t'}" },
             Case { "doctype lower case", "<!doctype html><html>x</html>", "html{'x'}" },
             Case { "unquoted and bare attributes", "<p a=1 b c='x' d=\"y\">t</p>", "p[a=1][b=][c=x][d=y]{'t'}" },
             Case { "same attribute twice", "<p a=\"1\" a=\"2\"/>", "p[a=1]{}" },
             Case { "attribute values normalised", "<p a=\"x\ty\r\nz&amp;&#65;\"/>", "p[a=x y z&A]{}" },
             Case { "forbidden characters in values removed", "<p a=\"&#1;\" b=\"\x01\" c=\"ok\"/>", "p[a=][b=][c=ok]{}" },
             Case { "non-ascii tag name is text", "<p><\xC3\xA9t\xC3\xA9>x</p>", "p{'<\xC3\xA9t\xC3\xA9>x'}" },
             Case { "tag name followed by another character", "<p><b,>x</p>", "p{'<b,>x'}" },
             Case { "leading marks, space and declaration", "\xEF\xBB\xBF\xEF\xBB\xBF \n<?xml version=\"1.0\"?><r/>", "r{}" },
             Case { "text after the document element dropped", "<a>x</a>tail<b/>", "a{'x'}" },
             Case { "line ends in text", "<p>a\r\nb\rc</p>", "p{'a\nb\nc'}" },
             Case { "forbidden characters removed", "<p>a\x01" "b\xEF\xBF\xBE" "c</p>", "p{'abc'}" },
             Case { "namespaces kept as written", "<opf:package xmlns:opf=\"urn:x\"><dc:title>T</dc:title></opf:package>",
                 "opf:package[xmlns:opf=urn:x]{dc:title{'T'}}" },
             Case { "processing instruction ignored", "<p>a<?pi data?>b</p>", "p{'ab'}" },
             Case { "processing instruction without target reads as text", "<p>a<? x ?>b</p>", "p{'a? x ?>b'}" },
         }) {
        EXPECT_EQ(parse(c.in, c.html), c.tree) << c.what;
    }
}

TEST(DocumentParser, Failures)
{
    EXPECT_EQ(parse(""), "error reader.corrupt");
    EXPECT_EQ(parse("just text"), "error reader.corrupt");
    EXPECT_EQ(parse("<!-- only a comment -->"), "error reader.corrupt");
    // 256 levels are accepted and 257 are not. Only the start of the tree is compared, as the
    // whole string would be long.
    EXPECT_EQ(parse(nested(256)).substr(0, 4), "div{");
    EXPECT_EQ(parse(nested(257)), "error reader.too_large");

    std::string many = "<p";
    for (int i = 0; i < 257; ++i)
        many += " a" + std::to_string(i) + "=\"v\"";
    many += "/>";
    DocumentLimits filtered;
    // The filter would keep just a0 of the 257 attributes, and the element is still refused, so
    // attributes are counted before they are filtered.
    filtered.attribute_filter = [](std::string_view name) { return name == "a0"; };
    auto r = sanitize_document(many, filtered, false);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), ReaderError::too_large);

    DocumentLimits small;
    small.max_elements = 3;
    // The document element counts too: a, b and c make three, and adding d goes over the limit.
    EXPECT_EQ(sanitize_document("<a><b/><c/></a>", small, false).ok(), true);
    EXPECT_EQ(sanitize_document("<a><b/><c/><d/></a>", small, false).error(), ReaderError::too_large);

    DocumentLimits tight;
    tight.max_bytes = 200;
    // The 300 letters alone are over the 200 bytes allowed.
    EXPECT_EQ(sanitize_document("<a>" + std::string(300, 'x') + "</a>", tight, false).error(), ReaderError::too_large);
}

TEST(DocumentParser, AttributeFilterSeesLowerCasedLocalNames)
{
    DocumentLimits limits;
    std::vector<std::string> offered;
    // Records every name the filter is asked about, so the test sees both what was offered and
    // what was kept.
    limits.attribute_filter = [&](std::string_view n) {
        offered.emplace_back(n);
        return n == "href";
    };
    auto r = sanitize_document("<a xmlns:x=\"u\" X:HREF=\"h\" onclick=\"e\"/>", limits, true);
    ASSERT_TRUE(r.ok());
    // The filter is offered "href" for X:HREF, while the tree keeps the name as written. The
    // namespace declaration stays without the filter being asked.
    EXPECT_EQ(show(*r), "a[xmlns:x=u][X:HREF=h]{}");
    EXPECT_EQ(offered, (std::vector<std::string> { "href", "onclick" }));
}

TEST(DocumentParser, RecoveryIsBounded)
{
    // Text built to fail at every '<' still parses in linear time.
    std::string hostile = "<r>";
    // None of these 200000 openings is ever closed by "?>". Searching the rest of the 400000 bytes
    // again at each one would take about 40 billion steps, so a parser that did so would show up
    // as a test that hardly ends.
    for (int i = 0; i < 200000; ++i)
        hostile += "<?";
    hostile += "</r>";
    auto r = sanitize_document(hostile, DocumentLimits {}, false);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->name, "r");
}

TEST(DocumentParser, ParseBookXml)
{
    ReaderLimits limits;
    std::string latin1 = "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?><r>caf\xE9</r>";
    // The declared encoding is applied before parsing: the single byte E9 becomes the two UTF-8
    // bytes C3 A9.
    auto r = parse_book_xml(as_bytes(latin1), limits);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(show(*r), "r{'caf\xC3\xA9'}");

    // The same input is refused once the limit is below its length, so the limit and not the
    // content decides.
    limits.max_document_bytes = 10;
    EXPECT_EQ(parse_book_xml(as_bytes(latin1), limits).error(), ReaderError::too_large);
}
