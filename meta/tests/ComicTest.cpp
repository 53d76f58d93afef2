/*
 * Follows a comic archive from raw entry names to finished metadata, first testing the helpers for
 * page order, entry names and ComicInfo parsing on their own, then reading whole files through
 * read_comic_metadata. The archive tests build a zip in memory, write it to a temporary folder and
 * read it back by path. Page numbers in ComicInfo are zero-based positions in the sorted page
 * list, so the results for cover and double pages depend on sorting and filtering having gone
 * right.
 */
#include "meta/Comic.h"
#include "meta/ComicEntry.h"
#include "meta/PageOrder.h"
#include "meta/ReadMetadata.h"

#include "reader/tests/ZipBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <unistd.h>

using namespace meta;
using reader::test::FakeEntry;

namespace {

// The explicit length of 67 is needed because the data holds NUL bytes; without it the string
// would end at the first one.
const std::string kPng(
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x01\x00\x00\x00\x01\x08\x00\x00"
    "\x00\x00\x3a\x7e\x9b\x55\x00\x00\x00\x0a\x49\x44\x41\x54\x78\x9c\x63\x60\x00\x00\x00\x02\x00\x01\x48\xaf\xa4"
    "\x71\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82",
    67);
// Sniffs as a picture but does not decode.
const std::string kBrokenJpeg = std::string("\xFF\xD8\xFF", 3) + std::string(40, 'x');

// Wraps the body in a ComicInfo root, so each case states only the elements it is about. The
// result is empty when parsing fails.
std::optional<ComicInfoData> info(const std::string& body)
{
    std::string doc = "<?xml version=\"1.0\"?><ComicInfo>" + body + "</ComicInfo>";
    return read_comic_info(reader::as_bytes(doc));
}

TEST(PageOrder, Natural)
{
    // Names that differ only in case or leading zeros are listed here in the reverse of the wanted
    // order. A stable sort would leave them that way if compare_page_names called them equal, so
    // the test also proves that such ties are broken: A.jpg before a.jpg, p01 before p1.
    std::vector<std::string> names = { "10.jpg", "2.jpg", "1.jpg", "page 2.png", "Page 02.png", "Vol 10/01.jpg",
        "Vol 2/01.jpg", "a.jpg", "A.jpg", "p1", "p01" };
    std::stable_sort(names.begin(), names.end(),
        [](const auto& a, const auto& b) { return compare_page_names(a, b) < 0; });
    std::vector<std::string> want = { "1.jpg", "2.jpg", "10.jpg", "A.jpg", "a.jpg", "p01", "p1", "Page 02.png",
        "page 2.png", "Vol 2/01.jpg", "Vol 10/01.jpg" };
    EXPECT_EQ(names, want);
    EXPECT_EQ(compare_page_names("x", "x"), 0);
    EXPECT_LT(compare_page_names("page2", "page10"), 0);
}

TEST(ComicEntry, UnsafeAndComicInfoNames)
{
    // Besides empty and parent segments, this covers system leftovers, matched whatever their case
    // (desktop.INI), and control characters, including U+0085, which takes two bytes in UTF-8.
    for (const char* bad : { "", "/a.jpg", "\\a.jpg", "a//b.jpg", "__MACOSX/._01.jpg", ".DS_Store", "x/Thumbs.db",
             "desktop.INI", "a/../b.jpg", "a\x01.jpg", "a\xC2\x85.jpg" })
        EXPECT_TRUE(entry_path_is_unsafe(bad)) << bad;
    EXPECT_FALSE(entry_path_is_unsafe("Vol 1/01.jpg"));
    // The number is lower for a better match: 1 at the root, 2 one folder down. Anything deeper
    // does not match.
    EXPECT_EQ(match_comic_info_entry("ComicInfo.xml"), 1u);
    EXPECT_EQ(match_comic_info_entry("Book/comicinfo.XML"), 2u);
    EXPECT_FALSE(match_comic_info_entry("a/b/ComicInfo.xml"));
    EXPECT_FALSE(match_comic_info_entry("xComicInfo.xml"));
}

TEST(ComicInfo, Fields)
{
    // Most of these values are odd on purpose. Number is not numeric, so Volume supplies the
    // series index; the year has a plus sign; languages, tags and page numbers contain duplicates.
    auto d = info(R"(<Title> Deep  Water </Title><Summary>&lt;p&gt;One&lt;/p&gt;Two</Summary>
<Publisher>Ink</Publisher><Series>Tides</Series><Number>x</Number><Volume>2</Volume>
<Year>+2021</Year><Month>2</Month><Day>31</Day><LanguageISO>en;EN,und,fr</LanguageISO>
<Genre>Action, action; ACTION</Genre><Tags>Sea</Tags>
<Writer>Smith, Anna</Writer><Penciller>Anna Smith, Ben Jones</Penciller><Inker>A; B; C</Inker>
<Editor>Ed Itor</Editor><Translator>Tra Nslator</Translator><Manga> yesandrighttoleft </Manga>
<Pages><Page Image="3" Type="FrontCover"/><Page Image="5" Type="FrontCover" DoublePage="True"/>
<Page Image="2" DoublePage="yes"/><Page Image="1" DoublePage="1"/><Page Image="1" DoublePage="true"/><Page Type="FrontCover"/></Pages>)");
    ASSERT_TRUE(d);
    const FileMetadata& r = d->metadata;
    EXPECT_EQ(r.title, "Deep Water");
    // The escaped markup turns into HTML once the XML is decoded, and is then reduced to text,
    // with the end of the paragraph becoming a blank line.
    EXPECT_EQ(r.description, "One\n\nTwo");
    EXPECT_EQ(r.publisher, "Ink");
    ASSERT_EQ(r.series.size(), 1u);
    EXPECT_EQ(r.series[0].index, 2.0);
    // The day is not checked against the length of the month, so 31 February passes through.
    EXPECT_EQ(r.published, "2021-02-31");
    // Both ";" and "," separate languages; EN repeats en, and und is left out.
    EXPECT_EQ(r.languages, std::vector<std::string>({ "en", "fr" }));
    // Genre and Tags feed one list. Repeats are found without regard to case and the first
    // spelling stays.
    EXPECT_EQ(r.tags, std::vector<std::string>({ "Action", "Sea" }));
    std::vector<std::pair<std::string, PersonRole>> people;
    for (const auto& p : r.people)
        people.emplace_back(p.name, p.role);
    // A comma can mean two things: "Smith, Anna" is one person written surname first, while "Anna
    // Smith, Ben Jones" is two people. The same name may appear once for each role.
    std::vector<std::pair<std::string, PersonRole>> want = { { "Anna Smith", PersonRole::author },
        { "Anna Smith", PersonRole::illustrator }, { "Ben Jones", PersonRole::illustrator },
        { "A", PersonRole::illustrator }, { "B", PersonRole::illustrator }, { "C", PersonRole::illustrator },
        { "Ed Itor", PersonRole::editor }, { "Tra Nslator", PersonRole::translator } };
    EXPECT_EQ(people, want);
    EXPECT_TRUE(d->manga_rtl);
    // The first FrontCover page with an Image wins, so 3 beats 5, and the entry without an Image
    // has no effect.
    EXPECT_EQ(d->front_cover, 3u);
    // "True", "true" and "1" count as set but "yes" does not, which excludes page 2. Page 1 is
    // given twice and listed once, in ascending order.
    EXPECT_EQ(d->double_pages, std::vector<std::uint64_t>({ 1, 5 }));
}

TEST(ComicInfo, DatesSeriesAndRoots)
{
    // An invalid part cuts the date off there: month 13 also discards the valid day, leaving the
    // year, while day -1 below still leaves year and month.
    EXPECT_EQ(info("<Year>2021</Year><Month>13</Month><Day>5</Day>")->metadata.published, "2021");
    EXPECT_FALSE(info("<Year>999</Year>")->metadata.published);
    EXPECT_EQ(info("<Year>2021</Year><Month>3</Month><Day>-1</Day>")->metadata.published, "2021-03");
    EXPECT_TRUE(info("<Series>   </Series><Number>3</Number>")->metadata.series.empty());
    EXPECT_FALSE(info("<Manga>No</Manga>")->manga_rtl);
    std::string lower = "<comicinfo><Title>T</Title></comicinfo>";
    EXPECT_TRUE(read_comic_info(reader::as_bytes(lower)));
    std::string other = "<Other><Title>T</Title></Other>";
    EXPECT_FALSE(read_comic_info(reader::as_bytes(other)));
    std::string broken = "<ComicInfo><Title>T</ComicInfo>";
    EXPECT_FALSE(read_comic_info(reader::as_bytes(broken)));
    std::string dtd = "<!DOCTYPE x [<!ENTITY a 'b'>]><ComicInfo><Title>&a;</Title></ComicInfo>";
    EXPECT_FALSE(read_comic_info(reader::as_bytes(dtd)));
}

// Gives each test a temporary folder named after the process id, so parallel runs do not collide.
// TearDown deletes it with everything in it.
class ComicFiles : public ::testing::Test {
protected:
    std::filesystem::path dir;
    void SetUp() override
    {
        dir = std::filesystem::temp_directory_path() / ("zb-comic-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::filesystem::path write(const std::string& bytes, const std::string& name = "c.cbz")
    {
        auto p = dir / name;
        // The stream is a temporary, so it is closed and flushed at the end of this statement,
        // before the path is handed to a reader.
        std::ofstream(p, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
        return p;
    }
    // Writes under the default name c.cbz, so a second call in the same test replaces the first
    // archive. Read each one before building the next.
    std::filesystem::path cbz(const std::vector<FakeEntry>& entries)
    {
        auto b = reader::test::build_zip(entries);
        return write(std::string(b.begin(), b.end()));
    }
};

TEST_F(ComicFiles, PagesInfoAndCover)
{
    // Content decides what a page is, not the extension: 01.dat is a PNG and counts, 1.jpg is text
    // and does not. System files are skipped even though they hold a real picture, and of the two
    // usable ComicInfo entries the one at the root wins.
    auto path = cbz({ { "10.jpg", kPng }, { "2.jpg", kBrokenJpeg }, { "1.jpg", "text, not a picture" },
        { "01.dat", kPng }, { "__MACOSX/._01.jpg", kPng }, { "Thumbs.db", kPng }, { "a/b/ComicInfo.xml", "<x/>" },
        { "Book/comicinfo.XML", "<ComicInfo><Title>Deeper</Title></ComicInfo>" },
        { "ComicInfo.xml", "<ComicInfo><Title>Root</Title><Manga>Yes</Manga><Pages><Page Image=\"1\" Type=\"FrontCover\"/>"
                           "<Page Image=\"9\" DoublePage=\"1\"/><Page Image=\"0\" DoublePage=\"1\"/></Pages></ComicInfo>" } });
    ComicMetadata c = read_comic_metadata(path);
    EXPECT_FALSE(c.metadata.problem);
    EXPECT_EQ(c.pages, std::vector<std::string>({ "01.dat", "2.jpg", "10.jpg" }));
    EXPECT_EQ(c.page_count, 3u);
    EXPECT_EQ(c.metadata.title, "Root");
    EXPECT_TRUE(c.manga_rtl);
    EXPECT_EQ(c.front_cover, 1u);
    // Only three pages exist, so the double page at index 9 is dropped and index 0 stays.
    EXPECT_EQ(c.double_pages, std::vector<std::uint64_t>({ 0 }));
    // The front cover (2.jpg) does not decode; the next candidate is page 0.
    ASSERT_TRUE(c.metadata.cover);
    EXPECT_EQ(std::string(c.metadata.cover->bytes.begin(), c.metadata.cover->bytes.end()), kPng);

    // The ComicInfo holds no Series element, yet one series is expected here, where the name
    // passed in carries "#4".
    auto via_entry = read_book_metadata(path, "Some Comic #4.cbz");
    EXPECT_EQ(via_entry.title, "Root");
    EXPECT_EQ(via_entry.series.size(), 1u);
}

TEST_F(ComicFiles, Problems)
{
    // A known but unhandled archive format is reported as unsupported, apart from files that
    // cannot be read. The length is given because of the NUL byte in the signature.
    EXPECT_EQ(read_comic_metadata(write(std::string("Rar!\x1A\x07\x00x", 8))).metadata.problem,
        ReadProblem::unsupported);
    // This is a well-formed zip without entries: a 22-byte end record and nothing else. With no
    // pages to show it counts as unreadable.
    EXPECT_EQ(read_comic_metadata(write(std::string("PK\x05\x06", 4) + std::string(18, '\0'))).metadata.problem,
        ReadProblem::unreadable);
    EXPECT_EQ(read_comic_metadata(write("PK")).metadata.problem, ReadProblem::unreadable);
    EXPECT_EQ(read_comic_metadata(dir / "none.cbz").metadata.problem, ReadProblem::unreadable);

    FakeEntry locked { "01.png", kPng };
    // Bit 0 of the zip flags marks an entry as encrypted.
    locked.flags = 1;
    // With every page locked the book is reported as protected, and the title stays unset although
    // the ComicInfo entry itself is not encrypted.
    auto all_locked = read_comic_metadata(cbz({ locked, { "ComicInfo.xml", "<ComicInfo><Title>T</Title></ComicInfo>" } }));
    EXPECT_EQ(all_locked.metadata.problem, ReadProblem::unreadable);
    EXPECT_TRUE(all_locked.metadata.is_protected);
    EXPECT_FALSE(all_locked.metadata.title);

    // A single readable page is enough: the locked one is left out of the count and the book is
    // not marked protected.
    auto one_locked = read_comic_metadata(cbz({ locked, { "02.png", kPng } }));
    EXPECT_FALSE(one_locked.metadata.problem);
    EXPECT_FALSE(one_locked.metadata.is_protected);
    EXPECT_EQ(one_locked.page_count, 1u);

    std::vector<FakeEntry> many;
    for (int i = 0; i < 10001; ++i)
        many.push_back({ std::to_string(i) + ".png", "p", false });
    EXPECT_EQ(read_comic_metadata(cbz(many)).metadata.problem, ReadProblem::suspicious_archive);

    // An entry that claims less than it inflates to.
    FakeEntry liar { "01.png", kPng + std::string(3 << 20, '\0') };
    // The entry really inflates to 67 bytes plus 3 MiB, so the declared size cannot be relied on
    // as a bound while reading.
    liar.declared_size = 100;
    EXPECT_EQ(read_comic_metadata(cbz({ liar })).metadata.problem, ReadProblem::suspicious_archive);
}

} // namespace
