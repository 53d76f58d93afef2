// FictionBook written by an outside program (pandoc), read plain, zipped and
// re-encoded to windows-1251 under its UTF-8 declaration.
#include "fb2/Load.h"
#include "ZipFixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace fb2 {
namespace {

namespace fs = std::filesystem;

// Chosen so that the checks in expect_book have something to find: two authors to split into name
// parts, a cover image, Cyrillic text that windows-1251 can hold, and a footnote that ends up in a
// notes body.
const char* kMarkdown = R"(---
title: Сказка о рыбаке
author:
- Александр Пушкин
- Jane Q. Public
lang: ru
cover-image: cover.png
---

# Глава первая

Жил старик со своею старухой[^1] у самого синего моря.

![Рыбка](cover.png)

# Second chapter

Text with *emphasis* and **strong**.

[^1]: Примечание.
)";

// A 1x1 grey PNG.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\0\0\0\0:~\x9bU\0\0\0\nIDATx\x9c"
                                     "c`\0\0\0\x02\0\x01H\xaf\xa4q\0\0\0\0IEND\xae\x42`\x82",
    67);

// Binary mode keeps the bytes as they are, which matters for the windows-1251 copy. A file that
// cannot be opened gives an empty string.
std::string read_file(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class Pandoc : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Skipping here leaves the test body unrun, but TearDown is still called, with dir empty.
        if (std::system("command -v pandoc >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "pandoc is not installed";
        // The process id keeps test runs at the same time out of each other's directory.
        dir = fs::temp_directory_path() / ("zb-fb2-pandoc-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        // The unnamed streams close at the end of their statements, so both files are complete on
        // disk before pandoc reads them.
        std::ofstream(dir / "book.md") << kMarkdown;
        std::ofstream(dir / "cover.png", std::ios::binary) << kPng;
        // pandoc has to run inside the directory because the Markdown names cover.png by a
        // relative path. The && chain makes a failure of either program fail the setup.
        std::string cmd = "cd '" + dir.string() + "' && pandoc book.md -t fb2 -o book.fb2"
            " && iconv -f UTF-8 -t CP1251 book.fb2 > book-1251.fb2";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    void TearDown() override
    {
        if (!dir.empty())
            fs::remove_all(dir);
    }

    // A failed ASSERT in here leaves only this function; the calling test goes on with its next
    // check.
    void expect_book(const Fb2Loaded& loaded)
    {
        const Fb2Meta& m = loaded.book.meta;
        EXPECT_EQ(m.title, "Сказка о рыбаке");
        ASSERT_EQ(m.authors.size(), 2u);
        EXPECT_EQ(fb2_person_name(m.authors[0]), "Александр Пушкин");
        EXPECT_EQ(fb2_person_file_as(m.authors[0]), "Пушкин, Александр");
        // The last word of the name is taken as the family name, so the middle initial stays with
        // the given name.
        EXPECT_EQ(fb2_person_file_as(m.authors[1]), "Public, Jane Q.");
        EXPECT_EQ(m.lang, "ru");
        ASSERT_TRUE(m.cover_id.has_value());
        // Must hold before the at() calls below, which throw for an unknown key.
        ASSERT_TRUE(loaded.book.binaries.contains(*m.cover_id));
        EXPECT_EQ(loaded.book.binaries.at(*m.cover_id).media_type, "image/png");
        EXPECT_EQ(loaded.book.binaries.at(*m.cover_id).data, kPng);
        EXPECT_EQ(loaded.book.notes_bodies.size(), 1u);
        EXPECT_EQ(fb2_node_text(loaded.book.notes_bodies[0]), "1 Примечание.");
        EXPECT_NE(fb2_node_text(loaded.book.body).find("Жил старик"), std::string::npos);
    }

    // Empty until SetUp has found pandoc, which is how TearDown knows whether there is anything to
    // remove.
    fs::path dir;
};

TEST_F(Pandoc, PlainZippedAndReencoded)
{
    std::string plain = read_file(dir / "book.fb2");
    auto a = fb2_load(plain, Fb2Limits {});
    ASSERT_TRUE(a.ok());
    expect_book(*a);
    EXPECT_TRUE(a->warnings.empty());

    auto zipped = fb2_load(test::make_zip({ { "Pushkin/book.fb2", plain } }), Fb2Limits {});
    ASSERT_TRUE(zipped.ok());
    expect_book(*zipped);
    EXPECT_EQ(zipped->book.meta, a->book.meta);

    auto cp1251 = fb2_load(read_file(dir / "book-1251.fb2"), Fb2Limits {});
    ASSERT_TRUE(cp1251.ok());
    expect_book(*cp1251);
    // Just one warning is expected: the bytes are not valid UTF-8, so the declaration is
    // overridden, and nothing else about the book changes.
    EXPECT_EQ(cp1251->warnings,
        (std::vector<Fb2Warning> { { Fb2WarningKind::encoding_overridden, "UTF-8", "windows-1251", 0 } }));
}

} // namespace
} // namespace fb2
