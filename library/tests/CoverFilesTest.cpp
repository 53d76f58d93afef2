/*
 * Stores cover pictures in a library folder and checks where they land and which ones are refused.
 * The key is the SHA-256 of the bytes, so storing the same picture twice gives one file, and only
 * the call that wrote it reports a path. A picture is accepted by its leading bytes together with
 * its declared type.
 */
#include "library/CoverFiles.h"

#include "library/Cover.h"
#include "library/Files.h"

#include "Fixture.h"

#include <gtest/gtest.h>

using namespace library;
using namespace library::test;
namespace fs = std::filesystem;

TEST(CoverFiles, StoredByContent)
{
    TempDir dir;
    auto h = new_library(dir / "lib");
    const std::string png("\x89PNG\r\n\x1a\n", 8);
    auto first = store_book_cover(h, png, "image/png");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->key, sha256_hex(png));
    ASSERT_TRUE(first->written);
    // The first two hex digits of the key name the subfolder, and the extension comes from the
    // picture's type.
    EXPECT_EQ(*first->written, h.folder / ".zolvabooks/covers" / first->key.substr(0, 2) / (first->key + ".png"));
    EXPECT_EQ(read_file(*first->written), png);
    auto again = store_book_cover(h, png, "image/png");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->key, first->key);
    EXPECT_FALSE(again->written) << "already stored: nothing written";
    EXPECT_EQ(cover_file_path(h.folder, first->key), first->written);
    // No temporary file is left beside it.
    std::size_t entries = 0;
    for (auto& e : fs::directory_iterator(first->written->parent_path())) {
        (void)e;
        ++entries;
    }
    EXPECT_EQ(entries, 1u);
    // The first result is passed, not the second, because only the first carries a written path to
    // remove.
    discard_written_covers({ *first });
    EXPECT_FALSE(fs::exists(*first->written));
}

TEST(CoverFiles, RefusedPictures)
{
    TempDir dir;
    auto h = new_library(dir / "lib");
    const std::string jpeg("\xFF\xD8\xFF\xE0xxxx", 8);
    struct Case {
        std::string bytes;
        const char* type;
    };
    // The declared type must agree with the bytes and be spelled exactly: JPEG bytes fail as
    // "image/png" and as "image/jpg", two bytes are too few for a JPEG, and "IMAGE/PNG" fails even
    // with a PNG signature.
    for (const auto& k : { Case { jpeg, "image/png" }, Case { jpeg, "image/jpg" }, Case { std::string("\xFF\xD8", 2), "image/jpeg" },
             Case { "RIFF\x04\0\0\0WAVE", "image/webp" }, Case { std::string("\x89PNG\r\n\x1a\n", 8), "IMAGE/PNG" } }) {
        auto r = store_book_cover(h, k.bytes, k.type);
        ASSERT_FALSE(r) << k.type;
        EXPECT_EQ(r.error().kind, ErrorKind::cover);
        EXPECT_EQ(r.error().sub, static_cast<uint8_t>(CoverError::unsupported));
    }
    // A refusal leaves no trace, not even the subfolder that the key would have used.
    EXPECT_FALSE(fs::exists(h.folder / ".zolvabooks/covers" / sha256_hex(jpeg).substr(0, 2)));
    auto ok_jpeg = store_book_cover(h, jpeg, "image/jpeg");
    ASSERT_TRUE(ok_jpeg);
    EXPECT_EQ(ok_jpeg->written->extension(), ".jpg");
    auto webp = store_book_cover(h, std::string("RIFF\x04\0\0\0WEBP", 12), "image/webp");
    ASSERT_TRUE(webp);
    EXPECT_EQ(webp->written->extension(), ".webp");
}
