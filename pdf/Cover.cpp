/*
 * Turns the first page of an opened document into a JPEG that fits a box. The size is worked out
 * from the page geometry alone, so a page that would exceed the pixel budget is turned away before
 * a pixmap is allocated. The page is then drawn at that scale on white, packed into tight rows and
 * handed to the encoder.
 */
#include "pdf/Cover.h"

#include <cmath>

#include "pdf/Codec.h"
#include "pdf/Content.h"

namespace pdf {

namespace {

constexpr uint32_t kMinBox = 64;
constexpr float kMaxScale = 3.0f;
constexpr uint64_t kMaxSide = 65535;

// Renders onto opaque white; the raster is RGB, so no alpha is to be dropped.
fz_pixmap* render(PdfDocument::Impl& d, pdf_obj* page, fz_matrix ctm, uint32_t w, uint32_t h)
{
    fz_context* ctx = d.ctx;
    // volatile keeps both pointers readable in the catch block: fz_try is built on setjmp, and a
    // longjmp may lose changed locals.
    fz_pixmap* volatile pix = nullptr;
    fz_device* volatile dev = nullptr;
    fz_try(ctx)
    {
        pix = fz_new_pixmap(ctx, fz_device_rgb(ctx), int(w), int(h), nullptr, 0);
        fz_clear_pixmap_with_value(ctx, pix, 255);
        dev = fz_new_draw_device(ctx, fz_identity, pix);
    }
    fz_catch(ctx)
    {
        fz_drop_pixmap(ctx, pix);
        return nullptr;
    }
    content::draw_page(d, page, ctm, dev);
    // Closing flushes the device and has to come before the drop. An error here is swallowed, so
    // the picture is kept as far as it was drawn.
    fz_try(ctx) fz_close_device(ctx, dev);
    fz_catch(ctx) { }
    fz_drop_device(ctx, dev);
    return pix;
}

} // namespace

std::optional<CoverSize> cover_size(double mx0, double my0, double mx1, double my1, double cx0, double cy0, double cx1,
    double cy1, int rotate, uint64_t pixel_budget, uint32_t box_width)
{
    content::PageGeometry g;
    g.media = { mx0, my0, mx1, my1 };
    g.crop = { cx0, cy0, cx1, cy1 };
    g.rotate = rotate;
    const content::PageSize size = content::page_size(g);
    const float width = size.width, height = size.height;
    if (!std::isfinite(width) || !std::isfinite(height) || !(width > 1.0f) || !(height > 1.0f))
        return std::nullopt;
    const uint32_t s = box_width <= kMinBox ? kMinBox : box_width;
    const float by_width = float(s) / width;
    const float by_height = 2.0f * float(s) / height;
    // The smaller ratio wins: a 595 by 842 page with a box of 600 gets min(600/595, 1200/842) =
    // 1.008 and becomes 600 by 849 pixels.
    float k = std::isnan(by_height) ? by_width : std::fmin(by_width, by_height);
    k = std::fmin(k, kMaxScale);
    if (!(k > 0))
        return std::nullopt;
    const float fw = std::round(width * k), fh = std::round(height * k);
    // The range is tested on the floats, because converting one that does not fit the integer type
    // is undefined.
    if (!std::isfinite(fw) || !std::isfinite(fh) || fw < 1 || fh < 1 || fw > kMaxSide || fh > kMaxSide)
        return std::nullopt;
    const uint64_t w = uint64_t(fw), h = uint64_t(fh);
    if (w > uint64_t(s) + 1 || h > 2 * uint64_t(s) + 1 || w * h > pixel_budget)
        return std::nullopt;
    return CoverSize { uint32_t(w), uint32_t(h), k };
}

std::optional<std::vector<uint8_t>> pdf_render_page(const PdfDocument& document, uint64_t pixel_budget, uint32_t box_width)
{
    PdfDocument::Impl& d = document.impl();
    if (d.pages.empty())
        return std::nullopt;
    pdf_obj* page = d.pages.front();
    const content::PageGeometry g = content::page_geometry(d.ctx, page);
    const auto size = cover_size(g.media.x0, g.media.y0, g.media.x1, g.media.y1, g.crop.x0, g.crop.y0, g.crop.x1,
        g.crop.y1, g.rotate, pixel_budget, box_width);
    if (!size)
        return std::nullopt;
    // fz_concat applies its left matrix first: user space to page space, then page space to
    // pixels.
    const fz_matrix ctm = fz_concat(content::page_transform(d.ctx, page), fz_scale(size->scale, size->scale));
    fz_pixmap* pix = render(d, page, ctm, size->width, size->height);
    if (!pix)
        return std::nullopt;
    std::optional<std::vector<uint8_t>> jpeg;
    if (pix->w > 0 && pix->h > 0 && pix->n == 3) {
        std::vector<uint8_t> rgb(size_t(pix->w) * pix->h * 3);
        // Rows are copied one at a time because stride may be larger than three bytes per pixel.
        for (int y = 0; y < pix->h; ++y)
            std::copy_n(pix->samples + ptrdiff_t(y) * pix->stride, size_t(pix->w) * 3, rgb.data() + size_t(y) * pix->w * 3);
        jpeg = codec::encode_jpeg_rgb(uint32_t(pix->w), uint32_t(pix->h), rgb, kCoverJpegQuality);
    }
    fz_drop_pixmap(d.ctx, pix);
    return jpeg;
}

} // namespace pdf
