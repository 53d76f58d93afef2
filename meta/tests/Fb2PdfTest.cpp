#include "meta/Fb2Metadata.h"
#include "meta/PdfRoute.h"
#include "meta/ReadMetadata.h"

#include "pdf/tests/PdfBuilder.h"
#include "reader/tests/ZipBuilder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

using namespace meta;

namespace {

std::string fb2_doc(const std::string& extra_publish = "<year>2004</year>")
{
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<FictionBook xmlns="http://www.gribuser.ru/xml/fictionbook/2.0" xmlns:l="http://www.w3.org/1999/xlink">
<description><title-info>
<genre>sf</genre><genre>sf</genre><genre>adventure</genre>
<author><first-name>Ida</first-name><last-name>Marsh</last-name></author>
<author><first-name>Tom</first-name><middle-name>J</middle-name><last-name>Reed</last-name></author>
<author><nickname>Nick</nickname></author>
<book-title>Harbour  Lights</book-title>
<annotation><p>First.</p><p>Second.</p></annotation>
<keywords>kw1, kw2</keywords>
<date>1999-05-01</date>
<coverpage><image l:href="#cover.png"/></coverpage>
<lang>RU</lang>
<translator><first-name>Tran</first-name><last-name>Slator</last-name></translator>
<translator><last-name>Other</last-name></translator>
<sequence name="Tides" number="2"/>
</title-info>
<publish-info><publisher>Press</publisher>)" + extra_publish
        + R"(<isbn>978-0-306-40615-7</isbn><sequence name="Lines"/></publish-info>
</description>
<body><section><p>Text.</p></section></body>
<binary id="cover.png" content-type="image/png">iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAAAAAA6fptVAAAACklEQVR4nGNgAAAAAgABSK+kcQAAAABJRU5ErkJggg==</binary>
</FictionBook>)";
}

class Files : public ::testing::Test {
protected:
    std::filesystem::path dir;
    void SetUp() override
    {
        dir = std::filesystem::temp_directory_path() / ("zb-fb2pdf-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::filesystem::path write(const std::string& name, const std::string& bytes)
    {
        auto p = dir / name;
        std::ofstream(p, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
        return p;
    }
    std::filesystem::path sparse(const std::string& name, std::uintmax_t size)
    {
        auto p = write(name, "");
        std::filesystem::resize_file(p, size);
        return p;
    }
};

TEST_F(Files, FictionBookFields)
{
    FileMetadata r = read_book_metadata(write("b.fb2", fb2_doc()), "b.fb2");
    EXPECT_FALSE(r.problem);
    EXPECT_EQ(r.title, "Harbour Lights");
    std::vector<std::pair<std::string, PersonRole>> people;
    for (const auto& p : r.people)
        people.emplace_back(p.name, p.role);
    std::vector<std::pair<std::string, PersonRole>> want = { { "Ida Marsh", PersonRole::author },
        { "Tom J Reed", PersonRole::author }, { "Nick", PersonRole::author }, { "Tran Slator", PersonRole::translator },
        { "Other", PersonRole::translator } };
    EXPECT_EQ(people, want);
    EXPECT_EQ(r.people[1].sort, "Reed, Tom J");
    ASSERT_EQ(r.series.size(), 2u);
    EXPECT_EQ(r.series[0].name, "Tides");
    EXPECT_EQ(r.series[0].index, 2.0);
    EXPECT_EQ(r.languages, std::vector<std::string>({ "ru" }));
    EXPECT_EQ(r.identifiers, std::vector<MetaIdentifier>({ { "isbn", "9780306406157" } }));
    EXPECT_EQ(r.publisher, "Press");
    EXPECT_EQ(r.published, "2004");
    EXPECT_EQ(r.tags, std::vector<std::string>({ "sf", "adventure" }));
    ASSERT_TRUE(r.description);
    EXPECT_NE(r.description->find("First."), std::string::npos);
    ASSERT_TRUE(r.cover);
    EXPECT_EQ(r.cover->mime, "image/png");
    EXPECT_FALSE(r.is_protected);
    EXPECT_FALSE(r.pdf_reflowable);

    EXPECT_EQ(read_fb2_metadata(write("c.fb2", fb2_doc(""))).published, "1999-05-01");
}

TEST_F(Files, FictionBookContainersAndProblems)
{
    auto zipped = reader::test::build_zip({ { "book/story.fb2", fb2_doc() } });
    std::string zip_bytes(zipped.begin(), zipped.end());
    EXPECT_EQ(read_book_metadata(write("z.fb2.zip", zip_bytes), "z.fb2.zip").title, "Harbour Lights");
    // An EPUB name over a zipped FictionBook without container.xml.
    EXPECT_EQ(read_book_metadata(write("e.epub", zip_bytes), "e.epub").title, "Harbour Lights");

    auto bomb = reader::test::build_zip({ { "story.fb2", fb2_doc() + std::string(4 << 20, ' ') } });
    auto r = read_book_metadata(write("bomb.fbz", std::string(bomb.begin(), bomb.end())), "bomb.fbz");
    EXPECT_EQ(r.problem, ReadProblem::suspicious_archive);

    EXPECT_EQ(read_fb2_metadata(sparse("huge.fb2", 300ull << 20)).problem, ReadProblem::too_large);
    EXPECT_EQ(read_fb2_metadata(write("junk.fb2", "\x01\x02 nothing")).problem, ReadProblem::unreadable);
    EXPECT_EQ(read_fb2_metadata(dir / "missing.fb2").problem, ReadProblem::unreadable);
}

TEST_F(Files, PdfFields)
{
    std::string text(80, 'a');
    std::string pdf = pdf::test::simple_pdf(text,
        "<< /Title (A Tale) /Author (Ann Lee; Bo Chan; Ann Lee) /Keywords (History, history, ships) "
        "/Subject (About the sea) >>");
    FileMetadata r = read_book_metadata(write("t.pdf", pdf), "t.pdf");
    EXPECT_FALSE(r.problem);
    EXPECT_EQ(r.title, "A Tale");
    ASSERT_EQ(r.people.size(), 2u);
    EXPECT_EQ(r.people[1].name, "Bo Chan");
    EXPECT_EQ(r.tags, std::vector<std::string>({ "History", "ships" }));
    EXPECT_EQ(r.description, "About the sea");
    ASSERT_TRUE(r.pdf_reflowable);
    ASSERT_TRUE(r.cover);
    EXPECT_EQ(r.cover->mime, "image/jpeg");
}

TEST_F(Files, PdfProblems)
{
    pdf::test::PdfBuilder b;
    const int pages = b.add_pages({ "BT ET" });
    const int enc = b.add("<< /Filter /NoSuchHandler /V 1 /R 2 /O (x) /U (y) /P -4 >>");
    const std::string locked
        = b.build(b.add_catalog(pages), "/Encrypt " + pdf::test::PdfBuilder::ref(enc) + " /ID [<00> <00>]");
    FileMetadata r = read_pdf_metadata(write("locked.pdf", locked));
    EXPECT_TRUE(r.is_protected);
    EXPECT_FALSE(r.problem);
    EXPECT_FALSE(r.title);

    EXPECT_EQ(read_pdf_metadata(write("junk.pdf", "not a pdf at all")).problem, ReadProblem::unreadable);
    EXPECT_EQ(read_pdf_metadata(sparse("huge.pdf", 300ull << 20)).problem, ReadProblem::too_large);
    std::filesystem::create_symlink(dir / "junk.pdf", dir / "link.pdf");
    EXPECT_EQ(read_pdf_metadata(dir / "link.pdf").problem, ReadProblem::unreadable);
}

} // namespace
