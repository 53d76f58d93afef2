#include "meta/EpubRewrite.h"

#include "reader/BookArchive.h"
#include "reader/tests/ZipBuilder.h"

#include <gtest/gtest.h>

using namespace meta;
using reader::test::FakeEntry;

namespace {

const std::string kContainer = R"(<container xmlns="urn:oasis:names:tc:opendocument:xmlns:container"><rootfiles>
<rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/></rootfiles></container>)";
const std::string kOpf = R"(<?xml version='1.0' encoding='utf-8'?>
<package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="id"><metadata xmlns:dc="http://purl.org/dc/elements/1.1/">
<dc:identifier id="id">x</dc:identifier><dc:title>T</dc:title></metadata><manifest/><spine/></package>)";
const std::string kFonts = R"(<encryption xmlns="urn:oasis:names:tc:opendocument:xmlns:container" xmlns:enc="http://www.w3.org/2001/04/xmlenc#">
<enc:EncryptedData><enc:EncryptionMethod Algorithm="http://www.idpf.org/2008/embedding"/><enc:CipherData>
<enc:CipherReference URI="OEBPS/f.otf"/></enc:CipherData></enc:EncryptedData></encryption>)";
const std::string kAes = R"(<encryption xmlns="urn:oasis:names:tc:opendocument:xmlns:container" xmlns:enc="http://www.w3.org/2001/04/xmlenc#">
<enc:EncryptedData><enc:EncryptionMethod Algorithm="http://www.w3.org/2001/04/xmlenc#aes128-cbc"/><enc:CipherData>
<enc:CipherReference URI="OEBPS/a.xhtml"/></enc:CipherData></enc:EncryptedData></encryption>)";

std::vector<FakeEntry> book(std::vector<FakeEntry> extra = {})
{
    std::vector<FakeEntry> e = { { "OEBPS/a.xhtml", "<html/>" }, { "META-INF/container.xml", kContainer },
        { "OEBPS/content.opf", kOpf }, { "MIMETYPE", "application/epub+zip", false } };
    e.insert(e.end(), extra.begin(), extra.end());
    return e;
}

EmbedResult<EpubAddition> same(const EpubPackage& p) { return EpubAddition { p.text, std::nullopt, {}, std::nullopt }; }

EmbedResult<std::vector<std::uint8_t>> rebuild(const std::vector<FakeEntry>& entries,
    const PackageRewrite& rewrite = same)
{
    auto bytes = reader::test::build_zip(entries);
    return rebuild_epub(bytes, rewrite);
}

TEST(RebuildEpub, LayoutAndContent)
{
    bool saw_fonts = false;
    auto out = rebuild(book({ { "META-INF/encryption.xml", kFonts }, { "OEBPS/images/zolva-cover.png", "old" },
                          { "OEBPS/", "", false } }),
        [&](const EpubPackage& p) -> EmbedResult<EpubAddition> {
            saw_fonts = p.has_obfuscated_resources;
            EXPECT_EQ(p.folder, "OEBPS/");
            EXPECT_TRUE(p.text.starts_with("<?xml version=\"1.0\" encoding=\"utf-8\"?>"));
            return EpubAddition { p.text, std::vector<std::uint8_t> { 0xFF, 0xD8, 0xFF }, "OEBPS/images/zolva-cover.jpg",
                "<html/>" };
        });
    ASSERT_TRUE(out);
    EXPECT_TRUE(saw_fonts);
    auto a = reader::open_archive_bytes(std::make_shared<const reader::Bytes>(*out), reader::ReaderLimits {});
    ASSERT_TRUE(a);
    std::vector<std::string> names;
    for (const auto& e : (*a)->entries())
        names.push_back(e.name);
    std::vector<std::string> want = { "mimetype", "OEBPS/a.xhtml", "META-INF/container.xml", "META-INF/encryption.xml",
        "OEBPS/content.opf", "OEBPS/images/zolva-cover.jpg", "OEBPS/text/zolva-cover.xhtml" };
    EXPECT_EQ(names, want);
    EXPECT_EQ((*a)->entries()[0].compressed, 20u); // stored
    auto opf = reader::archive_read_entry_capped(**a, *(*a)->find("OEBPS/content.opf"), 1 << 20);
    EXPECT_NE(std::string(opf->begin(), opf->end()).find("<dc:title>T</dc:title>"), std::string::npos);
}

TEST(RebuildEpub, Refusals)
{
    FakeEntry locked { "OEBPS/b.xhtml", "x" };
    locked.flags = 1;
    struct Case {
        const char* what;
        std::vector<FakeEntry> entries;
        EmbedError error;
    };
    const Case cases[] = {
        { "rights marker", book({ { "meta-inf/RIGHTS.xml", "" } }), EmbedError::drm },
        { "encrypted entry", book({ locked }), EmbedError::drm },
        { "climbing name", book({ { "OEBPS/../../evil.txt", "x" } }), EmbedError::drm },
        { "encryption beyond fonts", book({ { "META-INF/encryption.xml", kAes } }), EmbedError::drm },
        { "broken encryption record", book({ { "META-INF/encryption.xml", "<encryption>" } }), EmbedError::drm },
        { "no container", { { "OEBPS/content.opf", kOpf } }, EmbedError::missing_part },
        { "no package", { { "META-INF/container.xml", kContainer } }, EmbedError::missing_part },
        { "bad package", { { "META-INF/container.xml", kContainer }, { "OEBPS/content.opf", "<package><x></package>" } },
            EmbedError::bad_xml },
        { "doctype", { { "META-INF/container.xml", kContainer },
                         { "OEBPS/content.opf", "<!DOCTYPE p [<!ENTITY e 'x'>]>" + kOpf.substr(kOpf.find("<package")) } },
            EmbedError::bad_xml },
        { "bomb package", { { "META-INF/container.xml", kContainer }, { "OEBPS/content.opf", std::string(20 << 20, ' ') } },
            EmbedError::too_large },
    };
    for (const auto& c : cases) {
        auto r = rebuild(c.entries);
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error(), c.error) << c.what;
    }

    // A rewrite failure reaches the caller, and so does a package it breaks.
    auto failed = rebuild(book(), [](const EpubPackage&) -> EmbedResult<EpubAddition> {
        return platform::err(EmbedError::bad_xml);
    });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), EmbedError::bad_xml);
    auto broken = rebuild(book(), [](const EpubPackage&) -> EmbedResult<EpubAddition> {
        return EpubAddition { "<package><metadata>", std::nullopt, {}, std::nullopt };
    });
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error(), EmbedError::bad_xml);

    std::vector<std::uint8_t> huge(kMaxEmbedEpub + 1, 0);
    EXPECT_EQ(rebuild_epub(huge, same).error(), EmbedError::too_large);
}

} // namespace
