/*
 * Runs sweep_cover_cache on a temporary cache whose files are given chosen sizes and ages. A sweep
 * records the keys one library uses, then deletes pictures and thumbnails that no current list
 * names, first by age and then by total size. Ages are set through modification times, so a helper
 * that writes a file must age it last. The tests put values on both sides of each threshold to
 * hold it in place.
 */
#include "meta/CoverSweep.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

using namespace meta;
namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;
using namespace std::chrono_literals;

namespace {

const std::string kA = std::string(64, 'a');
const std::string kB = std::string(64, 'b');
const std::string kC = std::string(64, 'c');
const std::string kD = std::string(64, 'd');
constexpr auto kDay = 24h;

class Sweep : public ::testing::Test {
protected:
    fs::path root;
    // Fixed once per test and passed to the sweep, while file times are set from the file clock.
    // The ages in the tests stay well away from the thresholds, so the small gap between the two
    // does not matter.
    Clock::time_point now = Clock::now();
    void SetUp() override
    {
        root = fs::temp_directory_path() / ("zb-sweep-" + std::to_string(::getpid()));
        fs::remove_all(root);
        fs::create_directories(root);
    }
    void TearDown() override { fs::remove_all(root); }

    void age(const fs::path& p, Clock::duration by)
    {
        // File times have their own clock, possibly with another epoch than system_clock, so the
        // age is subtracted from that clock's current time. A negative age puts the file in the
        // future.
        auto t = fs::file_time_type::clock::now() - by;
        fs::last_write_time(p, t);
    }
    fs::path file(const fs::path& rel, std::size_t size, Clock::duration old)
    {
        fs::path p = root / rel;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary).close();
        // Order matters here: creating and resizing both update the modification time, so age has
        // to come after them.
        fs::resize_file(p, size); // sparse: sizes count, the disk is spared
        age(p, old);
        return p;
    }
    fs::path picture(const std::string& key, const std::string& ext, Clock::duration old, std::size_t size = 10)
    {
        return file(fs::path("covers") / key.substr(0, 2) / (key + "." + ext), size, old);
    }
    fs::path thumb(const std::string& key, Clock::duration old, std::size_t size = 10)
    {
        return file(fs::path("thumbs") / key.substr(0, 2) / (key + ".jpg"), size, old);
    }
    // The marker is an empty file that carries its information in its modification time alone.
    void marker(Clock::duration old) { file("libraries/since", 0, old); }
    std::string read(const fs::path& p)
    {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

TEST_F(Sweep, InvalidLibraryIdChangesNothing)
{
    // An id must be non-empty hex of limited length. It becomes a file name under libraries, and a
    // refused one must not even create that folder.
    for (const std::string& id : { std::string(65, 'a'), std::string(), std::string("abg") })
        EXPECT_FALSE(sweep_cover_cache(root, id, { kA }, now)) << id;
    EXPECT_FALSE(fs::exists(root / "libraries"));
}

TEST_F(Sweep, WritesSortedKeyList)
{
    std::string upper = "A" + std::string(63, 'a');
    // The key of 63 characters is dropped, while the one with a capital A is kept as written and
    // sorts before kB.
    ASSERT_TRUE(sweep_cover_cache(root, "01ab", { kB, upper, std::string(63, 'c') }, now));
    EXPECT_EQ(read(root / "libraries/01ab.txt"), upper + "\n" + kB + "\n");
    EXPECT_TRUE(fs::is_regular_file(root / "libraries/since"));
    ASSERT_TRUE(sweep_cover_cache(root, "02", {}, now));
    // An empty set still leaves a file, holding a single newline.
    EXPECT_EQ(read(root / "libraries/02.txt"), "\n");
}

TEST_F(Sweep, OtherListsProtectUntilTheyExpire)
{
    marker(200 * kDay);
    file("libraries/recent.txt", 0, 179 * kDay);
    // Padding, upper case and a carriage return must not stop this line from protecting kB.
    // Writing it resets the file time, which is why the age is set again afterwards.
    std::ofstream(root / "libraries/recent.txt") << "  " << std::string(64, 'B') << " \r\n";
    age(root / "libraries/recent.txt", 179 * kDay);
    std::ofstream(root / "libraries/old.txt") << kC << "\n";
    // 179 and 181 days lie on either side of the age at which a list of another library stops
    // counting.
    age(root / "libraries/old.txt", 181 * kDay);

    auto b = picture(kB, "png", 30 * kDay);
    auto c = picture(kC, "jpg", 30 * kDay);
    auto a = picture(kA, "webp", 30 * kDay);
    auto a_thumb = thumb(kA, 30 * kDay);
    auto r = sweep_cover_cache(root, "aa", { kA }, now);
    ASSERT_TRUE(r);
    EXPECT_TRUE(fs::exists(a));
    EXPECT_TRUE(fs::exists(a_thumb));
    EXPECT_TRUE(fs::exists(b));
    EXPECT_FALSE(fs::exists(c));
    EXPECT_FALSE(fs::exists(root / "libraries/old.txt"));
    // Only the picture of kC is counted; the expired list is deleted as well but is not part of
    // the figure. The 30 bytes remaining are the two pictures and one thumbnail of 10 bytes each.
    EXPECT_EQ(r->removed_files, 1u);
    EXPECT_EQ(r->removed_bytes, 10u);
    EXPECT_EQ(r->remaining_bytes, 30u);
}

TEST_F(Sweep, MinimumAgeFollowsTheMarker)
{
    struct Case {
        Clock::duration marker_age;
        bool kept;
    };
    // The picture is two days old each time, so the marker alone decides. A recent marker, or one
    // dated in the future, keeps it; an old one lets it go.
    for (const Case& c : { Case { 10 * kDay, true }, Case { 200 * kDay, false }, Case { -5 * kDay, true } }) {
        // The previous pass left its own marker and key list, so each case starts from an empty
        // root.
        fs::remove_all(root);
        fs::create_directories(root);
        marker(c.marker_age);
        auto p = picture(kD, "gif", 2 * kDay);
        ASSERT_TRUE(sweep_cover_cache(root, "aa", {}, now));
        EXPECT_EQ(fs::exists(p), c.kept);
    }
}

TEST_F(Sweep, LeftoversAndForeignFiles)
{
    marker(200 * kDay);
    // Unfinished writes are given a day: 25 hours is past it and 23 is not.
    auto old_partial = file("covers/aa/.partial-1-2", 5, 25h);
    auto new_partial = file("covers/aa/.partial-1-3", 5, 23h);
    // Only names in the exact cache layout are touched, whatever their age. The .jpeg extension is
    // not one the cache uses, and the last file has a proper name but lies outside a two-character
    // folder.
    auto foreign = file("covers/aa/notes.txt", 5, 300 * kDay);
    auto jpeg_ext = file("covers/aa/" + kD + ".jpeg", 5, 300 * kDay);
    auto top = file("covers/" + kD + ".jpg", 5, 300 * kDay);
    auto r = sweep_cover_cache(root, "aa", {}, now);
    ASSERT_TRUE(r);
    EXPECT_FALSE(fs::exists(old_partial));
    EXPECT_TRUE(fs::exists(new_partial));
    EXPECT_TRUE(fs::exists(foreign));
    EXPECT_TRUE(fs::exists(jpeg_ext));
    EXPECT_TRUE(fs::exists(top));
    EXPECT_EQ(r->removed_files, 1u);
    // Files that are left alone, including the newer partial one, do not count towards the cache
    // size.
    EXPECT_EQ(r->remaining_bytes, 0u);
}

TEST_F(Sweep, UnreadableRecentListStopsEverything)
{
    marker(200 * kDay);
    // A folder in place of a list cannot be read as a file, even when the tests run as root, where
    // file permissions would not help. Its keys are unknown, so deleting anything could remove
    // covers still in use.
    fs::create_directories(root / "libraries/broken.txt");
    auto p = picture(kD, "png", 300 * kDay);
    EXPECT_FALSE(sweep_cover_cache(root, "aa", {}, now));
    EXPECT_TRUE(fs::exists(p));
}

TEST_F(Sweep, TrimsOldestGroupsPastTheBound)
{
    marker(10 * kDay); // recent unlisted files are not old enough to go by age
    const std::size_t mib = 1 << 20;
    // 800 MiB listed, 400 MiB unlisted in four groups of picture + thumbnail.
    for (int i = 0; i < 8; ++i)
        file(fs::path("covers/aa") / (kA.substr(0, 63) + char('0' + i) + ".jpg"), 100 * mib, 1 * kDay);
    std::set<std::string> listed;
    for (int i = 0; i < 8; ++i)
        listed.insert(kA.substr(0, 63) + char('0' + i));
    std::vector<std::string> groups = { kB, kC, kD, std::string(64, 'e') };
    // The groups get younger as g grows: the first has a picture of 10 days and a thumbnail of 9,
    // the last 7 and 6. Each totals 100 MiB.
    for (std::size_t g = 0; g < groups.size(); ++g) {
        picture(groups[g], "jpg", (10 - int(g)) * kDay, 90 * mib);
        thumb(groups[g], (9 - int(g)) * kDay, 10 * mib);
    }
    auto r = sweep_cover_cache(root, "aa", listed, now);
    ASSERT_TRUE(r);
    // 1200 MiB: groups go oldest first until below 966367639 bytes (1100,
    // 1000, then 900 MiB); the youngest group stays.
    EXPECT_EQ(r->removed_files, 6u);
    // 900 MiB is 943,718,400 bytes and the first total below the bound, as 1000 MiB is
    // 1,048,576,000. Picture and thumbnail go together, so three groups make six files.
    EXPECT_EQ(r->remaining_bytes, 900u * mib);
    EXPECT_FALSE(fs::exists(root / "thumbs/bb" / (kB + ".jpg")));
    EXPECT_FALSE(fs::exists(root / "covers/dd" / (kD + ".jpg")));
    EXPECT_TRUE(fs::exists(root / "covers/ee" / (std::string(64, 'e') + ".jpg")));
    EXPECT_TRUE(fs::exists(root / "thumbs/ee" / (std::string(64, 'e') + ".jpg")));
}

} // namespace
