#include "meta/Embed.h"
#include "meta/EpubRewrite.h"
#include "meta/ReadMetadata.h"

#include "reader/BookArchive.h"

#include "meta/tests/TempDir.h"
#include "meta/tests/ZipRead.h"
#include "reader/tests/ZipBuilder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

using namespace meta;
using reader::test::FakeEntry;

namespace {

const std::string kContainer = R"(<?xml version="1.0"?>
<container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container">
<rootfiles><rootfile full-path="@PATH@" media-type="application/oebps-package+xml"/></rootfiles>
</container>)";

std::string container(const std::string& path)
{
    std::string c = kContainer;
    return c.replace(c.find("@PATH@"), 6, path);
}

const std::string kOpf = R"(<?xml version='1.0' encoding='UTF-8'?>
<package xmlns="http://www.idpf.org/2007/opf" version="2.0" unique-identifier="uid">
  <metadata xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:opf="http://www.idpf.org/2007/opf">
    <dc:identifier id="uid">urn:uuid:0a6f5e0e-1111-2222-3333-444455556666</dc:identifier>
    <dc:title>Old Title</dc:title>
    <dc:creator opf:role="aut">Old Author</dc:creator>
    <dc:language>de</dc:language>
  </metadata>
  <manifest>
    <item id="ncx" href="toc.ncx" media-type="application/x-dtbncx+xml"/>
    <item id="a" href="a.xhtml" media-type="application/xhtml+xml"/>
  </manifest>
  <spine toc="ncx"><itemref idref="a"/></spine>
  <guide><reference type="text" title="Start" href="a.xhtml"/></guide>
</package>
)";

const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(3000, 'p');

std::string opf_version(const std::string& version)
{
    std::string o = kOpf;
    return o.replace(o.find("version=\"2.0\""), 13, "version=\"" + version + "\"");
}

std::vector<FakeEntry> book(const std::string& folder = "OEBPS/", std::vector<FakeEntry> extra = {},
    const std::string& version = "2.0")
{
    std::vector<FakeEntry> e = { { "mimetype", "application/epub+zip", false },
        { "META-INF/container.xml", container(folder + "content.opf") }, { folder + "content.opf", opf_version(version) },
        { folder + "a.xhtml", "<html xmlns=\"http://www.w3.org/1999/xhtml\"><body>a</body></html>" } };
    e.insert(e.end(), extra.begin(), extra.end());
    return e;
}

EmbedMeta record()
{
    EmbedMeta m;
    m.title = "Harbour Lights";
    m.subtitle = "A Novel";
    m.authors = { { "Ann Author", "Author, Ann", PersonRole::author },
        { "Tom Translator", "Translator, Tom", PersonRole::translator } };
    m.series = { { 3.0, "Harbour" } };
    m.tags = { "Sea", "Mystery" };
    m.languages = { "en" };
    m.identifiers = { { "isbn", "9780306406157" } };
    m.description = "A quiet town.";
    m.publisher = "Dock Press";
    m.published = "2019-07-01";
    return m;
}

std::vector<std::uint8_t> read_file(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), {} };
}

// The structural rules of an embedded EPUB that every reader relies on.
void expect_sound_epub(const test::TempDir& dir, const std::vector<std::uint8_t>& bytes, const std::string& what)
{
    ASSERT_GT(bytes.size(), 58u) << what;
    EXPECT_EQ(std::string(bytes.begin() + 30, bytes.begin() + 38), "mimetype") << what;
    EXPECT_EQ(bytes[8] | (bytes[9] << 8), 0) << what << ": mimetype stored";
    EXPECT_EQ(std::string(bytes.begin() + 38, bytes.begin() + 58), "application/epub+zip") << what;
    auto path = dir.write("check.epub", bytes);
    const std::string cmd = "unzip -tqq '" + path.string() + "' >/dev/null 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << what << ": unzip -t";
}

TEST(EmbedEpub, RoundTripThroughTheReader)
{
    test::TempDir dir("embed-epub");
    EmbedCover cover { std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(kPng.data()), kPng.size()),
        "image/png" };
    for (std::string version : { "2.0", "3.0" }) {
        SCOPED_TRACE(version);
        auto source = reader::test::build_zip(book("OEBPS/", {}, version));
        auto out = embed_epub_metadata(source, record(), cover, std::string("Harbour Lights"), true);
        ASSERT_TRUE(out);
        expect_sound_epub(dir, *out, "generated");

        FileMetadata back = read_epub_metadata(dir.write("book.epub", *out));
        EXPECT_FALSE(back.problem);
        EXPECT_EQ(back.title, "Harbour Lights");
        if (version == "3.0") // EPUB 2 has no way to mark a subtitle
            EXPECT_EQ(back.subtitle, "A Novel");
        std::vector<MetaPerson> people = { { "Ann Author", "Author, Ann", PersonRole::author },
            { "Tom Translator", "Translator, Tom", PersonRole::translator } };
        EXPECT_EQ(back.people, people);
        EXPECT_EQ(back.series, (std::vector<MetaSeries> { { 3.0, "Harbour" } }));
        EXPECT_EQ(back.tags, (std::vector<std::string> { "Sea", "Mystery" }));
        EXPECT_EQ(back.languages, (std::vector<std::string> { "en" }));
        EXPECT_EQ(back.publisher, "Dock Press");
        EXPECT_EQ(back.published, "2019-07-01");
        EXPECT_EQ(back.description, "A quiet town.");
        std::vector<MetaIdentifier> ids = { { "uuid", "0a6f5e0e-1111-2222-3333-444455556666" },
            { "isbn", "9780306406157" } };
        EXPECT_EQ(back.identifiers, ids);
        ASSERT_TRUE(back.cover);
        EXPECT_EQ(back.cover->mime, "image/png");
        EXPECT_EQ(std::string(back.cover->bytes.begin(), back.cover->bytes.end()), kPng);

        auto zip = test::read_zip(*out);
        std::vector<std::string> names = { "mimetype", "META-INF/container.xml", "OEBPS/a.xhtml", "OEBPS/content.opf",
            "OEBPS/images/zolva-cover.png", "OEBPS/text/zolva-cover.xhtml" };
        EXPECT_EQ(zip.names, names);
        EXPECT_NE(zip.text["OEBPS/text/zolva-cover.xhtml"].find("<title>Harbour Lights</title>"), std::string::npos);

        // A second embedding replaces the first: one cover, one page, same metadata.
        auto again = embed_epub_metadata(*out, record(), cover, std::string("Harbour Lights"), true);
        ASSERT_TRUE(again);
        auto zip2 = test::read_zip(*again);
        EXPECT_EQ(zip2.names, names);
        FileMetadata twice = read_epub_metadata(dir.write("again.epub", *again));
        EXPECT_EQ(twice.people, back.people);
        EXPECT_EQ(twice.series, back.series);
        EXPECT_EQ(twice.identifiers, back.identifiers);
        auto opf2 = zip2.text["OEBPS/content.opf"];
        for (const char* once : { "id=\"zolva-cover-img\"", "name=\"cover\"", "idref=\"zolva-cover-page\"",
                 "type=\"cover\"" })
            EXPECT_EQ(opf2.find(once), opf2.rfind(once)) << once;
    }
}

TEST(EmbedEpub, ContainerRules)
{
    test::TempDir dir("embed-epub-rules");
    auto opf_at = [](const std::string& path) {
        return std::vector<FakeEntry> { { "META-INF/container.xml", container(path) }, { "OEBPS/content.opf", kOpf } };
    };
    struct Case {
        const char* what;
        std::vector<FakeEntry> entries;
        std::optional<EmbedError> error;
    };
    FakeEntry bomb_container { "META-INF/container.xml", container("OEBPS/content.opf") };
    bomb_container.declared_size = 2 << 20;
    bomb_container.raw_payload = std::string(1000, '\0');
    auto big_mimetype = book();
    big_mimetype[0].data.assign(1025, 'm');
    FakeEntry big_encryption { "META-INF/encryption.xml", "<encryption>" + std::string(17 << 20, ' ') + "</encryption>" };
    const Case cases[] = {
        { "Rights.XML", book("OEBPS/", { { "META-INF/Rights.XML", "" } }), EmbedError::drm },
        { "backslash sinf", book("OEBPS/", { { "meta-inf\\sinf.xml", "" } }), EmbedError::drm },
        { "doubled slash licence", book("OEBPS/", { { "META-INF//license.lcpl", "" } }), EmbedError::drm },
        { "rights backup is no marker", book("OEBPS/", { { "META-INF/rights.xml.bak", "" } }), std::nullopt },
        { "traversal name", book("OEBPS/", { { "../x.css", "" } }), EmbedError::drm },
        { "huge encryption record", book("OEBPS/", { big_encryption }), EmbedError::drm },
        { "container in other case", { { "meta-inf/CONTAINER.XML", container("OEBPS/content.opf") },
                                         { "OEBPS/content.opf", kOpf } },
            std::nullopt },
        { "rooted package path", opf_at("/content.opf"), EmbedError::missing_part },
        { "doubled slash folded by the container reader", opf_at("OEBPS//content.opf"), std::nullopt },
        { "climbing package path", opf_at("OEBPS/../content.opf"), EmbedError::missing_part },
        { "trailing slash folded by the container reader", opf_at("OEBPS/content.opf/"), std::nullopt },
        { "package path names nothing", opf_at("OEBPS/other.opf"), EmbedError::missing_part },
        { "container bomb", { bomb_container, { "OEBPS/content.opf", kOpf } }, EmbedError::too_large },
        { "mimetype too long", big_mimetype, EmbedError::too_large },
    };
    EmbedCover none;
    for (const auto& c : cases) {
        auto r = embed_epub_metadata(reader::test::build_zip(c.entries), record(), none, std::nullopt, false);
        if (c.error) {
            ASSERT_FALSE(r) << c.what;
            EXPECT_EQ(r.error(), *c.error) << c.what;
        } else {
            ASSERT_TRUE(r) << c.what << ": " << int(r.error());
            expect_sound_epub(dir, *r, c.what);
        }
    }
}

TEST(EmbedEpub, EntryNamesAndMimetype)
{
    const std::vector<std::uint8_t> jpeg = { 0xFF, 0xD8, 0xFF, 0xE0, 'j' };
    EmbedCover cover { jpeg, "image/jpeg" };

    // A package stored with a backslash is found and written back with a slash;
    // an earlier generated picture of another type goes.
    std::vector<FakeEntry> backslash = { { "META-INF/container.xml", container("OEBPS/content.opf") },
        { "OEBPS\\content.opf", kOpf }, { "OEBPS/images/zolva-cover.png", "old" }, { "OEBPS/", "", false },
        { "MIMETYPE", "application/epub+zip+odd", false } };
    auto out = embed_epub_metadata(reader::test::build_zip(backslash), std::nullopt, cover, std::nullopt, false);
    ASSERT_TRUE(out);
    auto zip = test::read_zip(*out);
    std::vector<std::string> names = { "mimetype", "META-INF/container.xml", "OEBPS/content.opf",
        "OEBPS/images/zolva-cover.jpg" };
    EXPECT_EQ(zip.names, names);
    EXPECT_EQ(zip.text["mimetype"], "application/epub+zip+odd");

    // At the root of the archive, without any mimetype entry.
    std::vector<FakeEntry> root = { { "META-INF/container.xml", container("content.opf") }, { "content.opf", kOpf } };
    auto rooted = embed_epub_metadata(reader::test::build_zip(root), std::nullopt, cover, std::nullopt, true);
    ASSERT_TRUE(rooted);
    auto rz = test::read_zip(*rooted);
    names = { "mimetype", "META-INF/container.xml", "content.opf", "images/zolva-cover.jpg", "text/zolva-cover.xhtml" };
    EXPECT_EQ(rz.names, names);
    EXPECT_EQ(rz.text["mimetype"], "application/epub+zip");
    EXPECT_NE(rz.text["text/zolva-cover.xhtml"].find("<title>Cover</title>"), std::string::npos);
}

TEST(EmbedEpub, SizeLimit)
{
    // Exactly 100 MiB goes through, one byte more does not.
    auto entries = book();
    entries.push_back({ "OEBPS/pad.bin", "", false });
    const std::size_t base = reader::test::build_zip(entries).size();
    entries.back().data.assign(kMaxEmbedEpub - base, 'x');
    auto exact = reader::test::build_zip(entries);
    ASSERT_EQ(exact.size(), kMaxEmbedEpub);
    EmbedCover none;
    EXPECT_TRUE(embed_epub_metadata(exact, record(), none, std::nullopt, false));
    entries.back().data.push_back('x');
    EXPECT_EQ(embed_epub_metadata(reader::test::build_zip(entries), record(), none, std::nullopt, false).error(),
        EmbedError::too_large);
}

TEST(EmbedEpub, RealBooks)
{
    test::TempDir dir("embed-real");
    const std::vector<std::uint8_t> jpeg = { 0xFF, 0xD8, 0xFF, 0xE0, 'j', 'f', 'i', 'f' };
    for (const char* file : { "/usr/share/doc/live-manual/epub/live-manual.en.epub",
             "/usr/share/doc/ubuntu-packaging-guide-epub/ubuntu-packaging-guide.epub" }) {
        if (!std::filesystem::exists(file)) {
            ADD_FAILURE() << "missing fixture " << file;
            continue;
        }
        auto source = read_file(file);
        auto out = embed_epub_metadata(source, record(), EmbedCover { jpeg, "image/jpeg" },
            std::string("Harbour Lights"), true);
        ASSERT_TRUE(out) << file << ": " << int(out.error());
        expect_sound_epub(dir, *out, file);
        FileMetadata back = read_epub_metadata(dir.write("real.epub", *out));
        EXPECT_FALSE(back.problem) << file;
        EXPECT_EQ(back.title, "Harbour Lights") << file;
        ASSERT_FALSE(back.people.empty()) << file;
        EXPECT_EQ(back.people.front().name, "Ann Author") << file;
        ASSERT_TRUE(back.cover) << file;
        EXPECT_EQ(back.cover->bytes, jpeg) << file;
        // Every entry of the source is still there.
        auto before = test::read_zip(source);
        auto after = test::read_zip(*out);
        for (const auto& [name, text] : before.text)
            if (!name.ends_with(".opf") && !name.ends_with("/")) {
                EXPECT_EQ(after.text[name], text) << file << ": " << name;
            }
    }
}

} // namespace

namespace {

TEST(EmbedEpub, RawCopiesKeepMethodAndBytes)
{
    // Stored pictures stay stored: the writer must not inflate and compress
    // a copied entry again.
    const std::string picture = std::string("\xFF\xD8\xFF\xE0", 4) + std::string(5000, 'q');
    auto source = reader::test::build_zip(book("OEBPS/", { { "OEBPS/p.jpg", picture, false },
                                                                { "OEBPS/b.xhtml", std::string(4000, 'b') } }));
    auto out = embed_epub_metadata(source, record(), EmbedCover {}, std::nullopt, false);
    ASSERT_TRUE(out);
    auto before = reader::open_archive_bytes(std::make_shared<const reader::Bytes>(source), reader::ReaderLimits {});
    auto after = reader::open_archive_bytes(std::make_shared<const reader::Bytes>(*out), reader::ReaderLimits {});
    ASSERT_TRUE(before && after);
    for (const char* name : { "OEBPS/p.jpg", "OEBPS/b.xhtml" }) {
        const auto& b = (*before)->entries()[*(*before)->find(name)];
        const auto& a = (*after)->entries()[*(*after)->find(name)];
        EXPECT_EQ(a.compressed, b.compressed) << name;
        EXPECT_EQ(a.size, b.size) << name;
    }
    EXPECT_EQ((*after)->entries()[*(*after)->find("OEBPS/p.jpg")].compressed, picture.size());
}

} // namespace
