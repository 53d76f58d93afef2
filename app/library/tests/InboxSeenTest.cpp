/*
 * Checks the list of inbox files already seen as it passes from JSON text into sets and back to
 * disk. One legacy set stands beside sets keyed by library; marking or assigning a library can
 * move the legacy entries into that library's own set. Entries are built from small numbers, so
 * their order and identity can be read off the number.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "app/library/InboxSeen.h"
#include "library/tests/Fixture.h"

using namespace app::lib_open;

namespace {

// Pads to 64 lower-case hex digits, so text order equals number order: digest(2) sorts before
// digest(10). The 65th byte holds the terminator.
std::string digest(std::size_t n)
{
    char buf[65];
    std::snprintf(buf, sizeof buf, "%064zx", n);
    return buf;
}

SeenEntry entry(std::size_t n) { return { digest(n), n }; }

std::string entry_json(const std::string& h, std::size_t size)
{
    return "{\"sha256\":\"" + h + "\",\"size\":" + std::to_string(size) + "}";
}

TEST(InboxSeen, ReadingKeepsTheFirstEntriesAndDropsBadDigests)
{
    std::string text = "{\"version\":1,\"seen\":[";
    // Digests run down from 150000 while sizes run up, so the first entry in the text is the last
    // in set order. A cap that kept the smallest digests would fail the two checks below.
    for (std::size_t i = 0; i < 150000; ++i)
        text += (i ? "," : "") + entry_json(digest(150000 - i), i);
    text += "," + entry_json(std::string(64, 'A'), 1) + "]}";
    auto s = parse_inbox_seen(text);
    ASSERT_EQ(s.legacy.size(), MAX_SEEN_PER_SET);
    EXPECT_TRUE(s.legacy.count({ digest(150000), 0 })) << "first by position, not by digest";
    EXPECT_FALSE(s.legacy.count({ digest(1), 149999 }));

    auto small = parse_inbox_seen("{\"version\":1,\"seen\":[" + entry_json(std::string(63, 'a'), 1) + ","
        + entry_json(digest(7), 7) + "]}");
    EXPECT_EQ(small.legacy, (std::set<SeenEntry> { entry(7) }));
}

TEST(InboxSeen, DamagedFilesReadEmpty)
{
    const std::string good = "{\"version\":1,\"seen\":[" + entry_json(digest(1), 1) + "]}";
    EXPECT_EQ(parse_inbox_seen(good).legacy.size(), 1u);
    // A bad digest costs one entry, but broken structure, a repeated version key or an entry
    // without a size empties the whole result.
    for (std::string bad : { good + "x", std::string("[]"), std::string(""), std::string("{\"seen\":[]}"),
             std::string("{\"version\":1,\"version\":1}"), std::string("{\"version\":1,\"seen\":[{\"sha256\":\"x\"}]}") })
        EXPECT_EQ(parse_inbox_seen(bad), InboxSeen {}) << bad;
    EXPECT_EQ(parse_inbox_seen("[1,[],{}]"), InboxSeen {});
    auto keys = parse_inbox_seen("{\"version\":1,\"by_library\":{\"  \":[],\" a \":[]}}");
    EXPECT_EQ(keys.libraries.size(), 1u);
    EXPECT_TRUE(keys.libraries.count(" a "));
}

TEST(InboxSeen, WrittenLayoutAndRoundTrip)
{
    library::test::TempDir d;
    InboxSeen s;
    // An empty library set is left out while the legacy set is empty too, and is written once the
    // legacy set has an entry.
    s.libraries["lib"] = {};
    EXPECT_EQ(write_inbox_seen(s), "{\n  \"version\": 1,\n  \"seen\": []\n}");
    s.legacy.insert(entry(3));
    auto text = write_inbox_seen(s);
    EXPECT_NE(text.find("\"lib\": []"), std::string::npos);
    ASSERT_TRUE(save_inbox_seen(s, d / "data"));
    EXPECT_EQ(load_inbox_seen(d / "data"), s);
}

TEST(InboxSeen, LegacySetMovesToTheFirstLibraryMarked)
{
    InboxSeen s;
    for (int i = 0; i < 5; ++i)
        mark_inbox_seen(s, "", entry(i));
    EXPECT_TRUE(seen_contains(s, "lib-a", entry(1))) << "no library has a set yet";
    mark_inbox_seen(s, "lib-a", entry(9));
    EXPECT_EQ(s.libraries["lib-a"].size(), 6u);
    EXPECT_TRUE(s.legacy.empty());
    for (int i : { 0, 1, 9 })
        EXPECT_FALSE(seen_contains(s, "lib-b", entry(i)));
}

TEST(InboxSeen, FullSetsDropTheirSmallestEntry)
{
    InboxSeen s;
    auto& set = s.libraries["lib"];
    // Leaves one free place, with digests from 11 up. Three smaller legacy entries make two too
    // many, so 1 and 2 go and 3 stays.
    for (std::size_t i = 1; i < MAX_SEEN_PER_SET; ++i)
        set.insert(entry(i + 10));
    for (std::size_t i : { 1, 2, 3 })
        s.legacy.insert(entry(i));
    EXPECT_TRUE(assign_legacy_seen(s, " lib ", true));
    EXPECT_EQ(s.libraries["lib"].size(), MAX_SEEN_PER_SET);
    EXPECT_FALSE(s.libraries["lib"].count(entry(1)));
    EXPECT_FALSE(s.libraries["lib"].count(entry(2)));
    EXPECT_TRUE(s.libraries["lib"].count(entry(3)));

    InboxSeen other;
    other.legacy.insert(entry(1));
    // With false the library gets an empty set of its own, which counts as a change; the repeated
    // call finds nothing to change.
    EXPECT_TRUE(assign_legacy_seen(other, "lib-b", false));
    EXPECT_FALSE(seen_contains(other, "lib-b", entry(1))) << "a set of its own, never the legacy one";
    EXPECT_FALSE(assign_legacy_seen(other, "lib-b", false));
}

} // namespace
