/*
 * Exercises the clearing of staging folders left behind by earlier runs, the readers of ids and
 * markers that it rests on, and the choice of book files from a command line. Each test builds its
 * own tree in a temporary folder, and the sweeps take the present time as an argument. File times
 * are set back from that same value, so a test can make a marker weeks old without waiting. Sweeps
 * delete for real, so the order of the calls within a test matters.
 */
#include <gtest/gtest.h>

#include "app/library/StartImport.h"
#include "app/library/Startup.h"
#include "library/tests/Fixture.h"

using namespace app::lib_open;
namespace fs = std::filesystem;
using library::test::write_file;

namespace {

constexpr const char* ID = "0123456789abcDEF";

TEST(Startup, HexIdsAndMarkers)
{
    // Sixteen hex digits in either case pass. The next two strings fail on one point each: the
    // first has 17 digits, the second has 16 characters but ends in "g".
    EXPECT_TRUE(is_hex_id16(ID));
    EXPECT_FALSE(is_hex_id16("0123456789abcdef0"));
    EXPECT_FALSE(is_hex_id16("0123456789abcdeg"));
    library::test::TempDir d;
    struct Case {
        std::string bytes;
        std::optional<std::string> want;
    } cases[] = {
        { "  uid-1\n", "uid-1" },
        { "   \n", std::nullopt },
        { std::string(200, 'a'), std::nullopt },
        { std::string("\xff\xfe"), std::nullopt },
        { std::string(128, 'b'), std::string(128, 'b') },
    };
    for (const auto& c : cases) {
        write_file(d / "m", c.bytes);
        EXPECT_EQ(read_staging_marker(d / "m"), c.want) << c.bytes.size();
    }
}

TEST(Startup, CatalogueSweepByMarkerAgeAndLibrary)
{
    library::test::TempDir d;
    auto now = SysTime::clock::now();
    auto folder = [&](std::string name, std::optional<std::string> marker, std::chrono::hours age) {
        fs::create_directories(d / name);
        if (marker) {
            write_file(d / name / ".library", *marker);
            // The age belongs to the marker file, not to the folder, and must be set after the
            // write, which would stamp the file with the present time. A folder without a marker
            // ignores the age.
            fs::last_write_time(d / name / ".library", now - age);
        }
        return d / name;
    };
    auto mine = folder("aaaaaaaaaaaaaaaa", "uid-me", std::chrono::hours(1));
    // 31 and 29 days stand on either side of the limit for another library's marker.
    auto old_other = folder("bbbbbbbbbbbbbbbb", "uid-other", std::chrono::hours(24 * 31));
    auto young_other = folder("cccccccccccccccc", "uid-other", std::chrono::hours(24 * 29));
    auto unmarked = folder("dddddddddddddddd", std::nullopt, std::chrono::hours(0));
    // Seventeen digits fail the id rule, so this folder has to outlive both sweeps although it
    // carries no marker. The plain file below has a valid id for a name but is no folder.
    auto not_id = folder("dddddddddddddddd0", std::nullopt, std::chrono::hours(0));
    write_file(d / "eeeeeeeeeeeeeeee", "a file");

    // The busy pass has to come first, because the second pass removes the folders this one must
    // keep.
    sweep_catalogue_staging(d.path(), { "uid-me", true }, now);
    EXPECT_TRUE(fs::exists(mine)) << "kept while an import is busy";
    EXPECT_FALSE(fs::exists(old_other)) << "old markers go even while busy";
    EXPECT_TRUE(fs::exists(young_other));
    EXPECT_TRUE(fs::exists(unmarked));

    // With the flag cleared, the library's own folder goes although its marker is one hour old,
    // while the other library's 29-day marker still protects its folder.
    sweep_catalogue_staging(d.path(), { "uid-me", false }, now);
    EXPECT_FALSE(fs::exists(mine));
    EXPECT_FALSE(fs::exists(unmarked));
    EXPECT_TRUE(fs::exists(young_other));
    EXPECT_TRUE(fs::exists(not_id));
    EXPECT_TRUE(fs::exists(d / "eeeeeeeeeeeeeeee"));
}

TEST(Startup, ComicSweepLooseFilesAndJobFolders)
{
    library::test::TempDir d;
    auto now = SysTime::clock::now();
    // The prefix counts only with its closing dash, and nothing needs to follow it. The same holds
    // for the job folders below.
    write_file(d / "azw3-stage-", "x");
    write_file(d / "azw3-stage", "x");
    fs::create_directories(d / "job-");
    fs::create_directories(d / "job");
    fs::create_directories(d / "job-marked");
    write_file(d / "job-marked" / ".received-by", "uid-me");
    // Set last, because creating an entry inside the folder would renew its time.
    fs::last_write_time(d / "job-", now - std::chrono::hours(3));

    sweep_comic_staging(d.path(), { std::nullopt, false }, now);
    EXPECT_FALSE(fs::exists(d / "azw3-stage-"));
    EXPECT_TRUE(fs::exists(d / "azw3-stage"));
    EXPECT_FALSE(fs::exists(d / "job-")) << "unmarked and past the grace period";
    EXPECT_TRUE(fs::exists(d / "job"));
    EXPECT_TRUE(fs::exists(d / "job-marked")) << "no library open: markers never match";
    sweep_comic_staging(d.path(), { "uid-me", false }, now);
    EXPECT_FALSE(fs::exists(d / "job-marked"));
}

TEST(Startup, OpenedFilesAreExistingBookFilesOnly)
{
    library::test::TempDir d;
    write_file(d / "a.epub", "x");
    write_file(d / "b.docx", "x");
    fs::create_directories(d / "dir.epub");
    fs::create_symlink(d / "a.epub", d / "link.epub");
    // Relative names are resolved against the folder passed as second argument. The link is left
    // out although it leads to a good book, and a.epub named twice, once relative and once
    // absolute, is returned twice.
    auto paths = opened_book_paths({ "zolvabooks", "a.epub", "--flag", "b.docx", "dir.epub", "gone.epub", "link.epub",
                                       (d / "a.epub").string() },
        d.path());
    EXPECT_EQ(paths, (std::vector<fs::path> { d / "a.epub", d / "a.epub" }));
}

} // namespace
