/*
 * Compresses an RGB raster in memory with libjpeg and returns the bytes as a vector. The public
 * function checks the sizes, then encode_into sets up the compressor and feeds it one row at a
 * time. A fatal libjpeg error comes back through longjmp and ends as an empty result.
 */
#include "meta/JpegEncode.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

namespace meta {

namespace {

struct JpegErr {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

// libjpeg's stock error_exit ends the process; this one jumps back to the setjmp in encode_into.
// The cast holds because mgr is the first member of JpegErr, so both share one address.
void error_jump(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<JpegErr*>(cinfo->err)->jump, 1); }
void quiet(j_common_ptr, int) { }

struct Output {
    unsigned char* data = nullptr;
    unsigned long size = 0;
};

bool encode_into(std::uint32_t width, std::uint32_t height, const std::uint8_t* rgb, int quality, Output& out)
{
    jpeg_compress_struct cinfo;
    JpegErr err;
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = error_jump;
    err.mgr.emit_message = quiet;
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, &out.data, &out.size);
    cinfo.image_width = width;
    cinfo.image_height = height;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    // Reads in_color_space and fills in the other parameters, so it must follow the input fields
    // and precede the settings below, which it would overwrite.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    cinfo.write_JFIF_header = TRUE;
    cinfo.JFIF_major_version = 1;
    cinfo.JFIF_minor_version = 2;
    cinfo.density_unit = 0;
    cinfo.X_density = 1;
    cinfo.Y_density = 1;
    cinfo.write_Adobe_marker = FALSE;
    cinfo.optimize_coding = FALSE;
    cinfo.restart_interval = 0;
    cinfo.restart_in_rows = 0;
    cinfo.dct_method = JDCT_ISLOW;
    // The defaults halve the chroma components; factors of 1 keep them at full size. Component 0
    // (luma) uses table 0, the chroma components table 1.
    for (int c = 0; c < 3; ++c) {
        cinfo.comp_info[c].h_samp_factor = 1;
        cinfo.comp_info[c].v_samp_factor = 1;
        cinfo.comp_info[c].quant_tbl_no = c == 0 ? 0 : 1;
    }
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(rgb + std::size_t(cinfo.next_scanline) * width * 3);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

} // namespace

std::optional<std::vector<std::uint8_t>> encode_jpeg_rgb(std::uint32_t width, std::uint32_t height,
    std::span<const std::uint8_t> rgb, int quality)
{
    if (width == 0 || height == 0 || width > 65535 || height > 65535
        || rgb.size() < std::size_t(width) * height * 3)
        return std::nullopt;
    Output out;
    bool ok = encode_into(width, height, rgb.data(), quality, out);
    std::optional<std::vector<std::uint8_t>> result;
    if (ok && out.data)
        result.emplace(out.data, out.data + out.size);
    std::free(out.data);
    return result;
}

} // namespace meta
