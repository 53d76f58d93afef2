/*
 * Feeds package documents through the cover rewrite and compares the returned text with exact
 * fragments, so indentation and attribute order matter as much as content. A shared sample that
 * already carries competing cover declarations passes through a local helper, which picks the
 * image href from the media type, expects success and checks that the result still parses. Inputs
 * that have to be refused bypass the helper and call rewrite_opf_cover directly, since the helper
 * would record a test failure. The generated cover page is checked on its own, apart from any
 * package.
 */
#include "meta/OpfCover.h"

#include "xml/Parser.h"

#include <gtest/gtest.h>

using namespace meta;

namespace {

// The blanks and capitals in " COVER " and " Cover " force the rewrite to trim and ignore case
// when it looks for old declarations. Two items claim cover-image, one of them beside another
// property, and the meta with property="cover" is a decoy that has to stay.
const std::string kPackage = R"(<?xml version="1.0" encoding="utf-8"?>
<package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="uid">
  <metadata xmlns:dc="http://purl.org/dc/elements/1.1/">
    <dc:identifier id="uid">x</dc:identifier>
    <meta name=" COVER " content="old"/>
    <meta property="cover">stays</meta>
  </metadata>
  <manifest>
    <item id="old" href="old.jpg" media-type="image/jpeg" properties="cover-image nav"/>
    <item id="older" href="older.jpg" media-type="image/jpeg" properties="cover-image"/>
    <item id="a" href="a.xhtml" media-type="application/xhtml+xml"/>
  </manifest>
  <spine>
    <itemref idref="a"/>
  </spine>
  <guide>
    <reference type=" Cover " title="Old" href="old.xhtml"/>
    <reference type="toc" title="Contents" href="a.xhtml"/>
  </guide>
</package>
)";

// The search resumes one character after each hit, so overlapping matches count too: "aa" is found
// twice in "aaa".
std::size_t count(const std::string& text, const std::string& what)
{
    std::size_t n = 0;
    for (std::size_t i = text.find(what); i != std::string::npos; i = text.find(what, i + 1))
        ++n;
    return n;
}

OpfCoverResult rewrite(const std::string& text, bool add_page, std::string_view media = "image/jpeg")
{
    // The href is derived from media, but media itself is passed on unchanged, so the two can
    // disagree for a type without its own extension.
    auto r = rewrite_opf_cover(text, cover_image_href(media), media, add_page);
    EXPECT_TRUE(r);
    // EXPECT_TRUE does not end the function, so a failed result has to be caught here before r->
    // is used. The caller then goes on with empty text.
    if (!r)
        return {};
    EXPECT_TRUE(xml::xml_parse_document(r->text)) << r->text;
    return *r;
}

TEST(OpfCover, WithdrawsEarlierDeclarations)
{
    auto r = rewrite(kPackage, false);
    EXPECT_FALSE(r.cover_page_used);
    const std::string& t = r.text;
    // Just the cover-image token leaves the list, so nav survives. On the next item it was the
    // sole token, and the whole attribute goes with it.
    EXPECT_NE(t.find(R"(<item id="old" href="old.jpg" media-type="image/jpeg" properties="nav"/>)"), std::string::npos);
    EXPECT_NE(t.find(R"(<item id="older" href="older.jpg" media-type="image/jpeg"/>)"), std::string::npos);
    EXPECT_EQ(count(t, "cover-image"), 1u);
    // The new item sits on its own line directly before the closing tag, indented by four spaces,
    // and the closing tag keeps its two.
    EXPECT_NE(t.find("\n    <item id=\"zolva-cover-img\" href=\"images/zolva-cover.jpg\" media-type=\"image/jpeg\" "
                     "properties=\"cover-image\"/>\n  </manifest>"),
        std::string::npos);
    EXPECT_EQ(t.find("COVER"), std::string::npos);
    EXPECT_NE(t.find(R"(<meta property="cover">stays</meta>)"), std::string::npos);
    EXPECT_NE(t.find("\n    <meta name=\"cover\" content=\"zolva-cover-img\"/>\n  </metadata>"), std::string::npos);
    // Without the cover page neither spine nor guide change.
    EXPECT_NE(t.find("<reference type=\" Cover \""), std::string::npos);
    EXPECT_EQ(t.find(std::string(kCoverPageId)), std::string::npos);
}

TEST(OpfCover, CoverPageTwiceStaysSingle)
{
    auto once = rewrite(kPackage, true);
    EXPECT_TRUE(once.cover_page_used);
    EXPECT_NE(once.text.find("<spine>\n    <itemref idref=\"zolva-cover-page\"/>\n    <itemref idref=\"a\"/>"),
        std::string::npos);
    EXPECT_EQ(once.text.find("type=\" Cover \""), std::string::npos);
    EXPECT_NE(once.text.find("<reference type=\"toc\""), std::string::npos);

    // The second run starts from text that already has a cover page. Even with add false that page
    // is kept and reported as used, since the flag governs adding a page and does not remove one.
    for (bool add : { true, false }) {
        // Switching to PNG changes the image href, so a leftover item from the first run would
        // show up as a .jpg path or a second id.
        auto twice = rewrite(once.text, add, "image/png");
        EXPECT_TRUE(twice.cover_page_used) << add;
        const std::string& t = twice.text;
        EXPECT_EQ(count(t, "id=\"zolva-cover-img\""), 1u);
        EXPECT_EQ(count(t, "href=\"images/zolva-cover.png\""), 1u);
        EXPECT_EQ(count(t, "images/zolva-cover.jpg"), 0u);
        EXPECT_EQ(count(t, "name=\"cover\""), 1u);
        EXPECT_EQ(count(t, "id=\"zolva-cover-page\""), 1u);
        EXPECT_EQ(count(t, "idref=\"zolva-cover-page\""), 1u);
        EXPECT_EQ(count(t, "type=\"cover\""), 1u);
    }

    // An old cover page further down the spine moves to the front.
    std::string later = kPackage;
    // 20 is the length of the itemref text being replaced. The manifest gets no item for the cover
    // page, so in the run without add_page below the spine entry alone is enough to set
    // cover_page_used.
    later.replace(later.find("<itemref idref=\"a\"/>"), 20, "<itemref idref=\"a\"/><itemref idref=\"zolva-cover-page\"/>");
    auto moved = rewrite(later, true);
    // The line break straight after the second itemref proves that the later entry was taken out
    // and not merely repeated at the front.
    EXPECT_NE(moved.text.find("<spine>\n    <itemref idref=\"zolva-cover-page\"/>\n    <itemref idref=\"a\"/>\n"),
        std::string::npos);
    auto kept = rewrite(later, false);
    EXPECT_TRUE(kept.cover_page_used);
    EXPECT_NE(kept.text.find("<itemref idref=\"a\"/><itemref idref=\"zolva-cover-page\"/>"), std::string::npos);
}

TEST(OpfCover, Epub2HasNoManifestProperties)
{
    std::string v2 = kPackage;
    // 13 characters cover version="3.0" with its quotes; the XML declaration says 1.0 and is not
    // matched.
    v2.replace(v2.find("version=\"3.0\""), 13, "version=\"2.0\"");
    auto r = rewrite(v2, true);
    EXPECT_NE(r.text.find("<item id=\"zolva-cover-img\" href=\"images/zolva-cover.jpg\" media-type=\"image/jpeg\"/>"),
        std::string::npos);
    EXPECT_NE(r.text.find("<item id=\"zolva-cover-page\" href=\"text/zolva-cover.xhtml\" "
                          "media-type=\"application/xhtml+xml\"/>"),
        std::string::npos);
    EXPECT_NE(r.text.find("<meta name=\"cover\" content=\"zolva-cover-img\"/>"), std::string::npos);
    // The sample's own cover-image properties are withdrawn as well, although a 2.0 package gets
    // no new one.
    EXPECT_EQ(r.text.find("cover-image"), std::string::npos);
}

TEST(OpfCover, NamesTypesAndGaps)
{
    EXPECT_EQ(cover_image_href("image/webp"), "images/zolva-cover.webp");
    EXPECT_EQ(cover_image_href("image/png"), "images/zolva-cover.png");
    // Types without an extension of their own fall back to .jpg, and the comparison is
    // case-sensitive, so "IMAGE/PNG" falls back too.
    EXPECT_EQ(cover_image_href("image/gif"), "images/zolva-cover.jpg");
    EXPECT_EQ(cover_image_href("IMAGE/PNG"), "images/zolva-cover.jpg");
    auto gif = rewrite(kPackage, false, "image/gif");
    EXPECT_NE(gif.text.find(R"(href="images/zolva-cover.jpg" media-type="image/gif")"), std::string::npos);

    // The new meta has to copy the opf prefix of the metadata element. The empty spine is
    // acceptable because no page is added, and no guide is created.
    const std::string no_guide = R"(<package><opf:metadata xmlns:opf="o"></opf:metadata><manifest></manifest><spine/></package>)";
    auto r = rewrite(no_guide, false);
    EXPECT_EQ(r.text.find("guide"), std::string::npos);
    EXPECT_NE(r.text.find("<opf:meta name=\"cover\""), std::string::npos);

    // One input lacks the metadata element, the other never closes its manifest.
    for (std::string bad : { std::string("<package><manifest></manifest></package>"),
             std::string("<package><metadata></metadata><manifest></package>") }) {
        auto f = rewrite_opf_cover(bad, "images/zolva-cover.jpg", "image/jpeg", false);
        ASSERT_FALSE(f) << bad;
        EXPECT_EQ(f.error(), EmbedError::bad_xml);
    }
    // A missing spine matters when a page has to be added to it; the image alone can be declared
    // without one.
    const std::string no_spine = "<package><metadata></metadata><manifest></manifest></package>";
    EXPECT_TRUE(rewrite_opf_cover(no_spine, "images/zolva-cover.jpg", "image/jpeg", false));
    EXPECT_EQ(rewrite_opf_cover(no_spine, "images/zolva-cover.jpg", "image/jpeg", true).error(), EmbedError::bad_xml);

    // Tabs and runs of blanks separate tokens, and the remaining ones are joined again by single
    // spaces.
    EXPECT_EQ(properties_without_cover_image(" nav\tcover-image  svg "), "nav svg");
}

TEST(OpfCover, CoverPage)
{
    const std::string page = cover_page_xhtml(std::string(" Salt & Pepper "), "images/zolva-cover.png");
    EXPECT_TRUE(page.starts_with("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!DOCTYPE html>\n"));
    EXPECT_NE(page.find("<title>Salt &amp; Pepper</title>"), std::string::npos);
    // The page lives under text/, so the package-relative image href needs a leading "../".
    EXPECT_NE(page.find(R"(<image width="1200" height="1800" xlink:href="../images/zolva-cover.png"/>)"),
        std::string::npos);
    EXPECT_EQ(count(page, "\n"), 8u);
    EXPECT_NE(page.find("<body epub:type=\"cover\">"), std::string::npos);
    // Passing false selects the EPUB 2 form, with an XHTML 1.1 doctype and neither epub:
    // attributes nor the short charset meta.
    const std::string epub2 = cover_page_xhtml(std::nullopt, "images/zolva-cover.jpg", false);
    EXPECT_NE(epub2.find("//W3C//DTD XHTML 1.1//EN"), std::string::npos);
    EXPECT_EQ(epub2.find("epub:"), std::string::npos);
    EXPECT_EQ(epub2.find("charset=\"utf-8\"/>"), std::string::npos);
    // A missing title and one made of blanks both end in the fallback "Cover".
    for (auto title : { std::optional<std::string>(), std::optional<std::string>("  ") })
        EXPECT_NE(cover_page_xhtml(title, "images/zolva-cover.jpg").find("<title>Cover</title>"), std::string::npos);
}

} // namespace
