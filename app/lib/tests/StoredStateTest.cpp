/*
 * Checks the readers of files kept between runs, mostly with damaged or unexpected content. The
 * rule throughout is that bad input is skipped, counted or moved aside and never stops the caller.
 * Parsers get their text directly, while the folder sweep and the sync file check work on scratch
 * folders that are removed at the end.
 */
#include "app/lib/StoredState.h"

#include <fstream>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace app::lib;
namespace fs = std::filesystem;

namespace {
fs::path scratch(const char* name)
{
    auto p = fs::temp_directory_path() / ("zb-stored-" + std::to_string(::getpid()) + "-" + name);
    fs::remove_all(p);
    fs::create_directories(p);
    return p;
}
// Binary mode keeps line ends and odd bytes as given, and the temporary stream closes at the end
// of the statement, so the file can be read right after.
void write(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }
} // namespace

TEST(WaitingList, LinesOfTheTwoFormsOnly)
{
    // The empty line and the line with text after the object are skipped. A carriage return is
    // tolerated, and the last line counts without a newline.
    auto l = parse_waiting_list("{\"path\":\"A\"}\n\n{\"dropped\":3}\r\n{\"path\":\"B\"} extra\n{\"path\":\"C\"}");
    EXPECT_EQ(l.entries, (std::vector<std::string> { "A", "C" }));
    EXPECT_EQ(l.dropped, 3u);
    struct Case {
        const char* line;
    };
    // Each is almost valid: both keys at once, a bare string, an unknown key, a negative count, a
    // number as path, a repeated key and a leading byte order mark.
    for (const char* skipped : { R"({"path":"A","dropped":1})", R"("A")", R"({"other":"A"})", R"({"dropped":-1})",
             R"({"path":1})", R"({"path":"A","path":"B"})", "\xEF\xBB\xBF{\"path\":\"A\"}" }) {
        auto s = parse_waiting_list(skipped);
        EXPECT_TRUE(s.entries.empty()) << skipped;
        EXPECT_EQ(s.dropped, 0u) << skipped;
    }
    // Invalid UTF-8 becomes the replacement character, the line still counts.
    auto lossy = parse_waiting_list("{\"path\":\"x\xFFy\"}");
    // Stops the test here on failure, because the next line reads the first entry.
    ASSERT_EQ(lossy.entries.size(), 1u);
    EXPECT_EQ(lossy.entries[0], "x\xEF\xBF\xBDy");
}

TEST(WaitingList, DroppedCountsSaturate)
{
    // The first count is the largest 64-bit value; adding 5 with plain arithmetic would wrap
    // around to 4.
    auto l = parse_waiting_list("{\"dropped\":18446744073709551615}\n{\"dropped\":5}\n");
    EXPECT_EQ(l.dropped, UINT64_MAX);
}

TEST(WaitingList, EntriesBeyondTheLimitAreCounted)
{
    std::string text;
    for (std::size_t i = 0; i < kMaxWaitingEntries + 2; ++i)
        text += "{\"path\":\"/b/" + std::to_string(i) + "\"}\n";
    auto l = parse_waiting_list(text);
    EXPECT_EQ(l.entries.size(), kMaxWaitingEntries);
    EXPECT_EQ(l.dropped, 2u);
    // Numbering starts at 0, so 99999 is the hundred-thousandth entry: the first ones are kept and
    // the last two only counted.
    EXPECT_EQ(l.entries.back(), "/b/99999");
}

TEST(DeviceWorkFolders, OnlyExactNamesAreRemoved)
{
    auto dir = scratch("sweep");
    // Exactly 32 lowercase hex digits. The names below vary this by using capitals, 31 digits or
    // 33.
    const std::string hex = "0123456789abcdef0123456789abcdef";
    fs::create_directories(dir / ("kobo-reading-" + hex) / "inner");
    fs::create_directories(dir / ("kobo-reading-" + std::string(32, 'A')));
    fs::create_directories(dir / ("kobo-reading-" + hex.substr(1)));
    fs::create_directories(dir / ("kobo-reading-" + hex + "0"));
    fs::create_directories(dir / ("pb-notes-" + hex));
    write(dir / ("kobo-reading-" + std::string(32, 'b')), "file");
    auto target = scratch("sweep-target");
    // The name is valid but the entry is a link. Following it would delete a folder elsewhere, so
    // both the link and its target must survive.
    fs::create_directory_symlink(target, dir / ("kobo-reading-" + std::string(32, 'c')));
    sweep_device_work_folders(dir, "kobo-reading-");
    EXPECT_FALSE(fs::exists(dir / ("kobo-reading-" + hex)));
    EXPECT_TRUE(fs::exists(dir / ("kobo-reading-" + std::string(32, 'A'))));
    EXPECT_TRUE(fs::exists(dir / ("kobo-reading-" + hex.substr(1))));
    EXPECT_TRUE(fs::exists(dir / ("kobo-reading-" + hex + "0")));
    EXPECT_TRUE(fs::exists(dir / ("pb-notes-" + hex)));
    EXPECT_TRUE(fs::exists(dir / ("kobo-reading-" + std::string(32, 'b'))));
    // Tests the link itself, since fs::exists would follow it and answer for the target.
    EXPECT_TRUE(fs::is_symlink(dir / ("kobo-reading-" + std::string(32, 'c'))));
    EXPECT_TRUE(fs::exists(target));
    sweep_device_work_folders(dir / "missing", "kobo-reading-"); // no folder, no fault
    fs::remove_all(dir);
    fs::remove_all(target);
}

TEST(StoredFiles, ReaderListsAndSyncFile)
{
    EXPECT_EQ(reader_lists_version(R"({"version":1,"readers":{}})"), 1u);
    // Version 0 is a value and differs from the empty result that an unsupported or unreadable
    // list gives.
    EXPECT_EQ(reader_lists_version(R"({"version":0})"), 0u);
    EXPECT_FALSE(reader_lists_version(R"({"version":2})"));
    EXPECT_FALSE(reader_lists_version(R"({"version":1} x)"));
    EXPECT_FALSE(reader_lists_version(R"({"readers":{}})"));

    auto dir = scratch("sync");
    struct Case {
        std::string text;
        bool usable;
    };
    const Case cases[] = {
        { R"({"version":1,"addons":{}})", true },
        { R"({"version":2})", false },
        { "not json", false },
        { R"({"version":1,"version":1})", false },
        { R"({"addons":{}})", false },
    };
    for (const auto& c : cases) {
        // An older rejected file is put in place each time, to prove that a new one replaces it
        // instead of failing on the existing name.
        write(dir / "sync.json.bad", "older");
        write(dir / "sync.json", c.text);
        EXPECT_EQ(check_sync_file(dir / "sync.json"), c.usable) << c.text;
        EXPECT_EQ(fs::exists(dir / "sync.json"), c.usable);
        if (!c.usable) {
            std::ifstream in(dir / "sync.json.bad");
            std::string moved((std::istreambuf_iterator<char>(in)), {});
            // The rejected text is kept unchanged under the new name, so its content is not lost.
            EXPECT_EQ(moved, c.text);
        }
    }
    fs::remove_all(dir);
}
