/*
 * Builds small ZIP archives in memory with build_zip and checks what opening and reading them
 * allows. Most tests follow one path: FakeEntry descriptions become bytes, open_zip or open_ok
 * turns these into an archive, and an entry is then read by its index. Limits are tested at two
 * stages, since the sizes an archive declares are judged on opening while the bytes an entry
 * really yields are judged on reading. Damage inside an entry therefore shows up only on the read,
 * and damage to the directory on the open. The BookFile test alone goes through real files, in a
 * temporary folder.
 */
#include "reader/BookArchive.h"

#include "ZipBuilder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <unistd.h>

using namespace reader;
using namespace reader::test;

namespace {

ReaderResult<BookArchivePtr> open_zip(Bytes bytes, const ReaderLimits& limits = {})
{
    // The archive takes a shared, constant buffer, so the bytes are moved into one here and the
    // caller need not keep anything alive.
    return open_archive_bytes(std::make_shared<const Bytes>(std::move(bytes)), limits);
}

// A failed open is recorded with EXPECT and gives a null pointer, because the ASSERT macros work
// only in functions that return void. Callers assert on the pointer before they use it.
BookArchivePtr open_ok(Bytes bytes, const ReaderLimits& limits = {})
{
    auto r = open_zip(std::move(bytes), limits);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : error_code(r.error()));
    return r.ok() ? std::move(r).value() : nullptr;
}

std::string noise(std::size_t n)
{
    // The fixed seed gives the same bytes on every run. Random bytes hardly compress, which keeps
    // the compressed size close to n.
    std::mt19937 gen(7);
    std::string s(n, '\0');
    for (auto& c : s)
        c = char(gen());
    return s;
}

// The names differ (e0, e1 and so on), so no entry replaces another, and each one is a single
// stored byte, so the entry count is the only limit these archives can reach.
std::vector<FakeEntry> small_entries(int n)
{
    std::vector<FakeEntry> v;
    for (int i = 0; i < n; ++i)
        v.push_back({ .name = "e" + std::to_string(i), .data = "x", .deflate = false });
    return v;
}

// Gives a test its own folder and removes it with all its contents at the end. The process id
// keeps test processes running side by side apart; within one process the path is the same each
// time, so only one object may be alive at once.
class TempDir {
public:
    TempDir()
    {
        path = std::filesystem::temp_directory_path() / ("zb-reader-" + std::to_string(::getpid()));
        std::filesystem::create_directories(path);
    }
    ~TempDir() { std::filesystem::remove_all(path); }
    std::filesystem::path write(const std::string& name, const Bytes& b)
    {
        auto p = path / name;
        // The stream is a temporary and closes at the end of this statement, so the file is
        // complete before its path is returned.
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
        return p;
    }
    std::filesystem::path path;
};

} // namespace

TEST(BookArchive, ReadsStoredDeflatedAndZip64Entries)
{
    // The same two entries are read through the ordinary and the ZIP64 form of the directory, and
    // the results must not differ.
    for (bool zip64 : { false, true }) {
        auto a = open_ok(build_zip({ { .name = "mimetype", .data = "application/epub+zip", .deflate = false },
                                       { .name = "OEBPS/ch1.xhtml", .data = std::string(5000, 'a') + "end" } },
            { .zip64 = zip64 }));
        ASSERT_TRUE(a);
        auto mt = archive_read_entry_capped(*a, *a->find("mimetype"), 1000);
        ASSERT_TRUE(mt.ok());
        EXPECT_EQ(to_string(*mt), "application/epub+zip");
        auto ch = archive_read_entry_capped(*a, *a->find("OEBPS/ch1.xhtml"), 1 << 20);
        ASSERT_TRUE(ch.ok());
        EXPECT_EQ(to_string(*ch), std::string(5000, 'a') + "end");
        // 5000 letters plus the three of "end".
        EXPECT_EQ(a->entries()[1].size, 5003u);
    }
}

TEST(BookArchive, NameMap)
{
    // Entries are numbered in directory order, from 0 for the first a.xhtml to 6 for the passwd
    // name. The link entry is marked as made on Unix, and its mode 0120777 has the symbolic-link
    // type in the top bits, which is what ZipEntry::is_symlink looks for.
    auto a = open_ok(build_zip({
        { .name = "a.xhtml", .data = "first" },
        { .name = "images/", .data = "" },
        { .name = "win\\", .data = "" },
        { .name = "link", .data = "target", .made_by = 3 << 8, .external = 0120777u << 16 },
        { .name = "a.xhtml", .data = "second" },
        { .name = "\x82t\x82.txt", .data = "cp437" },
        { .name = "../../etc/passwd", .data = "held as a name, never as a path" },
    }));
    ASSERT_TRUE(a);
    // Seven entries give three names: both folder forms and the link are left out, and the two
    // a.xhtml entries share one name.
    EXPECT_EQ(a->names().size(), 3u);
    // Of two entries with the same name the later one wins, here index 4 over index 0.
    EXPECT_EQ(a->find("a.xhtml"), 4u);
    EXPECT_EQ(to_string(*archive_read_entry_capped(*a, 4, 100)), "second");
    EXPECT_FALSE(a->find("images/"));
    EXPECT_FALSE(a->find("win\\"));
    EXPECT_FALSE(a->find("link"));
    // The byte 0x82 is é in code page 437, and names are looked up in UTF-8, where é is C3 A9.
    EXPECT_EQ(a->find("\xC3\xA9t\xC3\xA9.txt"), 5u);
    EXPECT_EQ(a->find("../../etc/passwd"), 6u);
    // Entries without a name in the map still keep their place in the list, so the indexes stay
    // those of the directory.
    EXPECT_EQ(a->entries().size(), 7u);
}

// Bit 0 of the flags marks encryption. Opening succeeds and the name can be found, so a caller can
// see the entry, but reading it fails as corrupt.
TEST(BookArchive, EncryptedEntryIsListedButNotRead)
{
    auto a = open_ok(build_zip({ { .name = "secret.xhtml", .data = "text", .flags = 1 } }));
    ASSERT_TRUE(a);
    auto i = a->find("secret.xhtml");
    ASSERT_TRUE(i);
    EXPECT_TRUE(a->entries()[*i].encrypted);
    auto r = archive_read_entry_capped(*a, *i, 100);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), ReaderError::corrupt);
}

struct OpenCase {
    const char* what;
    std::vector<FakeEntry> entries;
    bool ok;
};

class ArchiveOpenLimits : public ::testing::TestWithParam<OpenCase> { };

TEST_P(ArchiveOpenLimits, Decides)
{
    // Only declared sizes count here, as nothing is read after the open. 1048576 bytes declared
    // for 10 stored ones still pass because of a 1 MiB floor, and one byte more does not. The
    // 134217729 bytes (128 MiB + 1) are backed by 2000000, a ratio of only 67, so the entry size
    // is what refuses them.
    auto r = open_zip(build_zip(GetParam().entries));
    EXPECT_EQ(r.ok(), GetParam().ok) << GetParam().what;
    if (!r.ok()) {
        EXPECT_EQ(r.error(), ReaderError::too_large) << GetParam().what;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ArchiveOpenLimits,
    ::testing::Values(OpenCase { "10000 entries", small_entries(10000), true },
        OpenCase { "10001 entries", small_entries(10001), false },
        OpenCase { "1 MiB declared in 10 bytes",
            { { .name = "a", .deflate = false, .declared_size = 1048576, .raw_payload = std::string(10, 'x') } },
            true },
        OpenCase { "1 MiB + 1 declared in 10 bytes",
            { { .name = "a", .deflate = false, .declared_size = 1048577, .raw_payload = std::string(10, 'x') } },
            false },
        OpenCase { "entry above max_entry_bytes",
            { { .name = "a", .deflate = false, .declared_size = 134217729, .raw_payload = std::string(2000000, 'x') } },
            false },
        OpenCase { "small entries whose totals exceed the ratio",
            [] {
                // Each entry declares 500000 bytes, below the 1 MiB floor, so none is refused
                // alone. Together they declare 150000000 bytes for 300 stored ones.
                std::vector<FakeEntry> v;
                for (int i = 0; i < 300; ++i)
                    v.push_back({ .name = "p" + std::to_string(i), .deflate = false, .declared_size = 500000,
                        .raw_payload = "x" });
                return v;
            }(),
            false }));

TEST(BookArchive, TotalAboveLimitRefused)
{
    ReaderLimits limits;
    limits.max_total_bytes = 100;
    // Each entry fits into 100 bytes, but the sum of 120 does not.
    auto r = open_zip(build_zip({ { .name = "a", .data = std::string(60, 'a'), .deflate = false },
                          { .name = "b", .data = std::string(60, 'b'), .deflate = false } }),
        limits);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), ReaderError::too_large);
}

TEST(BookArchive, RatioAtTheLimitOpensButIsNotRead)
{
    // 100 x c + 50 bytes in c: the integer ratio is 100, so the open passes,
    // but the entry cap is 100 x c. The payload is not deflate data, so a
    // corrupt answer would mean it was inflated.
    std::string payload = noise(20000);
    auto a = open_ok(build_zip({ { .name = "a", .declared_size = 2000050, .raw_payload = payload } }));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->entry_cap(0), 2000000u);
    // The caller sets no bound of its own here, so the cap of the entry decides: 2000050 declared
    // bytes against 2000000.
    auto r = archive_read_entry_capped(*a, 0, UINT64_MAX);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), ReaderError::too_large);
    // Asking for just 64 bytes does not help, since the declared size is compared with the entry
    // cap first.
    auto s = archive_read_entry(*a, 0, 64);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), ReaderError::too_large);
}

TEST(BookArchive, EmptyCompressedSizeHasTheFloorAsCap)
{
    auto a = open_ok(build_zip({ { .name = "empty", .data = "", .deflate = false } }));
    ASSERT_TRUE(a);
    // 100 times a compressed size of 0 would allow nothing, so the cap falls back to 1 MiB.
    EXPECT_EQ(a->entry_cap(0), 1048576u);
    EXPECT_TRUE(archive_read_entry_capped(*a, 0, 10)->empty());
}

TEST(BookArchive, BombThatUnderstatesItsSizeStopsAtTheCap)
{
    // 16 MiB of zeros deflate to about 16 KiB; the headers claim 100 bytes.
    std::string zeros(16u << 20, '\0');
    // Declaring 100 bytes lets the archive open. The cap comes from the compressed size, about 16
    // KiB times 100, and so stays well under the 16 MiB the stream really holds.
    auto a = open_ok(build_zip({ { .name = "bomb", .data = zeros, .declared_size = 100 } }));
    ASSERT_TRUE(a);
    std::uint64_t cap = a->entry_cap(0);
    EXPECT_LT(cap, std::uint64_t(zeros.size()));
    auto r = archive_read_entry_capped(*a, 0, UINT64_MAX);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), ReaderError::too_large);
    auto big = archive_read_entry(*a, 0, UINT64_MAX);
    ASSERT_FALSE(big.ok());
    EXPECT_EQ(big.error(), ReaderError::too_large);
    // Under a caller's cap the bytes actually inflated decide too.
    auto small = archive_read_entry_capped(*a, 0, 1000);
    // The declared 100 bytes would fit into the 1000 allowed, so the refusal can come only from
    // counting the output.
    ASSERT_FALSE(small.ok());
    EXPECT_EQ(small.error(), ReaderError::too_large);
}

TEST(BookArchive, SniffingReadsOnlyTheStart)
{
    std::string text = noise(1000000);
    auto a = open_ok(build_zip({ { .name = "big", .data = text } }));
    ASSERT_TRUE(a);
    // A limit below the entry size is no error for archive_read_entry: it returns the first 64
    // bytes. archive_read_entry_capped treats its limit as the largest size it accepts.
    auto r = archive_read_entry(*a, 0, 64);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(to_string(*r), text.substr(0, 64));
    auto all = archive_read_entry(*a, 0, 2000000);
    ASSERT_TRUE(all.ok());
    EXPECT_EQ(all->size(), text.size());
}

TEST(BookArchive, DamagedEntriesAreCorrupt)
{
    struct Case {
        const char* what;
        FakeEntry entry;
    };
    // Each entry opens normally, as its directory record can be read, and fails only when its data
    // is inflated or checked.
    for (const auto& c : {
             Case { "wrong CRC", { .name = "a", .data = "hello", .crc = 1234 } },
             Case { "stream shorter than declared", { .name = "a", .data = "hello", .declared_size = 9 } },
             Case { "not deflate data", { .name = "a", .data = "hello", .raw_payload = noise(50) } },
             Case { "unknown method", { .name = "a", .data = "hello", .deflate = false, .raw_payload = "hello" } },
         }) {
        Bytes zip = build_zip({ c.entry });
        if (std::string(c.what) == "unknown method") {
            zip[8] = 99; // local header method
            // Finds the central directory record from the end of the file: 22 bytes of end record,
            // then 46 fixed bytes and the one-letter name. The method is at offset 10 there and at
            // offset 8 in the local header; both are changed so that they agree.
            std::size_t cd = zip.size() - 22 - 46 - 1;
            zip[cd + 10] = 99;
        }
        auto a = open_ok(zip);
        ASSERT_TRUE(a) << c.what;
        auto r = archive_read_entry_capped(*a, 0, 1000);
        ASSERT_FALSE(r.ok()) << c.what;
        EXPECT_EQ(r.error(), ReaderError::corrupt) << c.what;
    }
}

TEST(BookArchive, UnreadableDirectoriesAreCorrupt)
{
    Bytes good = build_zip({ { .name = "a", .data = "x" } });
    // Cutting 10 bytes off the front leaves the end record intact, but the offsets it and the
    // directory hold now point 10 bytes too far.
    Bytes truncated(good.begin() + 10, good.end());
    // Two entries are written while the count for this disk says 1, so the end record contradicts
    // itself.
    Bytes disagreeing = build_zip({ { .name = "a", .data = "x" }, { .name = "b", .data = "y" } }, { .disk_entries = 1 });
    Bytes text { 'n', 'o', 't', ' ', 'a', ' ', 'z', 'i', 'p' };
    for (auto* b : { &truncated, &disagreeing, &text }) {
        auto r = open_zip(*b);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), ReaderError::corrupt);
    }
}

TEST(BookArchive, Fb2EntryIsFoundInAnyCase)
{
    // The extension must end the name, whatever its case and folder. The temporary archive lives
    // until the end of the statement, long enough for the call.
    EXPECT_TRUE(archive_has_fb2_entry(*open_ok(build_zip({ { .name = "x/Book.FB2", .data = "<f/>" } }))));
    EXPECT_FALSE(archive_has_fb2_entry(*open_ok(build_zip({ { .name = "book.fb2.txt", .data = "" } }))));
}

TEST(BookFile, RefusesFoldersLinksAndLargeFiles)
{
    TempDir dir;
    auto file = dir.write("book.epub", build_zip({ { .name = "a", .data = "x" } }));
    std::filesystem::create_symlink(file, dir.path / "link.epub");
    std::filesystem::create_directory(dir.path / "folder.epub");

    EXPECT_TRUE(open_book_file(file, 1 << 20).ok());
    // A ZIP is longer than 10 bytes in any case, as its end record alone takes 22.
    EXPECT_EQ(open_book_file(file, 10).error(), ReaderError::too_large);
    // The link points to a valid book and is still refused, so links are not followed.
    EXPECT_EQ(open_book_file(dir.path / "link.epub", 1 << 20).error(), ReaderError::io);
    EXPECT_EQ(open_book_file(dir.path / "folder.epub", 1 << 20).error(), ReaderError::io);
    EXPECT_EQ(open_book_file(dir.path / "missing.epub", 1 << 20).error(), ReaderError::io);

    auto a = open_archive_file(file, {});
    ASSERT_TRUE(a.ok());
    EXPECT_EQ(to_string(*archive_read_entry_capped(**a, 0, 10)), "x");
    ReaderLimits tiny;
    tiny.max_file_bytes = 10;
    EXPECT_EQ(open_archive_file(file, tiny).error(), ReaderError::too_large);
    // The file size limit holds for an archive opened from memory as well.
    EXPECT_EQ(open_zip(build_zip({ { .name = "a", .data = "x" } }), tiny).error(), ReaderError::too_large);
}

// These strings are compared as text elsewhere too, for example by the tree tests of the document
// parser, so renaming a code breaks more than this test.
TEST(BookArchive, ErrorCodes)
{
    EXPECT_EQ(error_code(ReaderError::not_found), "reader.not_found");
    EXPECT_EQ(error_code(ReaderError::drm), "reader.drm");
    EXPECT_EQ(error_code(ReaderError::io), "reader.io");
}
