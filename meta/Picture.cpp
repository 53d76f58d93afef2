/*
 * Decodes PNG, JPEG, GIF and WebP bytes into packed 8-bit rows, or reads just their size. Both
 * public calls go through decode(), which picks a decoder by signature. Each decoder reads the
 * header, puts its size through check_size and only then, unless the header was all that was asked
 * for, allocates and fills the pixels. The C libraries report errors by jumping or by status
 * codes; each decoder releases its library handle on the way out and returns a CoverStoreError
 * instead.
 */
#include "meta/Picture.h"

#include <algorithm>
#include <csetjmp>
#include <optional>
#include <cstdio>
#include <cstring>
#include <string_view>

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <webp/decode.h>

namespace meta {

namespace {

// Only these are decoded; every other signature is as good as none.
enum class Kind { png, jpeg, gif, webp, unknown };

// Length is tested before bytes are looked at, so short or empty input ends as unknown. For WebP
// the four bytes after "RIFF" are a length and are skipped.
Kind sniff(std::span<const std::uint8_t> b)
{
    static constexpr std::uint8_t kPng[8] = { 0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A };
    std::string_view s(reinterpret_cast<const char*>(b.data()), b.size());
    if (b.size() >= 8 && std::memcmp(b.data(), kPng, 8) == 0)
        return Kind::png;
    if (b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF)
        return Kind::jpeg;
    if (s.starts_with("GIF87a") || s.starts_with("GIF89a"))
        return Kind::gif;
    if (s.size() >= 12 && s.starts_with("RIFF") && s.substr(8, 4) == "WEBP")
        return Kind::webp;
    return Kind::unknown;
}

struct Header {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// Sides and pixels, then the memory the raster needs.
std::optional<CoverStoreError> check_size(const Header& h, std::uint32_t channels, const CoverDecodeLimits& l,
    bool pixels)
{
    // An empty side is a broken picture, not one that is too large.
    if (h.width == 0 || h.height == 0)
        return CoverStoreError::Undecodable;
    if (h.width > l.max_side || h.height > l.max_side)
        return CoverStoreError::TooLarge;
    // The product is taken in 64 bits, since two 32-bit sides can overflow 32. With the large
    // limits, 12000 x 12000 is 144,000,000 pixels: over max_pixels when that is tested. Without
    // that test, 3 channels need 432,000,000 bytes and pass, while 4 need 576,000,000 and are over
    // the 536,870,912 allowed.
    std::uint64_t n = std::uint64_t(h.width) * h.height;
    if (pixels && n > l.max_pixels)
        return CoverStoreError::TooLarge;
    if (n * channels > l.max_bytes)
        return CoverStoreError::TooLarge;
    return std::nullopt;
}

// ---- JPEG ----------------------------------------------------------------

struct JpegErr {
    // Must stay the first member: libjpeg only knows the address of `mgr`, and jpeg_error_jump
    // casts that address back to the whole JpegErr.
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

// libjpeg's own error_exit ends the process; ours jumps back to the caller.
void jpeg_error_jump(j_common_ptr cinfo)
{
    std::longjmp(reinterpret_cast<JpegErr*>(cinfo->err)->jump, 1);
}

// Swallows warnings and trace messages, so nothing is printed and damage that libjpeg can work
// around does not stop the decoding.
void jpeg_quiet(j_common_ptr, int) { }

// The picture and row buffers live in the caller's frame, so that nothing
// owned here is left half-changed by the jump back from an error.
CoverResult<DecodedPicture*> decode_jpeg_into(std::span<const std::uint8_t> bytes, const CoverDecodeLimits& limits,
    bool header_only, bool pixel_test, DecodedPicture& pic, std::vector<std::uint8_t>& row)
{
    jpeg_decompress_struct cinfo;
    JpegErr err;
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jpeg_error_jump;
    err.mgr.emit_message = jpeg_quiet;
    // Set before the first libjpeg call that can fail. An error in any later call lands here,
    // which skips the rest of the function, so no local with a destructor may be alive across
    // those calls.
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return platform::err(CoverStoreError::Undecodable);
    }
    jpeg_create_decompress(&cinfo);
    // The field is a long, which has only 32 bits on some platforms, hence the cap at 0x7fffffff.
    cinfo.mem->max_memory_to_use = long(std::min<std::uint64_t>(limits.max_bytes, 0x7fffffff));
    jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&cinfo, TRUE);
    Header h { cinfo.image_width, cinfo.image_height };
    bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    bool grey = cinfo.jpeg_color_space == JCS_GRAYSCALE;
    // Channels of the finished picture, not of libjpeg's output: CMYK comes out with four
    // components and is stored as three.
    std::uint32_t channels = grey ? 1 : 3;
    if (auto e = check_size(h, channels, limits, pixel_test)) {
        jpeg_destroy_decompress(&cinfo);
        return platform::err(*e);
    }
    pic.width = h.width;
    pic.height = h.height;
    pic.channels = channels;
    if (header_only) {
        jpeg_destroy_decompress(&cinfo);
        return &pic;
    }
    // CMYK and YCCK are taken out as CMYK and turned into RGB by the row loop below.
    cinfo.out_color_space = cmyk ? JCS_CMYK : (grey ? JCS_GRAYSCALE : JCS_RGB);
    jpeg_start_decompress(&cinfo);
    // The pixel buffer is sized from the header, so output of another size would not fit its rows.
    if (cinfo.output_width != h.width || cinfo.output_height != h.height) {
        jpeg_destroy_decompress(&cinfo);
        return platform::err(CoverStoreError::Undecodable);
    }
    pic.pixels.resize(std::size_t(h.width) * h.height * channels);
    row.resize(std::size_t(h.width) * cinfo.output_components);
    // Adobe writes CMYK inverted.
    bool inverted = cmyk && cinfo.saw_Adobe_marker;
    while (cinfo.output_scanline < cinfo.output_height) {
        // The position is read from libjpeg on each pass, because a call may deliver fewer rows
        // than it was asked for.
        std::size_t y = cinfo.output_scanline;
        std::uint8_t* out = pic.pixels.data() + y * h.width * channels;
        if (!cmyk) {
            // Straight into the picture, several rows at a time.
            JSAMPROW rows[8];
            JDIMENSION n = std::min<JDIMENSION>(8, cinfo.output_height - cinfo.output_scanline);
            for (JDIMENSION i = 0; i < n; ++i)
                rows[i] = out + std::size_t(i) * h.width * channels;
            jpeg_read_scanlines(&cinfo, rows, n);
            continue;
        }
        JSAMPROW r = row.data();
        jpeg_read_scanlines(&cinfo, &r, 1);
        for (std::size_t x = 0; x < h.width; ++x) {
            unsigned c = row[x * 4], m = row[x * 4 + 1], yy = row[x * 4 + 2], k = row[x * 4 + 3];
            // From here on 255 means no ink, which is how inverted files already store it. A plain
            // file with c = 55 and k = 0 becomes 200 and 255, giving red 200 * 255 / 255 = 200;
            // full black ink becomes k = 0 and makes all three colours 0.
            if (!inverted) {
                c = 255 - c, m = 255 - m, yy = 255 - yy, k = 255 - k;
            }
            out[x * 3] = std::uint8_t(c * k / 255);
            out[x * 3 + 1] = std::uint8_t(m * k / 255);
            out[x * 3 + 2] = std::uint8_t(yy * k / 255);
        }
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return &pic;
}

// Owns the buffers that decode_jpeg_into fills. The pointer in its result only marks success; the
// picture itself is returned from here.
CoverResult<DecodedPicture> decode_jpeg(std::span<const std::uint8_t> bytes, const CoverDecodeLimits& limits,
    bool header_only, bool pixel_test)
{
    DecodedPicture pic;
    std::vector<std::uint8_t> row;
    auto r = decode_jpeg_into(bytes, limits, header_only, pixel_test, pic, row);
    if (!r)
        return platform::err(r.error());
    return pic;
}

// ---- PNG -----------------------------------------------------------------

struct PngRead {
    std::span<const std::uint8_t> bytes;
    std::size_t pos = 0;
    // Set by the error and warning callbacks; it turns the final error from Undecodable into
    // TooLarge.
    bool limit = false;
};

void png_error_jump(png_structp png, png_const_charp msg)
{
    // libpng gives only a message text, so the words in it tell a limit that was hit from plain
    // damage.
    auto* st = static_cast<PngRead*>(png_get_error_ptr(png));
    if (std::strstr(msg, "limit") || std::strstr(msg, "too large") || std::strstr(msg, "Out of memory"))
        st->limit = true;
    png_longjmp(png, 1);
}

// libpng reports a side over the user limit as a warning and then fails with a general header
// error, so the reason has to be noted here.
void png_warn(png_structp png, png_const_charp msg)
{
    auto* st = static_cast<PngRead*>(png_get_error_ptr(png));
    if (std::strstr(msg, "user limit"))
        st->limit = true;
}

void png_read_mem(png_structp png, png_bytep out, png_size_t n)
{
    auto* st = static_cast<PngRead*>(png_get_io_ptr(png));
    // `pos` never passes the size, so the subtraction cannot wrap. png_error does not return: it
    // ends in png_error_jump.
    if (st->bytes.size() - st->pos < n)
        png_error(png, "unexpected end of data");
    std::memcpy(out, st->bytes.data() + st->pos, n);
    st->pos += n;
}

CoverResult<DecodedPicture*> decode_png_into(std::span<const std::uint8_t> bytes, const CoverDecodeLimits& limits,
    bool header_only, bool pixel_test, PngRead& st, DecodedPicture& pic, std::vector<png_bytep>& rows)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &st, png_error_jump, png_warn);
    if (!png)
        return platform::err(CoverStoreError::Undecodable);
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return platform::err(CoverStoreError::Undecodable);
    }
    // Errors raised by the calls below come back here. `png` and `info` got their values before
    // this point, so they are still valid for the clean-up.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return platform::err(st.limit ? CoverStoreError::TooLarge : CoverStoreError::Undecodable);
    }
    // libpng itself then refuses sides over the limit and oversized chunks while reading the
    // header, before check_size sees the numbers.
    png_set_user_limits(png, limits.max_side, limits.max_side);
    png_set_chunk_malloc_max(png, png_alloc_size_t(std::min<std::uint64_t>(limits.max_bytes, PNG_SIZE_MAX)));
    png_set_read_fn(png, &st, png_read_mem);
    png_read_info(png, info);
    Header h { png_get_image_width(png, info), png_get_image_height(png, info) };
    // These settings bring every kind of PNG to whole 8-bit channels: 16-bit samples are cut down,
    // small grey depths and palettes expanded, and a tRNS chunk becomes an alpha channel. A
    // palette picture with tRNS thus ends up with 4 channels.
    png_set_strip_16(png);
    png_set_packing(png);
    png_set_palette_to_rgb(png);
    png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS))
        png_set_tRNS_to_alpha(png);
    png_set_interlace_handling(png);
    // Applies the settings to `info`. The channel count and row size read below describe the
    // output only after this call.
    png_read_update_info(png, info);
    std::uint32_t channels = png_get_channels(png, info);
    if (auto e = check_size(h, channels, limits, pixel_test)) {
        png_destroy_read_struct(&png, &info, nullptr);
        return platform::err(*e);
    }
    pic.width = h.width;
    pic.height = h.height;
    pic.channels = channels;
    if (header_only) {
        png_destroy_read_struct(&png, &info, nullptr);
        return &pic;
    }
    // Rows are laid out without gaps, so a longer row from libpng would run into the next one or
    // past the end.
    if (png_get_rowbytes(png, info) != std::size_t(h.width) * channels) {
        png_destroy_read_struct(&png, &info, nullptr);
        return platform::err(CoverStoreError::Undecodable);
    }
    pic.pixels.resize(std::size_t(h.width) * h.height * channels);
    // libpng needs all row addresses at once, since an interlaced picture goes over the same rows
    // in several passes.
    rows.resize(h.height);
    for (std::size_t y = 0; y < h.height; ++y)
        rows[y] = pic.pixels.data() + y * h.width * channels;
    png_read_image(png, rows.data());
    png_destroy_read_struct(&png, &info, nullptr);
    return &pic;
}

CoverResult<DecodedPicture> decode_png(std::span<const std::uint8_t> bytes, const CoverDecodeLimits& limits,
    bool header_only, bool pixel_test)
{
    PngRead st { bytes };
    DecodedPicture pic;
    std::vector<png_bytep> rows;
    auto r = decode_png_into(bytes, limits, header_only, pixel_test, st, pic, rows);
    if (!r)
        return platform::err(r.error());
    return pic;
}

// ---- GIF -----------------------------------------------------------------

struct GifRead {
    std::span<const std::uint8_t> bytes;
    std::size_t pos = 0;
};

int gif_read_mem(GifFileType* gif, GifByteType* out, int n)
{
    auto* st = static_cast<GifRead*>(gif->UserData);
    // At the end of the data fewer bytes than asked for are copied, and giflib takes the short
    // count as a read error.
    std::size_t take = std::min<std::size_t>(std::size_t(n), st->bytes.size() - st->pos);
    std::memcpy(out, st->bytes.data() + st->pos, take);
    st->pos += take;
    return int(take);
}

CoverResult<DecodedPicture> decode_gif(std::span<const std::uint8_t> bytes, const CoverDecodeLimits& limits,
    bool header_only, bool pixel_test)
{
    GifRead st { bytes };
    int error = 0;
    GifFileType* gif = DGifOpen(&st, gif_read_mem, &error);
    if (!gif)
        return platform::err(CoverStoreError::Undecodable);
    auto close = [&] { DGifCloseFile(gif, &error); };
    // Negative sides become 0, which check_size rejects. The size is that of the canvas, not of
    // the first frame.
    Header h { std::uint32_t(std::max(gif->SWidth, 0)), std::uint32_t(std::max(gif->SHeight, 0)) };
    if (auto e = check_size(h, 4, limits, pixel_test)) {
        close();
        return platform::err(*e);
    }
    DecodedPicture pic { h.width, h.height, 4, {} };
    if (header_only) {
        close();
        return pic;
    }
    if (DGifSlurp(gif) != GIF_OK || gif->ImageCount < 1) {
        close();
        return platform::err(CoverStoreError::Undecodable);
    }
    // The first frame on a transparent canvas.
    const SavedImage& frame = gif->SavedImages[0];
    // A frame's own colour table goes before the shared one; with neither, its indexes have no
    // colours.
    const ColorMapObject* map = frame.ImageDesc.ColorMap ? frame.ImageDesc.ColorMap : gif->SColorMap;
    if (!map) {
        close();
        return platform::err(CoverStoreError::Undecodable);
    }
    // Raster indexes are unsigned bytes, so -1 matches none of them when the frame names no
    // transparent colour.
    int transparent = -1;
    GraphicsControlBlock gcb;
    if (DGifSavedExtensionToGCB(gif, 0, &gcb) == GIF_OK)
        transparent = gcb.TransparentColor;
    pic.pixels.assign(std::size_t(h.width) * h.height * 4, 0);
    const GifImageDesc& d = frame.ImageDesc;
    // A frame may reach beyond the canvas and is clipped to it: on a canvas 100 wide, a frame with
    // Left 90 and Width 20 draws its columns 0 to 9 and drops the rest.
    for (int y = 0; y < d.Height; ++y) {
        int py = d.Top + y;
        if (py < 0 || std::uint32_t(py) >= h.height)
            continue;
        for (int x = 0; x < d.Width; ++x) {
            int px = d.Left + x;
            if (px < 0 || std::uint32_t(px) >= h.width)
                continue;
            int index = frame.RasterBits[std::size_t(y) * std::size_t(d.Width) + std::size_t(x)];
            // Skipped pixels keep the zeros of the canvas, which are fully transparent. Indexes
            // past the end of the colour table are treated the same way.
            if (index == transparent || index >= map->ColorCount)
                continue;
            std::uint8_t* o = pic.pixels.data() + (std::size_t(py) * h.width + std::size_t(px)) * 4;
            o[0] = map->Colors[index].Red;
            o[1] = map->Colors[index].Green;
            o[2] = map->Colors[index].Blue;
            o[3] = 255;
        }
    }
    close();
    return pic;
}

// ---- WebP ----------------------------------------------------------------

CoverResult<DecodedPicture> decode_webp(std::span<const std::uint8_t> bytes, const CoverDecodeLimits& limits,
    bool header_only, bool pixel_test)
{
    WebPBitstreamFeatures f;
    if (WebPGetFeatures(bytes.data(), bytes.size(), &f) != VP8_STATUS_OK)
        return platform::err(CoverStoreError::Undecodable);
    Header h { std::uint32_t(std::max(f.width, 0)), std::uint32_t(std::max(f.height, 0)) };
    std::uint32_t channels = f.has_alpha ? 4 : 3;
    if (auto e = check_size(h, channels, limits, pixel_test))
        return platform::err(*e);
    DecodedPicture pic { h.width, h.height, channels, {} };
    if (header_only)
        return pic;
    pic.pixels.resize(std::size_t(h.width) * h.height * channels);
    // Bytes per row without padding; libwebp also gets the buffer's size and returns null if the
    // picture does not fit or cannot be decoded.
    int stride = int(h.width * channels);
    const uint8_t* ok = f.has_alpha
        ? WebPDecodeRGBAInto(bytes.data(), bytes.size(), pic.pixels.data(), pic.pixels.size(), stride)
        : WebPDecodeRGBInto(bytes.data(), bytes.size(), pic.pixels.data(), pic.pixels.size(), stride);
    if (!ok)
        return platform::err(CoverStoreError::Undecodable);
    return pic;
}

CoverResult<DecodedPicture> decode(std::span<const std::uint8_t> bytes, const CoverDecodeLimits& limits,
    bool header_only, bool pixel_test)
{
    switch (sniff(bytes)) {
    case Kind::png:
        return decode_png(bytes, limits, header_only, pixel_test);
    case Kind::jpeg:
        return decode_jpeg(bytes, limits, header_only, pixel_test);
    case Kind::gif:
        return decode_gif(bytes, limits, header_only, pixel_test);
    case Kind::webp:
        return decode_webp(bytes, limits, header_only, pixel_test);
    case Kind::unknown:
        break;
    }
    return platform::err(CoverStoreError::Undecodable);
}

} // namespace

const char* cover_store_error_name(CoverStoreError e)
{
    switch (e) {
    case CoverStoreError::Undecodable:
        return "Undecodable";
    case CoverStoreError::TooLarge:
        return "TooLarge";
    case CoverStoreError::Io:
        return "Io";
    }
    // Reached only by a value outside the enumeration.
    return "Io";
}

CoverResult<DecodedPicture> decode_cover_image(std::span<const std::uint8_t> bytes, const CoverDecodeLimits& limits)
{
    return decode(bytes, limits, false, true);
}

CoverResult<PictureSize> read_picture_size(std::span<const std::uint8_t> bytes, const CoverDecodeLimits& limits)
{
    // A header-only decode leaves `pixels` empty but fills in both sides, which is all that is
    // needed here.
    auto pic = decode(bytes, limits, true, false);
    if (!pic)
        return platform::err(pic.error());
    return PictureSize { pic->width, pic->height };
}

} // namespace meta
