/*
 * Tests reading a zip under limits and building a new one from it. EmbedArchive checks the archive
 * as a whole when opened and each entry when read, charging reads to a shared budget; EmbedWriter
 * then combines new entries with ones copied from an open archive. The round trip checks the raw
 * header bytes as well as the contents found on reopening.
 */
#include "meta/EmbedArchive.h"

#include "reader/BookArchive.h"
#include "reader/tests/ZipBuilder.h"

#include <gtest/gtest.h>

using namespace meta;
using reader::test::FakeEntry;

namespace {

std::vector<std::uint8_t> zip_of(const std::vector<FakeEntry>& e) { return reader::test::build_zip(e); }

std::string str(const std::vector<std::uint8_t>& b) { return std::string(b.begin(), b.end()); }

TEST(EntryPaths, NormaliseAndSegments)
{
    // Normalising repairs what it can: backslashes become slashes, and doubled slashes and "."
    // segments vanish. A parent segment yields no path at all.
    EXPECT_EQ(normalize_entry_path("OEBPS\\Text//a.xhtml"), "OEBPS/Text/a.xhtml");
    EXPECT_EQ(normalize_entry_path("./a/./b"), "a/b");
    EXPECT_FALSE(normalize_entry_path("a/../b"));
    // This check works on the name as given and is stricter: a leading, trailing or doubled slash
    // each counts as an empty segment.
    EXPECT_TRUE(has_empty_or_parent_segment("/a"));
    EXPECT_TRUE(has_empty_or_parent_segment("a//b"));
    EXPECT_TRUE(has_empty_or_parent_segment("a/"));
    EXPECT_TRUE(has_empty_or_parent_segment("a/../b"));
    EXPECT_FALSE(has_empty_or_parent_segment("OEBPS/content.opf"));
    EXPECT_TRUE(is_comicinfo_entry("Book/comicinfo.XML"));
    EXPECT_FALSE(is_comicinfo_entry("a/b/ComicInfo.xml"));
    EXPECT_FALSE(is_comicinfo_entry("../ComicInfo.xml"));
}

TEST(EmbedArchive, OpeningChecks)
{
    std::vector<std::uint8_t> junk(100, 'x');
    auto bad = EmbedArchive::open(junk);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), EmbedError::unreadable);

    // Two entries with one name make a lookup ambiguous, so the archive is refused on opening.
    auto twice = EmbedArchive::open(zip_of({ { "a.txt", "1" }, { "a.txt", "2" } }));
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.error(), EmbedError::unreadable);

    std::vector<FakeEntry> many;
    // 8193 entries are one too many; after pop_back the same list has 8192 and opens.
    for (int i = 0; i < 8193; ++i)
        many.push_back({ std::to_string(i), "", false });
    auto big = EmbedArchive::open(zip_of(many));
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error(), EmbedError::too_large);
    many.pop_back();
    EXPECT_TRUE(EmbedArchive::open(zip_of(many)));
}

TEST(EmbedArchive, ReadCapsAndBudget)
{
    FakeEntry liar { "liar.bin", std::string(3 << 20, '\0') };
    // Declares 10 bytes but inflates to 3 MiB, so the limit has to hold during inflation and not
    // just against the header.
    liar.declared_size = 10;
    FakeEntry locked { "locked.txt", "secret" };
    locked.flags = 1;
    auto bytes = zip_of({ { "bomb.bin", std::string(4 << 20, '\0') }, liar, { "ok.txt", "hello" }, locked,
        { "OEBPS\\Content.OPF", "<package/>" } });
    auto a = EmbedArchive::open(bytes);
    ASSERT_TRUE(a);
    auto& archive = **a;
    ASSERT_EQ(archive.entries().size(), 5u);
    EXPECT_EQ(archive.read(0, kEmbedPartCap).error(), EmbedError::too_large); // ratio
    EXPECT_EQ(archive.read(1, kEmbedPartCap).error(), EmbedError::too_large); // inflates past its cap
    EXPECT_EQ(str(*archive.read(2, kEmbedPartCap)), "hello");
    // The cap is per call: "hello" has five bytes, fits above and fails with a cap of 4.
    EXPECT_EQ(archive.read(2, 4).error(), EmbedError::too_large);
    EXPECT_TRUE(archive.entries()[3].encrypted);
    // An encrypted entry is still listed and fails only when read, with the same error as an index
    // past the end.
    EXPECT_EQ(archive.read(3, kEmbedPartCap).error(), EmbedError::unreadable);
    EXPECT_EQ(archive.read(9, kEmbedPartCap).error(), EmbedError::unreadable);

    // The result has two layers: the outer one reports failure, the inner one whether the entry
    // exists. The stored name uses a backslash and capitals, which this lookup bridges and
    // find_exact does not.
    auto found = archive.find_ignoring_case("oebps/content.opf", kEmbedPartCap);
    ASSERT_TRUE(found);
    ASSERT_TRUE(*found);
    EXPECT_EQ(str(**found), "<package/>");
    auto exact = archive.find_exact("oebps/content.opf");
    ASSERT_TRUE(exact);
    EXPECT_FALSE(*exact);
    EXPECT_LT(archive.budget_left(), kEmbedReadBudget);
}

TEST(EmbedWriter, RebuildKeepsRawEntriesAndFixedTimes)
{
    auto input = zip_of({ { "mimetype", "application/epub+zip", false }, { "OEBPS/a.xhtml", std::string(5000, 'a') },
        { "folder/", "", false } });
    auto in = EmbedArchive::open(input);
    ASSERT_TRUE(in);
    auto w = EmbedWriter::create();
    ASSERT_TRUE(w);
    // This has to be the first entry and uncompressed, since EPUB readers look for the type at a
    // fixed place near the start of the file.
    ASSERT_TRUE((*w)->add("mimetype", { 'a', 'p', 'p' }, true));
    // Index 1 is OEBPS/a.xhtml. The old mimetype and the folder entry are not copied, so the new
    // archive holds only what is added here.
    ASSERT_TRUE((*w)->copy_raw(**in, 1));
    ASSERT_TRUE((*w)->add("OEBPS/new.opf", std::vector<std::uint8_t>(3000, 'x'), false));
    auto out = (*w)->finish();
    ASSERT_TRUE(out);

    // mimetype first and stored, at its fixed offset.
    const auto& b = *out;
    // A local zip header takes 30 bytes and the name follows, so "mimetype" ends at 38. Header
    // fields are little-endian, low byte first.
    ASSERT_GT(b.size(), 38u);
    EXPECT_EQ(std::string(b.begin() + 30, b.begin() + 38), "mimetype");
    EXPECT_EQ(b[8] | (b[9] << 8), 0);                       // method: stored
    EXPECT_EQ(b[10] | (b[11] << 8), 0);                     // DOS time
    EXPECT_EQ(b[12] | (b[13] << 8), 0x21);                  // DOS date 1980-01-01

    // Reopening goes through the general reader rather than EmbedArchive, which shows that the
    // result can be read by other code.
    auto reopened = reader::open_archive_bytes(std::make_shared<const reader::Bytes>(b), reader::ReaderLimits {});
    ASSERT_TRUE(reopened);
    auto idx = (*reopened)->find("OEBPS/a.xhtml");
    ASSERT_TRUE(idx);
    EXPECT_EQ(str(*reader::archive_read_entry_capped(**reopened, *idx, 1 << 20)), std::string(5000, 'a'));
    auto opf = (*reopened)->find("OEBPS/new.opf");
    ASSERT_TRUE(opf);
    // 3000 equal bytes shrink easily, so a smaller size shows that entries added with false are
    // compressed.
    EXPECT_LT((*reopened)->entries()[*opf].compressed, 3000u);
}

} // namespace
