/*
 * Checks the list of files waiting for import, which lives in memory and in a text file with one
 * JSON object per line. Adding a batch appends lines, while saving the list writes the file anew
 * or deletes it. The tests compare the exact text, so a change of format shows up here.
 */
#include <gtest/gtest.h>

#include "app/lib/StoredState.h"
#include "app/library/WaitingFile.h"
#include "library/tests/Fixture.h"

using namespace app::lib_open;
namespace fs = std::filesystem;

namespace {

TEST(WaitingFile, BatchesAppendAndReadBack)
{
    library::test::TempDir d;
    WaitingImports w;
    // The "data" folder does not exist yet, so adding the first batch has to create it.
    w.file = d / "data" / "import-waiting.jsonl";
    std::optional<std::string> err;
    EXPECT_EQ(add_waiting(w, { "/a.epub", "/b \"q\".epub", "/c\xc3\xa9.epub" }, err), 0u);
    EXPECT_FALSE(err);
    auto text = library::test::read_file(*w.file);
    EXPECT_EQ(text.substr(0, text.find('\n')), R"({"path":"/a.epub"})");
    auto back = app::lib::parse_waiting_list(text);
    EXPECT_EQ(back.entries, w.entries);
}

TEST(WaitingFile, FullListKeepsTheFirstAndCountsTheRest)
{
    library::test::TempDir d;
    WaitingImports w;
    // Leaves room for one entry: "/1" gets in and the other four are counted as dropped. The
    // filler exists only in memory, so its absence from the file proves that the batch was
    // appended and the list not rewritten.
    w.entries.assign(MAX_WAITING - 1, "/x");
    w.file = d / "import-waiting.jsonl";
    std::optional<std::string> err;
    EXPECT_EQ(add_waiting(w, { "/1", "/2", "/3", "/4", "/5" }, err), 4u);
    EXPECT_EQ(w.entries.size(), MAX_WAITING);
    EXPECT_EQ(w.dropped, 4u);
    EXPECT_EQ(library::test::read_file(*w.file), "{\"path\":\"/1\"}\n{\"dropped\":4}\n");
}

TEST(WaitingFile, RewriteDeletesWhenNothingWaitsAndRefusesBadText)
{
    library::test::TempDir d;
    WaitingImports w;
    w.file = d / "import-waiting.jsonl";
    w.entries = { "/a" };
    w.dropped = 2;
    ASSERT_TRUE(save_waiting_list(w));
    EXPECT_EQ(library::test::read_file(*w.file), "{\"path\":\"/a\"}\n{\"dropped\":2}\n");
    w.entries.clear();
    w.dropped = 0;
    ASSERT_TRUE(save_waiting_list(w));
    EXPECT_FALSE(fs::exists(*w.file));
    EXPECT_TRUE(save_waiting_list(w)) << "a missing file counts as deleted";

    std::optional<std::string> err;
    // The byte 0xff is not valid UTF-8 and has no place in JSON text. The good path of the same
    // batch is not written either.
    add_waiting(w, { "/ok", std::string("/bad\xff") }, err);
    EXPECT_TRUE(err) << "the whole batch is refused";
    EXPECT_FALSE(fs::exists(*w.file));
    EXPECT_EQ(w.entries.size(), 2u) << "the list in memory still holds them";
    for (auto& e : fs::directory_iterator(d.path()))
        ADD_FAILURE() << "left behind: " << e.path();
}

} // namespace
