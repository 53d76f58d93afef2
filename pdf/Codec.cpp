/*
 * Encodes pixel buffers as JPEG or PNG in memory, reads a JPEG's size from its headers and
 * computes SHA-256 digests. Each encoder is split in two: an outer function checks the input and
 * owns the C++ containers, and an inner plain C one calls the library, whose errors come back by
 * longjmp. Output grows in malloc memory, which the outer function copies into a vector and frees.
 */
#include "pdf/Codec.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>
#include <openssl/evp.h>
#include <png.h>

namespace pdf::codec {

namespace {

// mgr must stay the first member, since jpeg_fail casts libjpeg's pointer to it back to the whole
// struct.
struct JpegError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

// libjpeg's default ends the process on an error; ours jumps back instead.
void jpeg_fail(j_common_ptr cinfo)
{
    std::longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1);
}

void jpeg_quiet(j_common_ptr, int) { }

// Plain C frame: nothing here has a destructor, so the jump is safe.
bool jpeg_encode_c(uint32_t w, uint32_t h, const uint8_t* rgb, int quality, unsigned char** out, unsigned long* out_len)
{
    jpeg_compress_struct cinfo;
    JpegError err;
    cinfo.err = jpeg_std_error(&err.mgr);
    // Set after jpeg_std_error, which fills the whole table with defaults and would overwrite
    // these.
    err.mgr.error_exit = jpeg_fail;
    err.mgr.emit_message = jpeg_quiet;
    *out = nullptr;
    *out_len = 0;
    // Any libjpeg error below lands here, so the compressor and a partly written buffer are
    // released in one place.
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        std::free(*out);
        *out = nullptr;
        return false;
    }
    jpeg_create_compress(&cinfo);
    // With a null pointer and zero length, libjpeg allocates the buffer itself and enlarges it as
    // needed.
    jpeg_mem_dest(&cinfo, out, out_len);
    cinfo.image_width = w;
    cinfo.image_height = h;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    // The defaults depend on the colour space set above and would undo a quality chosen earlier,
    // so this order matters.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(rgb + size_t(cinfo.next_scanline) * w * 3);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

struct PngBuffer {
    unsigned char* data;
    size_t size;
    size_t cap;
    bool failed;
};

void png_write_mem(png_structp png, png_bytep bytes, png_size_t len)
{
    auto* b = static_cast<PngBuffer*>(png_get_io_ptr(png));
    if (b->failed)
        return;
    // Capacity starts at 65536 and doubles until the bytes fit: 200000 bytes need 262144. When
    // realloc fails, the old block stays valid and owned by the buffer, later writes are skipped,
    // and png_encode_c reports the failure at the end.
    if (b->size + len > b->cap) {
        size_t cap = b->cap ? b->cap : 65536;
        while (cap < b->size + len)
            cap *= 2;
        auto* grown = static_cast<unsigned char*>(std::realloc(b->data, cap));
        if (!grown) {
            b->failed = true;
            return;
        }
        b->data = grown;
        b->cap = cap;
    }
    std::memcpy(b->data + b->size, bytes, len);
    b->size += len;
}

void png_flush_mem(png_structp) { }

// libpng requires that an error handler never returns, so this jumps to the setjmp in
// png_encode_c.
void png_fail(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void png_quiet(png_structp, png_const_charp) { }

bool png_encode_c(uint32_t w, uint32_t h, int channels, const uint8_t* px, PngBuffer* buf)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, png_fail, png_quiet);
    if (!png)
        return false;
    png_infop info = png_create_info_struct(png);
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, buf, png_write_mem, png_flush_mem);
    // The lowest real compression level, for speed; trying all filters per row wins back some
    // size.
    png_set_compression_level(png, 1);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
    png_set_IHDR(png, info, w, h, 8, channels == 4 ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
        PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    png_write_info(png, info);
    for (uint32_t y = 0; y < h; ++y)
        png_write_row(png, const_cast<png_bytep>(px + size_t(y) * w * channels));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return !buf->failed;
}

} // namespace

std::optional<std::vector<uint8_t>> encode_jpeg_rgb(uint32_t width, uint32_t height, std::span<const uint8_t> rgb, int quality)
{
    // Rows are packed, so a 2 by 2 picture needs 12 bytes. Extra bytes are accepted and ignored.
    if (width == 0 || height == 0 || rgb.size() < size_t(width) * height * 3)
        return std::nullopt;
    unsigned char* out = nullptr;
    unsigned long len = 0;
    if (!jpeg_encode_c(width, height, rgb.data(), quality, &out, &len))
        return std::nullopt;
    std::vector<uint8_t> bytes(out, out + len);
    std::free(out);
    return bytes;
}

std::optional<std::vector<uint8_t>> encode_png(uint32_t width, uint32_t height, int channels, std::span<const uint8_t> pixels)
{
    if (width == 0 || height == 0 || (channels != 3 && channels != 4)
        || pixels.size() < size_t(width) * height * channels)
        return std::nullopt;
    PngBuffer buf { nullptr, 0, 0, false };
    const bool ok = png_encode_c(width, height, channels, pixels.data(), &buf);
    std::optional<std::vector<uint8_t>> result;
    if (ok)
        result.emplace(buf.data, buf.data + buf.size);
    // Runs on success and failure alike, since a failed encode may have left a partly filled
    // buffer.
    std::free(buf.data);
    return result;
}

// Walks the marker segments up to the first frame header. With a 16-byte segment at offset 2, the
// next marker is at 2 + 2 + 16 = 20, and a frame header there has its height at 25 and its width
// at 27, high byte first.
std::optional<std::pair<uint32_t, uint32_t>> jpeg_size(std::span<const uint8_t> j)
{
    if (j.size() < 4 || j[0] != 0xFF || j[1] != 0xD8)
        return std::nullopt;
    size_t p = 2;
    while (p + 4 <= j.size()) {
        if (j[p] != 0xFF)
            return std::nullopt;
        const uint8_t marker = j[p + 1];
        if (marker == 0xFF) {
            ++p; // fill byte
            continue;
        }
        // These markers stand alone without a length field, so only their two bytes are skipped.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            p += 2;
            continue;
        }
        // The length counts its own two bytes but not the marker, so a value below 2 is malformed.
        const size_t len = (size_t(j[p + 2]) << 8) | j[p + 3];
        if (len < 2)
            return std::nullopt;
        // C4, C8 and CC lie in the same range but are not frame headers.
        const bool sof = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (sof) {
            if (p + 9 > j.size())
                return std::nullopt;
            const uint32_t h = (uint32_t(j[p + 5]) << 8) | j[p + 6];
            const uint32_t w = (uint32_t(j[p + 7]) << 8) | j[p + 8];
            return std::make_pair(w, h);
        }
        // The image ended or its scan data began with no frame header seen, and scan data cannot
        // be walked as segments.
        if (marker == 0xD9 || marker == 0xDA)
            return std::nullopt;
        p += 2 + len;
    }
    return std::nullopt;
}

// The array is exactly as long as a SHA-256 digest, which EVP_Digest writes straight into it.
std::array<uint8_t, 32> sha256(std::span<const uint8_t> data)
{
    std::array<uint8_t, 32> out {};
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_sha256(), nullptr);
    return out;
}

} // namespace pdf::codec
