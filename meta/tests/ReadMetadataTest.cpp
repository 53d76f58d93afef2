/*
 * Reads metadata from small EPUB archives that the fixture writes to a temporary directory, and
 * checks the helpers for formats and lists directly, without files. An archive usually consists of
 * a container naming the package path, a package document assembled by opf, and extra entries for
 * the case at hand. read_book_metadata gets the file's path and, separately, a display name, which
 * supplies title and authors when the contents cannot. Failures come back as a problem in the
 * record, next to whatever could still be filled in.
 */
#include "meta/BookFormat.h"
#include "meta/MetaLists.h"
#include "meta/OpfElements.h"
#include "meta/ReadMetadata.h"

#include "reader/tests/ZipBuilder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

using namespace meta;
using reader::test::FakeEntry;

namespace {

// The package path is fixed here, so archives must store their package document as
// OEBPS/content.opf, and manifest hrefs resolve from OEBPS/.
const std::string kContainer = R"(<?xml version="1.0"?>
<container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container">
<rootfiles><rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/></rootfiles>
</container>)";

// Just the leading signature bytes are genuine; the rest is filler. That is enough because these
// tests need the kind of picture recognised, not decoded.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "rest-of-png";
const std::string kJpeg = std::string("\xFF\xD8\xFF\xE0", 4) + "jfif";

// Manifest and spine are present even when empty, whereas the guide appears only if it has
// content. The unique identifier is the element with id "id".
std::string opf(const std::string& metadata, const std::string& manifest = "", const std::string& spine = "",
    const std::string& guide = "")
{
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<package xmlns="http://www.idpf.org/2007/opf" xmlns:dc="http://purl.org/dc/elements/1.1/"
 xmlns:opf="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="id">
<metadata>)" + metadata
        + "</metadata><manifest>" + manifest + "</manifest><spine>" + spine + "</spine>"
        + (guide.empty() ? "" : "<guide>" + guide + "</guide>") + "</package>";
}

class EpubFiles : public ::testing::Test {
protected:
    std::filesystem::path dir;
    void SetUp() override
    {
        // The process id keeps test programs running at the same time apart. Tests within one
        // process share the name, which works because TearDown removes the directory after each of
        // them.
        dir = std::filesystem::temp_directory_path() / ("zb-meta-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    // The stream is destroyed on return, which flushes and closes the file before the caller hands
    // the path to the reader.
    std::filesystem::path write(const std::string& name, const reader::Bytes& bytes)
    {
        auto p = dir / name;
        std::ofstream out(p, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return p;
    }
    // With the default name, a further call in the same test overwrites the previous archive, so
    // read one before building the next.
    std::filesystem::path epub(std::vector<FakeEntry> entries, const std::string& name = "book.epub")
    {
        return write(name, reader::test::build_zip(entries));
    }
};

TEST(BookFormat, ByLastExtension)
{
    // A name that consists of nothing but an extension has no format, hence ".epub" and ".fb2.zip"
    // give none. A plain .zip means nothing, but .fb2.zip counts as a pair. The dot in a Windows
    // directory name must not be taken for an extension, and letters outside ASCII before the dot
    // do no harm.
    const std::pair<const char*, std::optional<BookFormat>> cases[] = {
        { "Book.KEPUB", BookFormat::Epub },
        { "a.fb2.zip", BookFormat::Fb2 },
        { ".fb2.zip", std::nullopt },
        { "x.fbz", BookFormat::Fb2 },
        { ".epub", std::nullopt },
        { "archive.zip", std::nullopt },
        { "C:\\x.pdf\\readme", std::nullopt },
        { "a.AZW3", BookFormat::Kindle },
        { "notes.txt", BookFormat::Text },
        { "c.cbr", BookFormat::Comic },
        { "КНИГА.EPUB", BookFormat::Epub },
    };
    for (const auto& [name, format] : cases)
        EXPECT_EQ(book_format_for_path(name), format) << name;
}

TEST_F(EpubFiles, Epub3MetadataAndCover)
{
    // Nearly every field comes with a competitor that has to lose: repeated names, unknown roles,
    // an invalid ISBN, a modification date, a collection of type "set". The expectations below
    // show which rule decides.
    std::string md = R"(
<dc:title id="t1">Main Book</dc:title>
<meta refines="#t1" property="title-type">main</meta>
<dc:title id="t2">The Subtitle</dc:title>
<meta refines="#t2" property="title-type">SUBTITLE</meta>
<dc:creator id="c1">Second Person</dc:creator>
<meta refines="#c1" property="display-seq">2</meta>
<dc:creator id="c2">First Person</dc:creator>
<meta refines="#c2" property="display-seq">1</meta>
<dc:creator>No Seq</dc:creator>
<dc:creator>First Person</dc:creator>
<dc:contributor opf:role="edt">First Person</dc:contributor>
<dc:contributor>Nobody Role</dc:contributor>
<dc:creator opf:role="bkp">Book Producer</dc:creator>
<dc:creator opf:role="trl" opf:file-as="Doe, Jane">Jane Doe</dc:creator>
<dc:language>EN_us</dc:language><dc:language>en-us</dc:language><dc:language>und</dc:language>
<dc:identifier id="id" opf:scheme="ISBN">978-0-306-40615-7</dc:identifier>
<dc:identifier>urn:uuid:ABC</dc:identifier>
<dc:identifier>doi:10.1000/XYZ</dc:identifier>
<dc:identifier opf:scheme="MOBI-ASIN">B00Xy</dc:identifier>
<dc:identifier opf:scheme="my scheme">zzz</dc:identifier>
<dc:identifier opf:scheme="isbn">12345</dc:identifier>
<dc:publisher> Harbour  Press </dc:publisher>
<dc:date opf:event="modification">2001-01-01</dc:date>
<dc:date opf:event="publication">1999-05-06T00:00</dc:date>
<dc:description>&lt;p&gt;One&lt;/p&gt;&lt;p&gt;Two &amp;amp; three&lt;/p&gt;</dc:description>
<dc:subject>Fantasy</dc:subject><dc:subject>fantasy</dc:subject><dc:subject>Sea</dc:subject>
<meta property="belongs-to-collection" id="s1">Set Thing</meta>
<meta refines="#s1" property="collection-type">set</meta>
<meta property="belongs-to-collection" id="s2">Harbour Tales</meta>
<meta refines="#s2" property="group-position">2,5</meta>
<meta name="calibre:series" content="harbour tales"/>
<meta name="calibre:series_index" content="3"/>)";
    // cover-image is the second of two tokens, so the attribute has to be split and not compared
    // as a whole.
    std::string manifest = R"(<item id="img" href="images/c.png" media-type="image/png" properties="x cover-image"/>)";
    auto path = epub({ { "mimetype", "application/epub+zip", false }, { "META-INF/container.xml", kContainer },
        { "OEBPS/content.opf", opf(md, manifest) }, { "OEBPS/images/c.png", kPng } });

    // The display name contradicts the package on purpose; none of it may show up in the record.
    FileMetadata r = read_book_metadata(path, "Someone - Other.epub");
    EXPECT_FALSE(r.problem);
    EXPECT_FALSE(r.is_protected);
    EXPECT_EQ(r.title, "Main Book");
    EXPECT_EQ(r.subtitle, "The Subtitle");
    std::vector<std::pair<std::string, PersonRole>> people;
    for (const auto& p : r.people)
        people.emplace_back(p.name, p.role);
    // Authors follow display-seq, so 1 comes before 2 and the one without a number goes last. A
    // repeated author is dropped, but the same name returns as editor because a person counts once
    // per role. The translator is a creator and precedes the editor, although that contributor
    // stands earlier in the document. The contributor without a role and the book producer are
    // left out.
    std::vector<std::pair<std::string, PersonRole>> want = { { "First Person", PersonRole::author },
        { "Second Person", PersonRole::author }, { "No Seq", PersonRole::author },
        { "Jane Doe", PersonRole::translator }, { "First Person", PersonRole::editor } };
    EXPECT_EQ(people, want);
    EXPECT_EQ(r.people[3].sort, "Doe, Jane");
    // "EN_us" is lowered and its underscore becomes a hyphen, which makes it equal to the second
    // entry; "und" carries no language and is dropped.
    EXPECT_EQ(r.languages, std::vector<std::string>({ "en-us" }));
    // Hyphens leave the ISBN, and the uuid and DOI are lowered, while the ASIN keeps its case.
    // "12345" is no ISBN, and the unknown scheme is ignored.
    std::vector<MetaIdentifier> ids = { { "isbn", "9780306406157" }, { "uuid", "abc" }, { "doi", "10.1000/xyz" },
        { "asin", "B00Xy" } };
    EXPECT_EQ(r.identifiers, ids);
    EXPECT_EQ(r.publisher, "Harbour Press");
    // The publication event wins over the earlier modification date, and the time of day is cut
    // off.
    EXPECT_EQ(r.published, "1999-05-06");
    // The text is decoded twice, first as XML and then as HTML: "&amp;amp;" becomes "&amp;" and
    // finally "&". A paragraph boundary turns into an empty line.
    EXPECT_EQ(r.description, "One\n\nTwo & three");
    EXPECT_EQ(r.tags, std::vector<std::string>({ "Fantasy", "Sea" }));
    // The "set" collection is no series. The calibre name differs from the other collection merely
    // in case, so both merge, and the collection's position "2,5", read as 2.5, outranks the
    // calibre index 3.
    ASSERT_EQ(r.series.size(), 1u);
    EXPECT_EQ(r.series[0].name, "Harbour Tales");
    EXPECT_EQ(r.series[0].index, 2.5);
    ASSERT_TRUE(r.cover);
    EXPECT_EQ(r.cover->mime, "image/png");
    EXPECT_EQ(std::string(r.cover->bytes.begin(), r.cover->bytes.end()), kPng);
    EXPECT_TRUE(r.filled_from_name.empty());
}

TEST_F(EpubFiles, CoverHints)
{
    struct Case {
        const char* what;
        std::string metadata, manifest, spine, guide;
        std::vector<FakeEntry> extra;
        // Empty means that no cover may be reported.
        std::optional<std::string> mime;
    };
    // The image path is relative to the page, so from OEBPS/text/ it leads to
    // OEBPS/images/cover.jpg, once the fragment "#x" is cut off.
    const std::string page = R"(<html xmlns="http://www.w3.org/1999/xhtml"><body><img src="../images/cover.jpg#x"/></body></html>)";
    const std::string svg = R"(<html xmlns="http://www.w3.org/1999/xhtml" xmlns:xlink="http://www.w3.org/1999/xlink"><body><svg xmlns="http://www.w3.org/2000/svg"><image xlink:href="../images/cover.jpg"/></svg></body></html>)";
    // The first row's content matches no item id; it matches the end of the href "art/pic.png". In
    // the two page rows the picture is missing from the manifest and must be found in the archive
    // through the page. The last two rows name a candidate that is then rejected, by its bytes or
    // by its size of 21 MiB.
    std::vector<Case> cases = {
        { "meta content is an href ending", R"(<dc:title>T</dc:title><meta name=" Cover " content="pic.png"/>)",
            R"(<item id="a" href="art/pic.png" media-type="image/png"/>)", "", "",
            { { "OEBPS/art/pic.png", kPng } }, "image/png" },
        { "image id holds cover", "<dc:title>T</dc:title>",
            R"(<item id="Cover-Art" href="a.jpg" media-type="image/jpeg"/>)", "", "", { { "OEBPS/a.jpg", kJpeg } },
            "image/jpeg" },
        { "guide cover page", "<dc:title>T</dc:title>", R"(<item id="p" href="text/c.xhtml" media-type="application/xhtml+xml"/>)",
            "", R"(<reference type="cover" href="text/c.xhtml"/>)",
            { { "OEBPS/text/c.xhtml", page }, { "OEBPS/images/cover.jpg", kJpeg } }, "image/jpeg" },
        { "first spine page with svg image", "<dc:title>T</dc:title>",
            R"(<item id="p" href="text/p.xhtml" media-type="application/xhtml+xml"/>)", R"(<itemref idref="p"/>)", "",
            { { "OEBPS/text/p.xhtml", svg }, { "OEBPS/images/cover.jpg", kJpeg } }, "image/jpeg" },
        { "not a picture", "<dc:title>T</dc:title>", R"(<item id="cover" href="c.jpg" media-type="image/jpeg"/>)",
            "", "", { { "OEBPS/c.jpg", "text, not a picture" } }, std::nullopt },
        { "oversized picture", "<dc:title>T</dc:title>",
            R"(<item id="x" href="c.jpg" media-type="image/jpeg" properties="cover-image"/>)", "", "",
            { { "OEBPS/c.jpg", kJpeg + std::string(21 * 1024 * 1024, 'a'), false } }, std::nullopt },
    };
    for (auto& c : cases) {
        std::vector<FakeEntry> entries = { { "META-INF/container.xml", kContainer },
            { "OEBPS/content.opf", opf(c.metadata, c.manifest, c.spine, c.guide) } };
        entries.insert(entries.end(), c.extra.begin(), c.extra.end());
        FileMetadata r = read_book_metadata(epub(entries), "x.epub");
        // A cover that is absent or rejected is not a problem of the book; the rest of the record
        // stays valid.
        EXPECT_FALSE(r.problem) << c.what;
        EXPECT_EQ(r.cover ? std::optional<std::string>(r.cover->mime) : std::nullopt, c.mime) << c.what;
    }
}

TEST_F(EpubFiles, ProtectionAndProblems)
{
    const std::string good = opf("<dc:title>Locked</dc:title>");
    // Encrypting a font with the embedding scheme does not lock the book, so this file must not
    // mark it as protected.
    const std::string font_only = R"(<encryption xmlns="urn:oasis:names:tc:opendocument:xmlns:container"
 xmlns:enc="http://www.w3.org/2001/04/xmlenc#"><enc:EncryptedData><enc:EncryptionMethod Algorithm="http://www.idpf.org/2008/embedding"/>
<enc:CipherData><enc:CipherReference URI="OEBPS/f.otf"/></enc:CipherData></enc:EncryptedData></encryption>)";
    // Here a content page is encrypted with AES and a key entry is present, which does count as
    // protection.
    const std::string with_key = R"(<encryption xmlns="urn:oasis:names:tc:opendocument:xmlns:container"
 xmlns:enc="http://www.w3.org/2001/04/xmlenc#" xmlns:ds="http://www.w3.org/2000/09/xmldsig#"><enc:EncryptedData>
<enc:EncryptionMethod Algorithm="http://www.w3.org/2001/04/xmlenc#aes128-cbc"/><ds:KeyInfo/>
<enc:CipherData><enc:CipherReference URI="OEBPS/c.html"/></enc:CipherData></enc:EncryptedData></encryption>)";

    // The presence of rights.xml is enough to mark the book, whatever it contains, and readable
    // metadata is still returned.
    auto rights = read_book_metadata(epub({ { "META-INF/container.xml", kContainer },
                                         { "OEBPS/content.opf", good }, { "META-INF/rights.xml", "<r/>" } }),
        "a.epub");
    EXPECT_TRUE(rights.is_protected);
    EXPECT_EQ(rights.title, "Locked");
    EXPECT_FALSE(rights.problem);

    auto fonts = read_book_metadata(epub({ { "META-INF/container.xml", kContainer },
                                        { "OEBPS/content.opf", good }, { "META-INF/encryption.xml", font_only } }),
        "a.epub");
    EXPECT_FALSE(fonts.is_protected);

    auto aes = read_book_metadata(epub({ { "META-INF/container.xml", kContainer },
                                      { "OEBPS/content.opf", good }, { "META-INF/encryption.xml", with_key } }),
        "a.epub");
    EXPECT_TRUE(aes.is_protected);

    FakeEntry encrypted_opf { "OEBPS/content.opf", good };
    // Bit 0 of a ZIP entry's flags marks it as encrypted. The package document can then not be
    // read, so the record is both protected and unreadable, and title and authors come from the
    // display name.
    encrypted_opf.flags = 1;
    auto enc = read_book_metadata(epub({ { "META-INF/container.xml", kContainer }, encrypted_opf }),
        "Marsh - Tide.epub");
    EXPECT_TRUE(enc.is_protected);
    EXPECT_EQ(enc.problem, ReadProblem::unreadable);
    EXPECT_EQ(enc.title, "Tide");
    EXPECT_EQ(enc.filled_from_name, std::vector<std::string>({ "title", "authors" }));

    auto no_container = read_book_metadata(epub({ { "OEBPS/content.opf", good } }), "a.epub");
    // Without a container the package is not searched for, even though it sits at the usual path,
    // and a broken archive is not mistaken for a locked one.
    EXPECT_EQ(no_container.problem, ReadProblem::unreadable);
    EXPECT_FALSE(no_container.is_protected);

    auto not_zip = read_book_metadata(write("junk.epub", reader::Bytes(100, 'j')), "junk.epub");
    EXPECT_EQ(not_zip.problem, ReadProblem::unreadable);
    EXPECT_EQ(not_zip.title, "junk");

    auto missing = read_book_metadata(dir / "absent.epub", "absent.epub");
    // A path that does not exist is reported through the record like any other unreadable file,
    // not by an exception.
    EXPECT_EQ(missing.problem, ReadProblem::unreadable);

    // Two megabytes of zeros deflate far past the ratio limit.
    auto bomb = read_book_metadata(epub({ { "META-INF/container.xml", kContainer },
                                       { "OEBPS/content.opf", good }, { "big.bin", std::string(8 << 20, '\0') } }),
        "a.epub");
    // Nothing in the package refers to the large entry; its presence in the archive is enough for
    // a refusal, which has its own value apart from unreadable.
    EXPECT_EQ(bomb.problem, ReadProblem::suspicious_archive);
}

TEST_F(EpubFiles, PackageWithoutPackageRoot)
{
    // The root is not a package element, yet the title is found because its Dublin Core element
    // is. With no manifest there is nothing to take a cover from.
    const std::string odd = R"(<?xml version="1.0"?><book xmlns:dc="http://purl.org/dc/elements/1.1/">
<dc:title>Found Anyway</dc:title></book>)";
    auto r = read_book_metadata(epub({ { "META-INF/container.xml", kContainer }, { "OEBPS/content.opf", odd } }),
        "x.epub");
    EXPECT_FALSE(r.problem);
    EXPECT_EQ(r.title, "Found Anyway");
    EXPECT_FALSE(r.cover);

    auto none = read_book_metadata(epub({ { "META-INF/container.xml", kContainer },
                                       { "OEBPS/content.opf", "<book><other/></book>" } }),
        "x.epub");
    // The tolerance ends here: a foreign root without any Dublin Core element gives no metadata
    // and counts as unreadable.
    EXPECT_EQ(none.problem, ReadProblem::unreadable);
}

TEST(ReadBookMetadata, TextFileGivesOnlyItsName)
{
    // The path leads nowhere, and still no problem is reported, because for a text file the name
    // supplies the whole record. The part before the dash becomes the author, and its sort form
    // puts the last word first.
    auto r = read_book_metadata("/nonexistent/Ida Marsh - Notes.txt", "Ida Marsh - Notes.txt");
    EXPECT_FALSE(r.problem);
    EXPECT_EQ(r.title, "Notes");
    ASSERT_EQ(r.people.size(), 1u);
    EXPECT_EQ(r.people[0].sort, "Marsh, Ida");
}

TEST(MetaLists, CapsDuplicatesAndOrder)
{
    std::vector<MetaIdentifier> ids;
    for (int i = 0; i < 25; ++i)
        push_identifier(ids, "x", std::to_string(i % 22));
    EXPECT_EQ(ids.size(), 20u);
    std::vector<MetaIdentifier> two;
    push_identifier(two, "isbn", "1");
    push_identifier(two, "isbn", "1");
    // The same value under another scheme is a different identifier, so two entries remain from
    // three calls.
    push_identifier(two, "asin", "1");
    EXPECT_EQ(two.size(), 2u);

    std::vector<MetaSeries> series;
    add_series(series, "HARBOUR", std::nullopt);
    // The name matches the first one apart from case and adds no entry; the blank name after it is
    // ignored as well.
    add_series(series, "Harbour", 1.0);
    add_series(series, "   ", 1.0);
    EXPECT_EQ(series.size(), 1u);
    // Twelve new names meet one existing series, and the cap of 10 lets nine of them in.
    for (int i = 0; i < 12; ++i)
        add_series(series, "S" + std::to_string(i), std::nullopt);
    EXPECT_EQ(series.size(), 10u);

    std::vector<MetaSeries> order = { { std::nullopt, "A" }, { std::nullopt, "B" }, { 3.0, "C" } };
    // Numbered series move to the front while the others keep their relative order, so A stays
    // ahead of B.
    series_numbered_first(order);
    EXPECT_EQ(order[0].name, "C");
    EXPECT_EQ(order[1].name, "A");

    std::vector<MetaSeries> seqs;
    add_series_list(seqs, { { "One", "2,5" }, { "Two", "two" } });
    EXPECT_EQ(seqs[0].index, 2.5);
    // A position that is not a number leaves the index empty but does not cost the series its
    // place in the list.
    EXPECT_FALSE(seqs[1].index);
}

} // namespace
