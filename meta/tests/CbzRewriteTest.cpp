/*
 * Tests rebuild_cbz on small archives built in memory. The rebuild helper packs fake entries and
 * passes a callback that records the old ComicInfo text and returns the new one; read_zip then
 * opens the result to compare names and contents. Two tables of cases cover which entry is chosen
 * and which inputs are refused, followed by a failing callback and bytes that are not a ZIP.
 */
#include "meta/CbzRewrite.h"

#include "meta/tests/ZipRead.h"
#include "reader/tests/ZipBuilder.h"

#include <gtest/gtest.h>

using namespace meta;
using reader::test::FakeEntry;

namespace {

const std::string kNew = "<ComicInfo><Title>New</Title></ComicInfo>";

// Keeps what the callback received; `old` stays empty when no existing ComicInfo was passed in.
struct Seen {
    std::optional<std::string> old;
};

EmbedResult<std::vector<std::uint8_t>> rebuild(const std::vector<FakeEntry>& entries, Seen* seen = nullptr,
    std::string text = kNew)
{
    auto bytes = reader::test::build_zip(entries);
    return rebuild_cbz(bytes, [&](const std::optional<std::vector<std::uint8_t>>& old) -> EmbedResult<std::string> {
        if (seen && old)
            seen->old = std::string(old->begin(), old->end());
        return text;
    });
}

TEST(RebuildCbz, ChoosesReplacesAndAppends)
{
    struct Case {
        const char* what;
        std::vector<FakeEntry> entries;
        std::optional<std::string> read;
        std::vector<std::string> names;
    };
    // An entry at the root wins over one in a folder, one folder deep still counts and two do not,
    // and among equals "b9" comes before "b10". The "pages/" folder entry is expected to be gone.
    const Case cases[] = {
        { "root before folder",
            { { "Issue 1/ComicInfo.xml", "<ComicInfo>deep</ComicInfo>" }, { "p1.jpg", "1" },
                { "ComicInfo.xml", "<ComicInfo>root</ComicInfo>" }, { "pages/", "", false } },
            "<ComicInfo>root</ComicInfo>", { "p1.jpg", "ComicInfo.xml" } },
        { "name kept", { { "issue/comicinfo.XML", "<ComicInfo>x</ComicInfo>" }, { "p1.jpg", "1" } },
            "<ComicInfo>x</ComicInfo>", { "p1.jpg", "issue/comicinfo.XML" } },
        { "too deep to count", { { "a/b/ComicInfo.xml", "<ComicInfo/>" }, { "p1.jpg", "1" } }, std::nullopt,
            { "a/b/ComicInfo.xml", "p1.jpg", "ComicInfo.xml" } },
        { "natural order among equals",
            { { "b10/ComicInfo.xml", "<ComicInfo>10</ComicInfo>" }, { "b9/ComicInfo.xml", "<ComicInfo>9</ComicInfo>" } },
            "<ComicInfo>9</ComicInfo>", { "b9/ComicInfo.xml" } },
    };
    for (const auto& c : cases) {
        Seen seen;
        auto out = rebuild(c.entries, &seen);
        ASSERT_TRUE(out) << c.what;
        EXPECT_EQ(seen.old, c.read) << c.what;
        auto zip = test::read_zip(*out);
        EXPECT_EQ(zip.names, c.names) << c.what;
        // The rewritten entry is expected last in the archive, so each case lists its name at the
        // end.
        EXPECT_EQ(zip.text[c.names.back()], kNew) << c.what;
    }
}

TEST(RebuildCbz, Refusals)
{
    FakeEntry locked { "p2.jpg", "x" };
    // Bit 0 of a ZIP entry's flags marks it as encrypted.
    locked.flags = 1;
    // 3 << 20 puts 3,145,728 spaces in the entry, which is expected to exceed the accepted size.
    FakeEntry bomb { "ComicInfo.xml", "<ComicInfo>" + std::string(3 << 20, ' ') + "</ComicInfo>" };
    struct Case {
        const char* what;
        std::vector<FakeEntry> entries;
        std::string text;
        EmbedError error;
    };
    const Case cases[] = {
        { "encrypted page", { { "p1.jpg", "1" }, locked }, kNew, EmbedError::drm },
        { "ComicInfo bomb", { bomb }, kNew, EmbedError::too_large },
        { "text not well-formed", { { "p1.jpg", "1" } }, "<ComicInfo>", EmbedError::bad_xml },
    };
    for (const auto& c : cases) {
        auto r = rebuild(c.entries, nullptr, c.text);
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error(), c.error) << c.what;
    }

    // The callback's own error has to come back unchanged.
    auto failing = rebuild_cbz(reader::test::build_zip({ { "ComicInfo.xml", "<x/>" } }),
        [](const auto&) -> EmbedResult<std::string> { return platform::err(EmbedError::bad_xml); });
    ASSERT_FALSE(failing);
    EXPECT_EQ(failing.error(), EmbedError::bad_xml);

    // A RAR signature is expected to be told apart from bytes of no known kind, which are merely
    // unreadable.
    std::vector<std::uint8_t> rar = { 'R', 'a', 'r', '!', 0x1A, 0x07, 0x00, 0x00 };
    EXPECT_EQ(rebuild_cbz(rar, [](const auto&) -> EmbedResult<std::string> { return kNew; }).error(),
        EmbedError::unsupported);
    std::vector<std::uint8_t> junk(64, 'x');
    EXPECT_EQ(rebuild_cbz(junk, [](const auto&) -> EmbedResult<std::string> { return kNew; }).error(),
        EmbedError::unreadable);
}

} // namespace
