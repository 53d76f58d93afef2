/*
 * Checks which stored covers read_export_cover hands out for a book. The fixture points a book
 * record at a cover path in a temporary library, and the cases put different things there before
 * reading. A missing, malformed, cut, linked or oversized file must give nothing.
 */
#include "library/ExportCover.h"

#include <gtest/gtest.h>

#include "ReadingFixture.h"
#include "library/Cover.h"

using namespace library;
using namespace library::test;
namespace fs = std::filesystem;

namespace {

const std::string KEY(64, 'a');

// A PNG the structural check accepts, exactly `size` bytes long.
std::string png_of_size(std::size_t size)
{
    // Explicit lengths keep the embedded zero bytes, which would end a plain literal. A size of
    // 100 gives a 24-byte head, 64 zeros and the 12-byte end chunk; a size below 36 would cut into
    // the head.
    std::string b("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x01\0\0\0\x01", 24);
    b.resize(size - 12, '\0');
    b += std::string("\0\0\0\0IEND\xAE\x42\x60\x82", 12);
    return b;
}

class ExportCoverTest : public ::testing::Test {
protected:
    TempDir dir;
    fs::path cover = dir / (".zolvabooks/covers/aa/" + KEY + ".png");
    BookRecord book;
    ExportCoverTest() { book.cover = KEY; }
};

} // namespace

TEST_F(ExportCoverTest, SizeLimit)
{
    write_file(cover, png_of_size(MAX_COVER_BYTES));
    auto got = read_export_cover(dir.path(), book);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->mime, "image/png");
    EXPECT_EQ(got->bytes.size(), MAX_COVER_BYTES);
    write_file(cover, png_of_size(MAX_COVER_BYTES + 1));
    EXPECT_FALSE(read_export_cover(dir.path(), book));
}

TEST_F(ExportCoverTest, NothingForOddFiles)
{
    EXPECT_FALSE(read_export_cover(dir.path(), book)); // no file
    BookRecord none;
    EXPECT_FALSE(read_export_cover(dir.path(), none));
    write_file(cover, "GIF89a....");
    EXPECT_FALSE(read_export_cover(dir.path(), book));
    // The first 60 of 100 bytes lack the end chunk.
    write_file(cover, png_of_size(100).substr(0, 60)); // damaged
    EXPECT_FALSE(read_export_cover(dir.path(), book));
    fs::remove(cover);
    write_file(dir / "real.png", png_of_size(100));
    fs::create_symlink(dir / "real.png", cover);
    EXPECT_FALSE(read_export_cover(dir.path(), book));
    fs::remove(cover);
    fs::create_directories(cover);
    EXPECT_FALSE(read_export_cover(dir.path(), book));
}
