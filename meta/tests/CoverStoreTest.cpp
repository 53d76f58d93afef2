/*
 * Covers the path of a cover picture from bytes to cache files: decoding under size limits,
 * scaling and flattening into a thumbnail, JPEG encoding, and storage under a key. Pictures are
 * generated in memory, including PNG headers that claim sizes their data does not have. Storage
 * tests also check the failing side, where neither a bad key nor an undecodable picture may leave
 * as much as the root folder behind.
 */
#include "meta/CoverKey.h"
#include "meta/CoverStore.h"
#include "meta/JpegEncode.h"
#include "meta/Thumbnail.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <jpeglib.h>
#include <png.h>
#include <unistd.h>
#include <zlib.h>

using namespace meta;

namespace {

using Bytes = std::vector<std::uint8_t>;

// An 8-bit PNG of one colour; colour type 0 grey, 2 RGB, 6 RGBA.
Bytes make_png(std::uint32_t w, std::uint32_t h, int color_type, std::uint8_t value = 0)
{
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep d, png_size_t n) {
            auto* o = static_cast<Bytes*>(png_get_io_ptr(p));
            o->insert(o->end(), d, d + n);
        },
        nullptr);
    png_set_IHDR(png, info, w, h, 8, color_type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
        PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 1);
    png_write_info(png, info);
    int channels = color_type == 0 ? 1 : color_type == 2 ? 3 : 4;
    // One row is filled once and written h times. For RGBA the value also fills the alpha channel,
    // so 200 gives a partly transparent picture.
    std::vector<png_byte> row(std::size_t(w) * channels, value);
    for (std::uint32_t y = 0; y < h; ++y)
        png_write_row(png, row.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// A 1 x 1 PNG whose header claims another size: enough for the size checks.
Bytes png_header(std::uint32_t w, std::uint32_t h)
{
    // A PNG starts with an 8-byte signature, then the length and type of the IHDR chunk, which
    // puts the width at offset 16 and the height at 20, both big-endian. For example, 7072 is
    // 0x1BA0 and is stored as 00 00 1B A0.
    Bytes head = make_png(1, 1, 0);
    for (int i = 0; i < 4; ++i) {
        head[16 + i] = std::uint8_t(w >> (24 - 8 * i));
        head[20 + i] = std::uint8_t(h >> (24 - 8 * i));
    }
    // The checksum covers the chunk type and its 13 data bytes, 17 bytes from offset 12, and is
    // stored right after them at 29. It must be recomputed, or a decoder could reject the header
    // for its checksum before looking at the size.
    uLong crc = crc32(0, head.data() + 12, 17);
    for (int i = 0; i < 4; ++i)
        head[29 + i] = std::uint8_t(crc >> (24 - 8 * i));
    return head;
}

Bytes make_jpeg(std::uint32_t w, std::uint32_t h)
{
    // The cast comes first so that the whole product is computed in size_t rather than in 32 bits.
    std::vector<std::uint8_t> rgb(std::size_t(w) * h * 3, 90);
    return *encode_jpeg_rgb(w, h, rgb, 90);
}

// A valid key whose first two characters, "aa", name the subfolder in the cache.
const std::string kKey(64, 'a');

// SetUp removes the root but does not create it. Tests can therefore take a missing root as proof
// that nothing was written.
class Store : public ::testing::Test {
protected:
    std::filesystem::path root;
    void SetUp() override
    {
        root = std::filesystem::temp_directory_path() / ("zb-covers-" + std::to_string(::getpid()));
        std::filesystem::remove_all(root);
    }
    void TearDown() override { std::filesystem::remove_all(root); }
};

TEST(CoverKey, OnlyLowerHexOfSixtyFour)
{
    EXPECT_TRUE(is_cover_key(kKey));
    EXPECT_TRUE(is_cover_key(std::string(32, '0') + std::string(32, 'f')));
    // The key ends up in file paths, so the "../" sample matters: it is exactly 64 characters long
    // and only the check on characters can refuse it.
    for (const std::string& bad : { std::string(63, 'a'), std::string(65, 'a'), std::string(63, 'a') + "g",
             std::string(64, 'A'), std::string("../") + std::string(61, 'a'), std::string() })
        EXPECT_FALSE(is_cover_key(bad)) << bad;
}

TEST_F(Store, BadKeysTouchNothing)
{
    MetaCover c { make_png(2, 2, 2), "image/png" };
    for (const std::string& bad : { std::string(63, 'a'), std::string(65, 'a'), std::string(63, 'a') + "g",
             std::string(64, 'A'), std::string("../../") + std::string(58, 'a') }) {
        auto r = store_cover_image(root, bad, c);
        ASSERT_FALSE(r);
        // The picture itself is valid, so the error can only come from the key. Both lookups
        // refuse the same keys.
        EXPECT_EQ(r.error(), CoverStoreError::Io);
        EXPECT_FALSE(cover_cache_path(root, bad));
        EXPECT_FALSE(thumbnail_path(root, bad));
    }
    EXPECT_FALSE(std::filesystem::exists(root));
}

TEST_F(Store, StoresPictureAndThumbnail)
{
    MetaCover png { make_png(600, 1200, 6, 200), "image/png" };
    auto r = store_cover_image(root, kKey, png);
    ASSERT_TRUE(r);
    // These are the dimensions of the stored picture, not of its thumbnail, which for 600 x 1200
    // would be 225 x 450.
    EXPECT_EQ(r->width, 600u);
    EXPECT_EQ(r->height, 1200u);
    EXPECT_EQ(r->cover_path, root / "covers" / "aa" / (kKey + ".png"));
    EXPECT_EQ(r->thumb_path, root / "thumbs" / "aa" / (kKey + ".jpg"));
    auto found = cover_cache_path(root, kKey);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->second, "image/png");

    // Stored again: only the header is read.
    auto again = store_cover_image(root, kKey, png);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->height, 1200u);

    // Another type under the same key adds its own file, found first.
    MetaCover jpg { make_jpeg(10, 20), "image/jpg" };
    // The type is given as image/jpg but is reported as image/jpeg. The PNG stored earlier stays
    // in place, so the lookup has two candidates and its order matters.
    ASSERT_TRUE(store_cover_image(root, kKey, jpg));
    found = cover_cache_path(root, kKey);
    EXPECT_EQ(found->first.extension(), ".jpg");
    EXPECT_EQ(found->second, "image/jpeg");

    // Files named .partial- are unfinished writes; none may remain once storing has succeeded.
    for (const auto& e : std::filesystem::recursive_directory_iterator(root))
        EXPECT_FALSE(e.path().filename().string().starts_with(".partial-")) << e.path();
}

TEST_F(Store, UndecodableWritesNothing)
{
    // The declared type does not help: an empty buffer, a stub starting with BM and a JPEG that
    // breaks off after its first bytes are all judged by content.
    for (const Bytes& bad : { Bytes {}, Bytes { 'B', 'M', 0, 0 }, Bytes { 0xFF, 0xD8, 0xFF, 0x00, 0x11, 0x22 } }) {
        auto r = store_cover_image(root, kKey, MetaCover { bad, "image/jpeg" });
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), CoverStoreError::Undecodable);
    }
    EXPECT_FALSE(std::filesystem::exists(root));
}

TEST(Thumbnail, Sizes)
{
    struct Case {
        std::uint32_t w, h, tw, th;
    };
    // Pictures are shrunk to fit 300 x 450 and never enlarged, so 100 x 100 stays as it is. For
    // 301 x 450 the height is 450 * 300 / 301 = 448.5, rounded to 449. For 1 x 5000 the width
    // would be 0.09 and is held at 1.
    for (const Case& c : { Case { 300, 450, 300, 450 }, Case { 301, 450, 300, 449 }, Case { 600, 1200, 225, 450 },
             Case { 1, 5000, 1, 450 }, Case { 100, 100, 100, 100 }, Case { 7071, 7071, 300, 300 } }) {
        Size s = thumbnail_size(c.w, c.h);
        EXPECT_EQ(s.width, c.tw) << c.w << "x" << c.h;
        EXPECT_EQ(s.height, c.th) << c.w << "x" << c.h;
    }
}

TEST(Thumbnail, FlattensOverWhiteAndAverages)
{
    // Both pixels are black. The first is fully transparent and becomes white; the second has
    // alpha 128, so white contributes 255 - 128 = 127.
    DecodedPicture p { 2, 1, 4, { 0, 0, 0, 0, 0, 0, 0, 128 } };
    auto rgb = thumbnail_rgb(p, { 2, 1 });
    EXPECT_EQ(rgb, (std::vector<std::uint8_t> { 255, 255, 255, 127, 127, 127 }));

    // Halving the width averages pairs: (0 + 100) / 2 = 50 and (200 + 200) / 2 = 200. The single
    // grey channel is repeated to give RGB.
    DecodedPicture grey { 4, 1, 1, { 0, 100, 200, 200 } };
    EXPECT_EQ(thumbnail_rgb(grey, { 2, 1 }), (std::vector<std::uint8_t> { 50, 50, 50, 200, 200, 200 }));
}

TEST(Thumbnail, JpegSettings)
{
    DecodedPicture p { 600, 900, 3, std::vector<std::uint8_t>(600 * 900 * 3, 128) };
    auto jpeg = make_thumbnail(p);
    ASSERT_TRUE(jpeg);
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    // libjpeg reads straight from this buffer, so jpeg has to outlive the decompressor.
    jpeg_mem_src(&cinfo, jpeg->data(), jpeg->size());
    // Markers are kept only if asked for before the header is read. Without these two calls
    // marker_list would be null even if EXIF (APP1) or a colour profile (APP2) were present.
    jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xFFFF);
    jpeg_save_markers(&cinfo, JPEG_APP0 + 2, 0xFFFF);
    ASSERT_EQ(jpeg_read_header(&cinfo, TRUE), JPEG_HEADER_OK);
    EXPECT_EQ(cinfo.image_width, 300u);
    EXPECT_EQ(cinfo.image_height, 450u);
    EXPECT_TRUE(cinfo.saw_JFIF_marker);
    EXPECT_EQ(cinfo.JFIF_major_version, 1);
    EXPECT_EQ(cinfo.JFIF_minor_version, 2);
    EXPECT_EQ(cinfo.density_unit, 0);
    EXPECT_EQ(cinfo.X_density, 1);
    EXPECT_EQ(cinfo.Y_density, 1);
    EXPECT_EQ(cinfo.marker_list, nullptr); // no EXIF, no profile
    EXPECT_FALSE(cinfo.progressive_mode);
    EXPECT_EQ(cinfo.restart_interval, 0u);
    ASSERT_EQ(cinfo.num_components, 3);
    for (int c = 0; c < 3; ++c) {
        // Equal factors mean the colour channels keep full resolution. Both of them share table 1,
        // while brightness uses table 0.
        EXPECT_EQ(cinfo.comp_info[c].h_samp_factor, 1);
        EXPECT_EQ(cinfo.comp_info[c].v_samp_factor, 1);
        EXPECT_EQ(cinfo.comp_info[c].quant_tbl_no, c == 0 ? 0 : 1);
    }
    // quantval is in plain row order, so these eight are the top row of the brightness table. A
    // change of encoder quality would show up here.
    const std::uint16_t first_row[8] = { 6, 4, 4, 6, 10, 16, 20, 24 };
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(cinfo.quant_tbl_ptrs[0]->quantval[i], first_row[i]);
    jpeg_destroy_decompress(&cinfo);
}

TEST(DecodeCoverImage, Limits)
{
    struct Case {
        Bytes bytes;
        CoverDecodeLimits limits;
        std::optional<CoverStoreError> error;
    };
    // The first three fail on different bounds. 7072 x 7072 is 50,013,184 pixels, while 7071 x
    // 7071 (49,999,041) is accepted below; 12001 x 10 has a small area and fails on its side; 4097
    // exceeds the side allowed by the smaller limits. A zero width counts as undecodable, not as
    // too large.
    const Case cases[] = {
        { png_header(7072, 7072), LARGE_PICTURE_LIMITS, CoverStoreError::TooLarge },
        { png_header(12001, 10), LARGE_PICTURE_LIMITS, CoverStoreError::TooLarge },
        { png_header(4097, 10), SMALL_PICTURE_LIMITS, CoverStoreError::TooLarge },
        { png_header(0, 10), LARGE_PICTURE_LIMITS, CoverStoreError::Undecodable },
        { png_header(100, 100), LARGE_PICTURE_LIMITS, CoverStoreError::Undecodable }, // no pixel data
        { Bytes {}, LARGE_PICTURE_LIMITS, CoverStoreError::Undecodable },
        { Bytes { 'M', 'M', 0, 0x2A, 0, 0, 0, 8 }, LARGE_PICTURE_LIMITS, CoverStoreError::Undecodable },
        { Bytes { 0xFF, 0xD8, 0xFF, 0xC0, 0, 0, 0, 0 }, LARGE_PICTURE_LIMITS, CoverStoreError::Undecodable },
        { make_png(3, 2, 2), LARGE_PICTURE_LIMITS, std::nullopt },
        { make_jpeg(5, 7), LARGE_PICTURE_LIMITS, std::nullopt },
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        auto r = decode_cover_image(cases[i].bytes, cases[i].limits);
        if (cases[i].error) {
            ASSERT_FALSE(r) << i;
            EXPECT_EQ(r.error(), *cases[i].error) << i;
        } else {
            EXPECT_TRUE(r) << i;
        }
    }
}

TEST(DecodeCoverImage, LargestAcceptedPicture)
{
    // Grey keeps this near 50 MB, a quarter of what RGBA would take. Checking the last pixel shows
    // that decoding reached the final row.
    auto r = decode_cover_image(make_png(7071, 7071, 0, 7), LARGE_PICTURE_LIMITS);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->width, 7071u);
    EXPECT_EQ(r->channels, 1u);
    EXPECT_EQ(r->pixels.back(), 7);
}

} // namespace
