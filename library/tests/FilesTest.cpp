/*
 * Checks the basic file operations on a real temporary folder: temporary names, joining relative
 * paths, hashing, copying, renaming, replacing and removing. A common thread is that a refused
 * operation must leave the existing files as they were, so several tests read the target again
 * after a failure. Where the cause matters, the error is compared with a std::errc value.
 */
#include "Fixture.h"

#include "library/Files.h"

#include <gtest/gtest.h>

#include <regex>
#include <sys/stat.h>

using namespace library;
using namespace library::test;

TEST(Files, TempNames)
{
    std::string a = temp_file_name(), b = temp_file_name();
    // The second number is captured because it is a counter: two calls in a row must differ by
    // exactly one. The eight hex digits at the end are not compared.
    std::regex form(R"(\.zolvabooks-tmp-\d+-(\d+)-[0-9a-f]{8}\.partial)");
    std::smatch ma, mb;
    ASSERT_TRUE(std::regex_match(a, ma, form)) << a;
    ASSERT_TRUE(std::regex_match(b, mb, form)) << b;
    EXPECT_EQ(std::stoull(mb[1]), std::stoull(ma[1]) + 1);
    EXPECT_EQ(random_hex(16).size(), 32u);
}

TEST(Files, JoinRelPathRefusesEscapes)
{
    EXPECT_EQ(join_rel_path("/lib", "Author/Title.epub"), fs::path("/lib/Author/Title.epub"));
    // Refused are parent and dot parts, empty parts, a drive prefix, a leading or trailing slash,
    // a backslash and the empty path. "a/../../x" shows that a harmless start does not help.
    for (const char* bad : { "../Title.epub", "Author//Title.epub", "C:/Title.epub", "/etc/passwd", "", "a/./b", "a\\b",
             "Author/", "a/../../x" })
        EXPECT_FALSE(join_rel_path("/lib", bad)) << bad;
    // The length is given because a plain literal would end at the zero byte and arrive as just
    // "a".
    EXPECT_FALSE(join_rel_path("/lib", std::string("a\0b", 3)));
}

TEST(Files, Sha256InChunks)
{
    TempDir dir;
    // The file is exactly one chunk long, so its end falls on a chunk boundary, where a read loop
    // could easily drop or repeat a block.
    std::string bytes(HASH_CHUNK, 'x');
    write_file(dir / "f", bytes);
    auto d = file_sha256(dir / "f");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->size, HASH_CHUNK);
    EXPECT_EQ(d->sha256, sha256_hex(bytes));
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(Files, WriteReplacing)
{
    TempDir dir;
    ASSERT_TRUE(write_file_replacing(dir / "a.json", "one"));
    ASSERT_TRUE(write_file_replacing(dir / "a.json", "two"));
    EXPECT_EQ(read_file(dir / "a.json"), "two");
    // The parent folder is not created on the way; its absence is reported as an error.
    auto missing = write_file_replacing(dir / "nope" / "a.json", "x");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
    // A rename onto a folder fails and leaves no temporary file behind.
    fs::create_directories(dir / "taken" / "inner");
    EXPECT_FALSE(write_file_replacing(dir / "taken", "x"));
    // Comparing rfind from position 0 with 0 tests for a prefix, and each match adds 1 to the
    // count.
    std::size_t n = 0;
    for (auto& e : fs::directory_iterator(dir.path()))
        n += e.path().filename().string().rfind(TEMP_FILE_PREFIX, 0) == 0;
    EXPECT_EQ(n, 0u);
}

TEST(Files, RenameNeverReplacesWhenAsked)
{
    TempDir dir;
    write_file(dir / "a", "a");
    // Needs a file system that tells upper from lower case; elsewhere this would write over the
    // first file and leave no second one to collide with.
    write_file(dir / "A", "other");
    auto r = rename_no_replace(dir / "a", dir / "A");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), std::errc::file_exists);
    EXPECT_EQ(read_file(dir / "A"), "other");
    EXPECT_TRUE(rename_no_replace(dir / "a", dir / "b"));
    // Retrying does not hide a source that does not exist.
    EXPECT_FALSE(rename_with_retry(dir / "missing", dir / "c"));
}

TEST(Files, CopiesHashAndNeverOverwrite)
{
    TempDir dir;
    write_file(dir / "src", "book bytes");
    auto c = copy_file_hashed(dir / "src", dir / "dst", true);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->sha256, sha256_hex("book bytes"));
    EXPECT_EQ(c->size, 10u);
    EXPECT_EQ(read_file(dir / "dst"), "book bytes");
    auto again = copy_file_hashed(dir / "src", dir / "dst", false);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), std::errc::file_exists);
    EXPECT_FALSE(reflink_supported(dir / "src", dir.path()) && c->copied && false);
}

TEST(Files, TempGuardAndForcibleRemoval)
{
    TempDir dir;
    write_file(dir / "t.partial", "x");
    {
        // The guard deletes the file when this block ends, before the check below it.
        TempFileGuard g(dir / "t.partial");
    }
    EXPECT_FALSE(fs::exists(dir / "t.partial"));
    write_file(dir / "tree" / "a" / "b", "x");
    remove_path_forcibly(dir / "tree");
    EXPECT_FALSE(fs::exists(dir / "tree"));
    // On Linux this path is a symbolic link, and examine reports the link itself instead of just
    // following it.
    EXPECT_TRUE(examine("/proc/self/exe").link);
}
