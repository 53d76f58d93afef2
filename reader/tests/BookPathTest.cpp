/*
 * Checks the small text functions that turn references found in a book into archive names, along
 * with the media type and UUID lookups. Each test is a table of inputs and exact results, and a
 * refusal shows as an empty optional or as false. resolve_href joins a folder and a reference and
 * cleans up the result, while is_safe_book_path only judges a finished path and changes nothing.
 */
#include "reader/BookPath.h"
#include "reader/MediaType.h"
#include "reader/PercentCodec.h"
#include "reader/UuidUrn.h"

#include <gtest/gtest.h>

using namespace reader;

TEST(BookPath, StripFragment)
{
    // The cut is made at the first '?' or '#', so a query goes along with the fragment, and a
    // reference that is only a fragment leaves an empty string.
    EXPECT_EQ(href_strip_fragment("chapter.xhtml#p3"), "chapter.xhtml");
    EXPECT_EQ(href_strip_fragment("chapter.xhtml?x=1#p3"), "chapter.xhtml");
    EXPECT_EQ(href_strip_fragment("#p3"), "");
    EXPECT_EQ(href_strip_fragment("plain.xhtml"), "plain.xhtml");
}

TEST(BookPath, Resolve)
{
    struct Case {
        const char* folder;
        const char* href;
        std::optional<std::string> out;
    };
    const std::optional<std::string> refused;
    // Percent escapes are decoded before the path is taken apart, so %2e%2e climbs like ".." and
    // %2F separates folders. A segment that starts with one letter and a colon is refused as a
    // drive, while bb:c passes. Climbing above the root is refused, and so is a result with
    // nothing left, as for ".." in OEBPS.
    for (const auto& c : {
             Case { "OEBPS/Text", "../Images/a.jpg", "OEBPS/Images/a.jpg" },
             Case { "OEBPS/Text/", "../Images/a.jpg", "OEBPS/Images/a.jpg" },
             Case { "OEBPS", "../Images/a.jpg", "Images/a.jpg" },
             Case { "", "../Images/a.jpg", refused },
             Case { "OEBPS", "./a.xhtml", "OEBPS/a.xhtml" },
             Case { "OEBPS", "a.xhtml", "OEBPS/a.xhtml" },
             Case { "OEBPS", "a//b.xhtml", "OEBPS/a/b.xhtml" },
             Case { "", "http://example.com/a.xhtml", refused },
             Case { "", "C:/Windows/a.xhtml", refused },
             Case { "", "C:", refused },
             Case { "OEBPS", "/etc/passwd", refused },
             Case { "OEBPS", "a\\b.xhtml", refused },
             Case { "OEBPS", "a/bb:c", "OEBPS/a/bb:c" },
             Case { "OEBPS", "a/C:x", refused },
             Case { "OEBPS", "My%20Book.xhtml", "OEBPS/My Book.xhtml" },
             Case { "OEBPS", "a%zz.xhtml", refused },
             Case { "OEBPS", "a%4", refused },
             Case { "OEBPS", "%FF.xhtml", refused },
             Case { "OEBPS", "%2e%2e/x", "x" },
             Case { "OEBPS", "%2e%2e/%2e%2e/x", refused },
             Case { "OEBPS", "a%2Fb", "OEBPS/a/b" },
             Case { "OEBPS", "a%5Cb", refused },
             Case { "OEBPS", "a%0Ab", refused },
             Case { "OEBPS", "a\xC2\x85" "b", refused },
             Case { "OEBPS/x", "..", "OEBPS" },
             Case { "OEBPS", "..", refused },
             Case { "", "", refused },
         }) {
        EXPECT_EQ(resolve_href(c.folder, c.href), c.out) << c.folder << " + " << c.href;
    }
}

TEST(BookPath, SafePaths)
{
    for (const char* ok : { "a", "OEBPS/ch1.xhtml", "a/bb:c", "\xC3\xA9t\xC3\xA9.txt" })
        EXPECT_TRUE(is_safe_book_path(ok)) << ok;
    // Several of these, such as "./a" and "a//b", are forms that resolve_href would tidy up. Here
    // they are refused, since a finished path must already be in its plain form.
    for (const char* bad : { "", "/a", "a//b", "a/", "./a", "a/../b", "..", "c:/x", "a/Z:", "a\\b", "a\x01" })
        EXPECT_FALSE(is_safe_book_path(bad)) << bad;
}

TEST(PercentCodec, EncodeAndDecode)
{
    std::string out;
    // The flag decides whether '/' is kept, which suits whole paths, or becomes %2F, which suits a
    // single segment.
    percent_encode("a b/c", false, out);
    EXPECT_EQ(out, "a%20b%2Fc");
    out.clear();
    percent_encode("a b/c", true, out);
    EXPECT_EQ(out, "a%20b/c");
    out.clear();
    percent_encode("\xC3\xA9%?#-._~!$&'()*+,;=:@", false, out);
    EXPECT_EQ(out, "%C3%A9%25%3F%23-._~!$&'()*+,;=:@");

    EXPECT_EQ(percent_decode("%C3%a9x"), "\xC3\xA9x");
    EXPECT_FALSE(percent_decode("%"));
    // The escape itself is well formed, but the byte C3 alone is not complete UTF-8, so decoding
    // fails.
    EXPECT_FALSE(percent_decode("%C3"));
}

TEST(MediaType, Extensions)
{
    EXPECT_EQ(image_media_type("jpe"), "image/jpeg");
    EXPECT_EQ(image_media_type("webp"), "image/webp");
    // The lookup compares exactly, so callers must pass the extension in lower case and without
    // its dot.
    EXPECT_FALSE(image_media_type("JPG"));
    EXPECT_FALSE(image_media_type("ttf"));
    EXPECT_EQ(font_media_type("ttc"), "font/collection");
    EXPECT_EQ(font_media_type("woff2"), "font/woff2");
    EXPECT_FALSE(font_media_type("png"));
}

TEST(UuidUrn, Parse)
{
    Uuid expected { 0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xde, 0xf0, 0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef };
    EXPECT_EQ(parse_uuid_urn("urn:uuid:12345678-9abc-def0-0123-456789abcdef"), expected);
    EXPECT_EQ(parse_uuid_urn("  URN:UUID:12345678-9ABC-DEF0-0123-456789ABCDEF\n"), expected);
    // Hyphens are skipped wherever they stand; what counts is that exactly 32 hex digits remain.
    // The next two lines have 31 and 33 digits and are refused.
    EXPECT_EQ(parse_uuid_urn("urn:uuid:-1234-56789abcdef00123456789abcdef--"), expected);
    EXPECT_FALSE(parse_uuid_urn("urn:uuid:12345678-9abc-def0-0123-456789abcde"));
    EXPECT_FALSE(parse_uuid_urn("urn:uuid:12345678-9abc-def0-0123-456789abcdef0"));
    EXPECT_FALSE(parse_uuid_urn("urn:uuid:12345678-9abc-def0-0123-456789abcdeg"));
    EXPECT_FALSE(parse_uuid_urn("12345678-9abc-def0-0123-456789abcdef"));
}
