/*
 * Checks how build_document_tree turns loosely written XML into an element tree, what it warns
 * about and where it gives up. The tables and limit tests go through build, which flattens the
 * tree with dump and the warnings with kinds, so a whole outcome compares as two short strings.
 * Limits are probed on both sides of their boundary: the largest input that passes, then one step
 * more.
 */
#include "fb2/Document.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace fb2 {
namespace {

// name[k=v;...](children) with text runs in quotes.
std::string dump(const Fb2Element& e)
{
    std::string s = e.name;
    if (!e.attributes.empty()) {
        s += '[';
        for (std::size_t i = 0; i < e.attributes.size(); ++i)
            s += (i ? ";" : "") + e.attributes[i].name + "=" + e.attributes[i].value;
        s += ']';
    }
    if (!e.children.empty()) {
        s += '(';
        for (std::size_t i = 0; i < e.children.size(); ++i) {
            if (i)
                s += ',';
            // A child is either an element or a text run, so once element() gives null, text()
            // must be set for the dereference below.
            if (const Fb2Element* c = e.children[i].element())
                s += dump(*c);
            else
                s += '"' + *e.children[i].text() + '"';
        }
        s += ')';
    }
    return s;
}

std::string kinds(const std::vector<Fb2Warning>& w)
{
    std::string s;
    for (const auto& x : w) {
        s += (s.empty() ? "" : ",") + std::string(fb2_warning_name(x.kind));
        // Only xml_errors shows its count: a thousand syntax errors read "xml_errors=1000", while
        // closed elements leave just their name.
        if (x.kind == Fb2WarningKind::xml_errors)
            s += "=" + std::to_string(x.count);
    }
    return s;
}

// The tree as text, or "error:<kind>".
std::string build(std::string_view text, std::string& warnings, const Fb2Limits& limits = {}, bool metadata = false)
{
    std::vector<Fb2Warning> w;
    auto r = build_document_tree(text, limits, metadata, w);
    // Replaces the caller's string instead of extending it, and runs before the result is tested,
    // so a failed build reports its warnings too.
    warnings = kinds(w);
    if (!r)
        return "error:" + std::string(fb2_error_name(r.error().kind));
    return dump(r->root);
}

TEST(DocumentTree, LenientBuilding)
{
    struct Case {
        std::string in;
        std::string tree;
        std::string warnings;
    };
    // An end tag closes the inner elements still open, and a stray one is ignored, which lets "t"
    // and "u" join into one run. Whatever stands outside the first root is dropped without a
    // warning. In text &#0; and &nbsp; vanish, but an attribute value keeps &nbsp; as written. A
    // repeated attribute keeps its first value; l:href and xlink:href both survive because they
    // are repeated only once their prefixes are gone.
    const Case cases[] = {
        { "<r><a><b>x</a></r>", "r(a(b(\"x\")))", "elements_closed" },
        { "<r><a>t</b>u</a></r>", "r(a(\"tu\"))", "" },
        { "<r><a><b>x", "r(a(b(\"x\")))", "elements_closed" },
        { "<r>a<!-- c -->b<?pi x?></r>", "r(\"ab\")", "" },
        { "<r>x&amp;y<![CDATA[<t>&amp;]]></r>", "r(\"x&y<t>&amp;\")", "" },
        { "<r>&#0;&nbsp;&#X41;&#65;</r>", "r(\"A\")", "" },
        { "<r>a\r\nb\rc\n</r>", "r(\"a\nb\nc\n\")", "" },
        { "pre<r/>mid<s>t</s>post", "r", "" },
        { "<?xml version=\"1.0\"?>\n<r> <p/> </r>", "r(\" \",p,\" \")", "" },
        { "<fb:FictionBook xmlns:fb=\"urn:fb\"><fb:body/></fb:FictionBook>", "FictionBook[fb=urn:fb](body)", "" },
        { "<r a=\"1\" a=\"2\" l:href=\"#x\" xlink:href=\"#y\" b='x&#10;y\tz' c=\"p&nbsp;q\" d=unq e/>",
            "r[a=1;href=#x;href=#y;b=x\ny z;c=p&nbsp;q;d=unq;e=]", "" },
        { "<r a=\"x\r\ny\" \"junk\" b=\"2\"/>", "r[a=x y;b=2]", "" },
        // A syntax error is stepped over one byte past where it began.
        { "<r><p>a&b</p></r>", "r(p(\"ab\"))", "xml_errors=1" },
        { "<r><!DOCTYPE x><p/></r>", "r(\"!DOCTYPE x>\",p)", "xml_errors=1" },
        { "just text", "error:not_fb2", "" },
        { "&&", "error:malformed", "" },
        { "", "error:not_fb2", "" },
    };
    for (const auto& c : cases) {
        std::string w;
        EXPECT_EQ(build(c.in, w), c.tree) << c.in;
        EXPECT_EQ(w, c.warnings) << c.in;
    }
}

TEST(DocumentTree, MalformedCarriesTheFirstError)
{
    std::vector<Fb2Warning> w;
    // Neither "&&" nor "just text" yields a root; the syntax errors met on the way make this one
    // malformed and not not_fb2.
    auto r = build_document_tree("&&", Fb2Limits {}, false, w);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, Fb2ErrorKind::malformed);
    EXPECT_NE(r.error().message.find("&"), std::string::npos);
}

TEST(DocumentTree, DepthLimit)
{
    auto nested = [](int n, std::string_view inner) {
        std::string s;
        for (int i = 0; i < n; ++i)
            s += "<d>";
        s += inner;
        return s;
    };
    std::string w;
    EXPECT_NE(build(nested(128, ""), w).substr(0, 5), "error");
    // The empty element sits at level 129 and still passes, whereas a 129th start tag left open
    // does not.
    EXPECT_NE(build(nested(128, "<e/>"), w).substr(0, 5), "error");
    EXPECT_EQ(build(nested(129, ""), w), "error:too_deep");
}

TEST(DocumentTree, ElementLimit)
{
    Fb2Limits limits;
    // The root counts as well: r and four a elements make exactly five, and a sixth fails whether
    // it is written as an empty tag or as a pair.
    limits.max_elements = 5;
    std::string w;
    EXPECT_EQ(build("<r><a/><a/><a/><a/></r>", w, limits), "r(a,a,a,a)");
    EXPECT_EQ(build("<r><a/><a/><a/><a/><a/></r>", w, limits), "error:too_many_nodes");
    EXPECT_EQ(build("<r><a/><a/><a/><a/><b></b></r>", w, limits), "error:too_many_nodes");
}

TEST(DocumentTree, StopsAfterAThousandErrors)
{
    auto doc = [](int errors) {
        std::string s = "<r>";
        for (int i = 0; i < errors; ++i)
            s += "a&b";
        return s + "</r>";
    };
    std::string w;
    build(doc(1000), w);
    EXPECT_EQ(w, "xml_errors=1000");
    std::string tree = build(doc(1001), w);
    // Reading stopped at the 1001st error: the end tag was never seen.
    EXPECT_EQ(w, "elements_closed,xml_errors=1001");
    // Each "&" is skipped, so the text is "a", then "ba" for every one of the first 1000 errors.
    // The last "a" comes from the 1001st group, whose "b" lies behind the error that ended
    // reading.
    std::string text = "a";
    for (int i = 0; i < 1000; ++i)
        text += "ba";
    EXPECT_EQ(tree, "r(\"" + text + "\")");
}

TEST(DocumentTree, MetadataModeDropsBookTextButKeepsTheCover)
{
    const std::string doc = "<FictionBook xmlns:l=\"http://www.w3.org/1999/xlink\">"
                            "<description><title-info><book-title>T</book-title>"
                            "<coverpage><image l:href=\"#c.jpg\"/></coverpage></title-info></description>"
                            "<body><p>story</p></body>"
                            "<binary id=\"d\">QUFB</binary><binary id=\"c.jpg\">QkJC</binary><binary>Q0ND</binary>"
                            "</FictionBook>";
    std::string w;
    // The p element stays but loses its text. Of the three binaries only c.jpg keeps its data,
    // because the coverpage image refers to it; the others remain as empty elements.
    EXPECT_EQ(build(doc, w, {}, true),
        "FictionBook[l=http://www.w3.org/1999/xlink](description(title-info(book-title(\"T\"),"
        "coverpage(image[href=#c.jpg]))),body(p),binary[id=d],binary[id=c.jpg](\"QkJC\"),binary)");
    EXPECT_EQ(build(doc, w, {}, false).find("story") != std::string::npos, true);
}

} // namespace
} // namespace fb2
