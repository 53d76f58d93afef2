/*
 * Checks which other names an author can be given: how a name and its language tag are cleaned,
 * what counts as a duplicate and where the limit lies. Both tests start from Lib, a fresh library
 * with one author, and add names through add().
 */
#include "library/OtherNames.h"

#include "library/Names.h"

#include "Fixture.h"

#include <gtest/gtest.h>

using namespace library;
using namespace library::test;

namespace {

struct Lib {
    TempDir dir;
    LibraryHandle h = new_library(dir / "lib");
    int64_t author = upsert_name(h.writer, NameTable::authors, "Ivanov").value();
    // An empty result means the name was turned down, which isn't an error; value() is there for
    // real failures.
    std::optional<OtherNameRow> add(std::string_view name, std::optional<std::string> language = std::nullopt)
    {
        return add_author_other_name(h.writer, author, name, language).value();
    }
};

} // namespace

TEST(OtherNames, Adding)
{
    Lib lib;
    EXPECT_FALSE(lib.add("\xE2\x80\x8B  \xE2\x80\x8B")) << "invisible only";
    EXPECT_FALSE(lib.add("IVANOV")) << "the main name again";
    auto cyr = lib.add("\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD\xD0\xBE\xD0\xB2", std::string("  ru "));
    ASSERT_TRUE(cyr);
    EXPECT_EQ(cyr->name, "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD\xD0\xBE\xD0\xB2");
    // The key is the lower-case form, while the name keeps its capital.
    EXPECT_EQ(cyr->name_key, "\xD0\xB8\xD0\xB2\xD0\xB0\xD0\xBD\xD0\xBE\xD0\xB2");
    EXPECT_EQ(cyr->language, "ru");
    EXPECT_FALSE(lib.add("\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD\xD0\xBE\xD0\xB2")) << "already there";
    auto tagged = lib.add("Caf\xC3\xA9", std::string("zh_Hant"));
    ASSERT_TRUE(tagged);
    // An unusable tag costs only the tag; the name is still stored.
    EXPECT_EQ(tagged->language, std::nullopt);
    EXPECT_FALSE(lib.add("Cafe\xCC\x81")) << "the same name decomposed";
    EXPECT_EQ(lib.add("Long Tag", std::string(36, 'a'))->language, std::nullopt);
    std::string visible(250, 'x');
    // Long names are cut to 200 letters, not refused.
    EXPECT_EQ(lib.add(visible)->name, std::string(200, 'x'));
    EXPECT_EQ(lib.add("Soft\xC2\xAD" "hyphen")->name, "Softhyphen");
    EXPECT_FALSE(add_author_other_name(lib.h.writer, 9999, "Name", std::nullopt)) << "no such author";
}

TEST(OtherNames, AtMostFifty)
{
    Lib lib;
    for (int i = 0; i < 49; ++i)
        ASSERT_TRUE(lib.add("Name " + std::to_string(i)));
    EXPECT_TRUE(lib.add("Fiftieth"));
    EXPECT_FALSE(lib.add("One more"));
    auto st = lib.h.writer.prepare("SELECT name, language FROM author_names WHERE author_id = ?1 ORDER BY name_key");
    st->bind(1, lib.author);
    std::size_t rows = 0;
    for (;;) {
        auto row = read_other_name_row(*st);
        // Two layers: the outer one is the read's success, the inner one is empty after the last
        // row.
        ASSERT_TRUE(row);
        if (!*row)
            break;
        ++rows;
    }
    EXPECT_EQ(rows, MAX_OTHER_NAMES);
}
