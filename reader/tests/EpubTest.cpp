/*
 * Follows an EPUB from its container file to the package document and on to the protection of its
 * fonts. The container names the package path, the package is parsed relative to that path, and
 * its identifiers then yield the font keys. Helpers wrap short XML fragments in the element each
 * parser expects, so a test shows only the part it is about. The last test runs the whole chain on
 * installed books, through the same calls in the order a reader needs them.
 */
#include "reader/BookArchive.h"
#include "reader/Container.h"
#include "reader/DocumentParser.h"
#include "reader/Package.h"
#include "reader/Protection.h"

#include "ZipBuilder.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace reader;
using namespace reader::test;

namespace {

ReaderResult<std::string> container(const std::string& xml, const ReaderLimits& limits = {})
{
    return parse_container_xml(as_bytes(xml), limits);
}

// The argument holds complete rootfile elements, none or several, and not just attributes.
std::string rootfile(const std::string& attrs)
{
    return "<?xml version=\"1.0\"?><container version=\"1.0\" xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">"
           "<rootfiles>" + attrs + "</rootfiles></container>";
}

// The path matters because its folder, OEBPS by default, is the base for every href in the
// package. On failure an empty document is returned, so the checks that follow fail without a
// crash.
PackageDocument package(const std::string& xml, std::string_view path = "OEBPS/content.opf")
{
    auto r = parse_package_document(as_bytes(xml), path, {});
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : error_code(r.error()));
    return r.ok() ? std::move(r).value() : PackageDocument {};
}

ReaderResult<EncryptionMap> encryption(const std::string& body)
{
    std::string xml = "<encryption xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\" "
                      "xmlns:enc=\"http://www.w3.org/2001/04/xmlenc#\">" + body + "</encryption>";
    return parse_encryption_xml(as_bytes(xml), {});
}

// One encrypted item as the encryption list writes it: how it was treated and which archive entry
// it concerns.
std::string font_data(const std::string& algorithm, const std::string& uri)
{
    return "<enc:EncryptedData><enc:EncryptionMethod Algorithm=\"" + algorithm + "\"/>"
           "<enc:CipherData><enc:CipherReference URI=\"" + uri + "\"/></enc:CipherData></enc:EncryptedData>";
}

// Takes any range of bytes, so it serves both kinds of key although their lengths differ. The high
// half of each byte comes first.
std::string hex(const auto& bytes)
{
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (std::uint8_t b : bytes) {
        s.push_back(digits[b >> 4]);
        s.push_back(digits[b & 15]);
    }
    return s;
}

} // namespace

TEST(Container, ChoosesThePackageRootfile)
{
    // The package type wins over the order of the elements and is compared without case or
    // surrounding spaces.
    EXPECT_EQ(*container(rootfile("<rootfile full-path=\"a.pdf\" media-type=\"application/pdf\"/>"
                                  "<rootfile full-path=\"OEBPS/b.opf\" media-type=\" Application/OEBPS-Package+XML \"/>")),
        "OEBPS/b.opf");
    EXPECT_EQ(*container(rootfile("<rootfile full-path=\"only.opf\"/>")), "only.opf");
    // No rootfile has the package type here, so the first one is taken, even though its type is a
    // different one.
    EXPECT_EQ(*container(rootfile("<rootfile full-path=\"first.opf\" media-type=\"text/plain\"/>"
                                  "<rootfile full-path=\"second.opf\"/>")),
        "first.opf");
    // Spaces and the fragment are removed before the path is used.
    EXPECT_EQ(*container(rootfile("<rootfile full-path=\" OEBPS/content.opf#top \"/>")), "OEBPS/content.opf");
}

TEST(Container, RefusedPathsAreCorrupt)
{
    // A path that leaves the archive, a missing path and a missing rootfile all count as a damaged
    // container. The long path is one character over the limit; the check after the loop shows
    // that 1024 still pass.
    for (const std::string& bad : {
             rootfile("<rootfile full-path=\"/content.opf\"/>"),
             rootfile("<rootfile full-path=\"../content.opf\"/>"),
             rootfile("<rootfile full-path=\"C:/content.opf\"/>"),
             rootfile("<rootfile media-type=\"application/oebps-package+xml\"/>"),
             rootfile(""),
             rootfile("<rootfile full-path=\"" + std::string(1025, 'a') + "\"/>"),
         }) {
        auto r = container(bad);
        ASSERT_FALSE(r.ok()) << bad;
        EXPECT_EQ(r.error(), ReaderError::corrupt) << bad;
    }
    EXPECT_TRUE(container(rootfile("<rootfile full-path=\"" + std::string(1024, 'a') + "\"/>")).ok());
    ReaderLimits tiny;
    tiny.max_document_bytes = 20;
    EXPECT_EQ(container(rootfile("<rootfile full-path=\"a.opf\"/>"), tiny).error(), ReaderError::too_large);
}

TEST(Package, ReadsSections)
{
    // The sample mixes prefixed and plain elements and puts the spine before the manifest, so
    // neither prefix nor order may matter.
    auto doc = package(R"(<?xml version="1.0"?>
<opf:package xmlns:opf="http://www.idpf.org/2007/opf" xmlns:dc="urn:wrong" version="3.0" unique-identifier="BookId"
    dir="ltr" xml:lang="en" other="x">
  <spine toc="ncx" page-progression-direction="rtl">
    <itemref idref="c1" linear="no"/><itemref id="r2"/><itemref idref="c2" properties="page-spread-left"/>
  </spine>
  <opf:metadata xmlns:dc="http://purl.org/dc/elements/1.1/">
    <dc:identifier id="BookId">first</dc:identifier>
    <dc:title>T</dc:title>
    <opf:identifier id="BookId"> urn:uuid:12345678-9abc-def0-0123-456789abcdef </opf:identifier>
    <identifier>   </identifier>
  </opf:metadata>
  <manifest>
    <item id="c1" href="Text/ch1.xhtml#p2" media-type="application/xhtml+xml"/>
    <item id="nohref" media-type="text/css"/>
    <item id="scheme" href="http://example.com/x.html" media-type="text/html"/>
    <item id="up" href="../../x.html" media-type="text/html"/>
    <item id="c2" href=" Text/My%20ch2.xhtml " properties="svg"/>
  </manifest>
  <guide>
    <reference type="cover" title="Cover" href="Text/cover.xhtml#start"/>
    <reference type="toc" href="Text/toc.xhtml#"/>
    <reference type="text" href="Text/ch1.xhtml"/>
    <reference type="bad" href="/abs.xhtml"/>
  </guide>
</opf:package>)");
    // All three forms of identifier are found by their local name. Values are trimmed, and one
    // that holds only spaces stays in the list as an empty string.
    EXPECT_EQ(doc.identifiers,
        (std::vector<std::string> { "first", "urn:uuid:12345678-9abc-def0-0123-456789abcdef", "" }));
    // Two identifiers have the id BookId, and the later one is taken.
    EXPECT_EQ(doc.unique_identifier, "urn:uuid:12345678-9abc-def0-0123-456789abcdef");
    // version, unique-identifier, dir and xml:lang are kept in their written order. The namespace
    // declarations and the unknown attribute are left out.
    ASSERT_EQ(doc.attributes.size(), 4u);
    EXPECT_EQ(doc.attributes[0].name, "version");
    EXPECT_EQ(doc.attributes[1].name, "unique-identifier");
    EXPECT_EQ(doc.attributes[3].name, "xml:lang");

    ASSERT_TRUE(doc.metadata);
    // The section carries the namespaces it needs: its own dc declaration replaces the one on the
    // package, and opf is taken over from the package.
    EXPECT_EQ(*doc.metadata->attribute("xmlns:dc"), "http://purl.org/dc/elements/1.1/");
    EXPECT_EQ(*doc.metadata->attribute("xmlns:opf"), "http://www.idpf.org/2007/opf");

    // Two of five items remain. The others have no href, point to another site or climb above the
    // archive root, since ../../x.html goes up twice from the single folder OEBPS.
    ASSERT_EQ(doc.manifest.size(), 2u);
    EXPECT_EQ(doc.manifest[0].path, "OEBPS/Text/ch1.xhtml");
    EXPECT_EQ(doc.manifest[0].media_type, "application/xhtml+xml");
    EXPECT_EQ(doc.manifest[1].path, "OEBPS/Text/My ch2.xhtml");
    EXPECT_EQ(doc.manifest[1].media_type, "");
    EXPECT_EQ(doc.manifest[1].properties, "svg");

    EXPECT_EQ(doc.spine_toc, "ncx");
    EXPECT_EQ(doc.page_progression_direction, "rtl");
    // An itemref without an idref names nothing and is dropped.
    ASSERT_EQ(doc.spine.size(), 2u);
    EXPECT_EQ(doc.spine[0].linear, "no");
    EXPECT_EQ(doc.spine[1].idref, "c2");

    ASSERT_EQ(doc.guide.size(), 3u);
    EXPECT_EQ(doc.guide[0].path, "OEBPS/Text/cover.xhtml");
    EXPECT_EQ(doc.guide[0].fragment, "start");
    EXPECT_EQ(doc.guide[0].title, "Cover");
    // A '#' with nothing after it gives an empty fragment, while no '#' at all gives none, so the
    // two can be told apart.
    EXPECT_EQ(doc.guide[1].fragment, "");
    EXPECT_EQ(doc.guide[2].fragment, std::nullopt);
}

TEST(Package, EdgeCases)
{
    auto spaced = package("<package unique-identifier=\" BookId\"><metadata><dc:identifier id=\"BookId\">x"
                          "</dc:identifier></metadata></package>");
    // The reference is compared as written, and its leading space keeps it from matching the id.
    EXPECT_EQ(spaced.unique_identifier, std::nullopt);

    auto bare = package("<package version=\"2.0\"/>", "content.opf");
    EXPECT_FALSE(bare.metadata);
    EXPECT_TRUE(bare.manifest.empty() && bare.spine.empty() && bare.guide.empty());
    ASSERT_EQ(bare.attributes.size(), 1u);

    // A package at the top of the archive has no folder above it, so ../x.html is dropped and
    // a.html stays as it is.
    auto root = package("<package><manifest><item href=\"../x.html\"/><item href=\"a.html\"/></manifest></package>",
        "content.opf");
    ASSERT_EQ(root.manifest.size(), 1u);
    EXPECT_EQ(root.manifest[0].path, "a.html");

    // Element names keep their case in XML, so Package is not a package.
    EXPECT_EQ(parse_package_document(as_bytes("<Package/>"), "c.opf", {}).error(), ReaderError::corrupt);
    EXPECT_EQ(parse_package_document(as_bytes("no markup"), "c.opf", {}).error(), ReaderError::corrupt);
}

TEST(Protection, EncryptionList)
{
    auto idpf = encryption(font_data(std::string(kIdpfFontAlgorithm), "OEBPS/Fonts/a.otf"));
    ASSERT_TRUE(idpf.ok());
    EXPECT_EQ(idpf->size(), 1u);
    EXPECT_EQ(idpf->at("OEBPS/Fonts/a.otf"), FontObfuscation::idpf);

    // The first two items name the same file once the fragment is cut, and the later algorithm
    // wins after its spaces are trimmed. The two paths that leave the archive or start at its root
    // are dropped, which leaves one entry.
    auto later = encryption(font_data(std::string(kIdpfFontAlgorithm), "Fonts/a.otf#x")
        + font_data("  " + std::string(kAdobeFontAlgorithm) + " ", "Fonts/a.otf")
        + font_data(std::string(kIdpfFontAlgorithm), "../a.otf") + font_data(std::string(kIdpfFontAlgorithm), "/a.otf"));
    ASSERT_TRUE(later.ok());
    EXPECT_EQ(later->size(), 1u);
    EXPECT_EQ(later->at("Fonts/a.otf"), FontObfuscation::adobe);

    // A list without entries is valid and means that nothing is encrypted.
    EXPECT_TRUE(encryption("")->empty());

    // Whatever is not a known font algorithm means drm: a key element even beside a valid font,
    // real encryption, the right address in capitals, and an item that lacks the method or its
    // Algorithm attribute.
    for (const std::string& drm : {
             font_data(std::string(kIdpfFontAlgorithm), "a.otf") + "<enc:EncryptedKey/>",
             font_data("http://www.w3.org/2001/04/xmlenc#aes256-cbc", "OEBPS/ch1.xhtml"),
             font_data("HTTP://WWW.IDPF.ORG/2008/EMBEDDING", "a.otf"),
             std::string("<enc:EncryptedData><enc:CipherData><enc:CipherReference URI=\"a\"/></enc:CipherData>"
                         "</enc:EncryptedData>"),
             std::string("<enc:EncryptedData><enc:EncryptionMethod/></enc:EncryptedData>"),
         }) {
        auto r = encryption(drm);
        ASSERT_FALSE(r.ok()) << drm;
        EXPECT_EQ(r.error(), ReaderError::drm) << drm;
    }
}

TEST(Protection, MarkersAreExactNames)
{
    // The second archive differs in one capital letter, and that is enough for its entry not to
    // count as a marker.
    auto marked = open_archive_bytes(std::make_shared<const Bytes>(build_zip({ { .name = "META-INF/rights.xml", .data = "" },
                                         { .name = "META-INF/container.xml", .data = "" } })),
        {});
    auto unmarked = open_archive_bytes(
        std::make_shared<const Bytes>(build_zip({ { .name = "META-INF/Rights.xml", .data = "" } })), {});
    EXPECT_TRUE(has_protection_marker(**marked));
    EXPECT_FALSE(has_protection_marker(**unmarked));
}

TEST(Protection, FontKeys)
{
    PackageDocument uuid;
    uuid.unique_identifier = "urn:uuid:12345678-9abc-def0-0123-456789abcdef";
    uuid.identifiers = { *uuid.unique_identifier };
    auto k = derive_font_keys(uuid);
    // One identifier can serve both keys: the first is a SHA-1 digest of its text, 20 bytes long,
    // and the second is the 16 bytes of the UUID itself.
    ASSERT_TRUE(k.idpf && k.adobe);
    EXPECT_EQ(hex(*k.idpf), "92105805764eedfcfa7a0dab28124b3d5718b575");
    EXPECT_EQ(hex(*k.adobe), "123456789abcdef00123456789abcdef");

    PackageDocument isbn;
    isbn.unique_identifier = "978-3-16-148410-0";
    // The two keys may have different sources. The digest uses the unique identifier, here an
    // ISBN, while the UUID is searched for in the whole list.
    isbn.identifiers = { "978-3-16-148410-0", "urn:uuid:12345678-9abc-def0-0123-456789abcdef" };
    k = derive_font_keys(isbn);
    EXPECT_EQ(hex(*k.idpf), "354533096aa757cb158c816ec73916b05b6c5902");
    EXPECT_EQ(hex(*k.adobe), "123456789abcdef00123456789abcdef");

    PackageDocument spaced;
    spaced.unique_identifier = "a b\tc";
    // White space is removed before hashing, so "a b\tc" gives the well-known SHA-1 digest of
    // "abc".
    EXPECT_EQ(hex(*derive_font_keys(spaced).idpf), "a9993e364706816aba3e25717850c26c9cd0d89d");
    // A no-break space is not removed like the space and the tab; its two bytes are part of what
    // is hashed.
    spaced.unique_identifier = "a\xC2\xA0" "b";
    EXPECT_EQ(hex(*derive_font_keys(spaced).idpf), "a3256d02eb06787d15078a7ed2a32962ab7721e2");

    PackageDocument none;
    none.identifiers = { "isbn" };
    k = derive_font_keys(none);
    // Without a unique identifier there is nothing to hash, and "isbn" is no UUID, so neither key
    // exists.
    EXPECT_FALSE(k.idpf);
    EXPECT_FALSE(k.adobe);
}

// Real books made by others, installed from Debian packages.
TEST(RealEpub, OpensAndReadsThePackage)
{
    struct Book {
        const char* path;
        const char* package;
        const char* version;
        std::optional<std::string> unique;
    };
    // The first book has no identifier that matches its unique-identifier, so the expected value
    // is empty, while everything else about it must still be read.
    for (const auto& b : {
             Book { "/usr/share/doc/live-manual/epub/live-manual.en.epub", "OEBPS/content.opf", "2.0", std::nullopt },
             Book { "/usr/share/doc/ubuntu-packaging-guide-epub/ubuntu-packaging-guide.epub", "content.opf", "3.0",
                 "unknown" },
         }) {
        // A missing book fails the test instead of skipping it, so an incomplete setup cannot pass
        // unnoticed.
        ASSERT_TRUE(std::filesystem::exists(b.path)) << b.path << " missing: run scripts/install-deps.sh";
        auto archive = open_archive_file(b.path, {});
        ASSERT_TRUE(archive.ok()) << b.path;
        const BookArchive& a = **archive;
        EXPECT_FALSE(has_protection_marker(a));
        auto ci = a.find("META-INF/container.xml");
        ASSERT_TRUE(ci);
        // 33554432 bytes are 32 MiB, the most this test accepts for one entry.
        auto cbytes = archive_read_entry_capped(a, *ci, 33554432);
        ASSERT_TRUE(cbytes.ok());
        auto pkgPath = parse_container_xml(*cbytes, {});
        ASSERT_TRUE(pkgPath.ok());
        EXPECT_EQ(*pkgPath, b.package);

        // The path from the container is used twice: to find the entry, and below as the base for
        // the paths inside it.
        auto pkgBytes = archive_read_entry_capped(a, *a.find(*pkgPath), 33554432);
        ASSERT_TRUE(pkgBytes.ok());
        auto pkg = parse_package_document(*pkgBytes, *pkgPath, {});
        ASSERT_TRUE(pkg.ok());
        EXPECT_EQ(pkg->unique_identifier, b.unique);
        ASSERT_FALSE(pkg->attributes.empty());
        EXPECT_EQ(pkg->attributes[0].name, "version");
        EXPECT_EQ(pkg->attributes[0].value, b.version);
        ASSERT_TRUE(pkg->metadata);
        EXPECT_FALSE(collect_elements(*pkg->metadata, "title").empty());
        EXPECT_GT(pkg->spine.size(), 3u);
        // Every manifest item names an entry of the archive, and every spine
        // document parses.
        for (const auto& item : pkg->manifest)
            EXPECT_TRUE(a.find(item.path)) << item.path;
        for (const auto& item : pkg->manifest) {
            if (item.media_type != "application/xhtml+xml")
                continue;
            auto doc = archive_read_entry_capped(a, *a.find(item.path), 33554432);
            ASSERT_TRUE(doc.ok()) << item.path;
            auto tree = parse_book_xml(*doc, {});
            ASSERT_TRUE(tree.ok()) << item.path;
            // Only the local name is compared, so a root element with a prefix would pass too.
            EXPECT_EQ(local_name(tree->name), "html") << item.path;
        }
    }
}
