#include "meta/Comic.h"
#include "meta/Embed.h"

#include "meta/tests/TempDir.h"
#include "meta/tests/ZipRead.h"
#include "reader/tests/ZipBuilder.h"

#include <gtest/gtest.h>

using namespace meta;
using reader::test::FakeEntry;

namespace {

const std::string kJpeg = std::string("\xFF\xD8\xFF\xE0", 4) + std::string(200, 'j');

EmbedMeta record()
{
    EmbedMeta m;
    m.title = "Deep Water";
    m.authors = { { "Ann Writer", std::nullopt, PersonRole::author }, { "Pen Artist", std::nullopt, PersonRole::illustrator } };
    m.series = { { 4.0, "Harbour" } };
    m.tags = { "Sea", "Action" };
    m.languages = { "en" };
    m.description = "Waves.";
    m.publisher = "Dock Comics";
    m.published = "2021-03-07";
    return m;
}

std::vector<FakeEntry> comic()
{
    return { { "p10.jpg", kJpeg }, { "p2.jpg", kJpeg }, { "p1.jpg", kJpeg },
        { "ComicInfo.xml", "<ComicInfo><Title>Old</Title><Manga>YesAndRightToLeft</Manga>"
                           "<Pages><Page Image=\"1\" Type=\"FrontCover\"/></Pages></ComicInfo>" } };
}

TEST(EmbedBook, Routes)
{
    const auto epub = reader::test::build_zip({ { "mimetype", "application/epub+zip", false } });
    const auto cbz = reader::test::build_zip(comic());
    const std::vector<std::uint8_t> cover(kJpeg.begin(), kJpeg.end());
    const EmbedCover none;
    const EmbedCover some { cover, "image/jpeg" };
    struct Case {
        const char* what;
        std::string format;
        const std::vector<std::uint8_t>* bytes;
        std::optional<EmbedMeta> meta;
        EmbedCover cover;
        std::optional<EmbedError> error; // none: unchanged
    };
    std::vector<std::uint8_t> junk(64, 'x');
    const Case cases[] = {
        { "EPUB without anything to write", "EPUB", &epub, std::nullopt, none, std::nullopt },
        { "kepub routed like epub", "kepub", &junk, record(), none, EmbedError::unreadable },
        { "epub with a cover only is rebuilt", "epub", &epub, std::nullopt, some, EmbedError::missing_part },
        { "cbz without a record", "cbz", &cbz, std::nullopt, some, std::nullopt },
        { "FB2.ZIP goes to the FictionBook route", "FB2.ZIP", &junk, record(), none, EmbedError::bad_xml },
        { "fbz without anything", "fbz", &junk, std::nullopt, none, std::nullopt },
        { "pdf", "pdf", &junk, record(), some, EmbedError::unsupported },
        { "empty format", "", &junk, std::nullopt, none, EmbedError::unsupported },
    };
    for (const auto& c : cases) {
        auto r = embed_book_metadata(c.format, *c.bytes, c.meta, c.cover, false);
        if (c.error) {
            ASSERT_FALSE(r) << c.what;
            EXPECT_EQ(r.error(), *c.error) << c.what;
        } else {
            ASSERT_TRUE(r) << c.what;
            EXPECT_EQ(*r, *c.bytes) << c.what;
        }
    }
}

TEST(EmbedBook, ComicRoundTrip)
{
    test::TempDir dir("embed-cbz");
    auto source = reader::test::build_zip(comic());
    auto out = embed_book_metadata("CBZ", source, record(), {}, false);
    ASSERT_TRUE(out) << int(out.error());
    ComicMetadata back = read_comic_metadata(dir.write("book.cbz", *out));
    EXPECT_FALSE(back.metadata.problem);
    EXPECT_EQ(back.metadata.title, "Deep Water");
    std::vector<std::pair<std::string, PersonRole>> people;
    for (const auto& p : back.metadata.people)
        people.emplace_back(p.name, p.role);
    std::vector<std::pair<std::string, PersonRole>> want = { { "Ann Writer", PersonRole::author },
        { "Pen Artist", PersonRole::illustrator } };
    EXPECT_EQ(people, want);
    EXPECT_EQ(back.metadata.series, (std::vector<MetaSeries> { { 4.0, "Harbour" } }));
    EXPECT_EQ(back.metadata.tags, (std::vector<std::string> { "Sea", "Action" }));
    EXPECT_EQ(back.metadata.languages, (std::vector<std::string> { "en" }));
    EXPECT_EQ(back.metadata.publisher, "Dock Comics");
    EXPECT_EQ(back.metadata.published, "2021-03-07");
    EXPECT_EQ(back.metadata.description, "Waves.");
    // What the library does not manage survives: direction, pages, cover.
    EXPECT_TRUE(back.manga_rtl);
    EXPECT_EQ(back.pages, (std::vector<std::string> { "p1.jpg", "p2.jpg", "p10.jpg" }));
    EXPECT_EQ(back.front_cover, 1u);
    auto zip = test::read_zip(*out);
    EXPECT_EQ(zip.names.back(), "ComicInfo.xml");
    EXPECT_EQ(zip.text["p10.jpg"], kJpeg);
    const std::string cmd = "unzip -tqq '" + dir.write("check.cbz", *out).string() + "' >/dev/null 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0);

    // A broken old ComicInfo.xml stops the rewrite.
    auto broken = comic();
    broken.back().data = "<ComicInfo><Title>";
    auto r = embed_comic_metadata(reader::test::build_zip(broken), record());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), EmbedError::bad_xml);
}

} // namespace
