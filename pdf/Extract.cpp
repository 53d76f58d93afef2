/*
 * Interprets the pages in order and gathers their text as positioned runs and their larger
 * pictures as figures. A sink made for each page receives glyphs and images, while the image store
 * and the glyph and byte counters live on across pages, so limits and deduplication hold for the
 * whole document. Glyph records become runs only after their page has finished. Images are looked
 * up by object, then by content digest, and stored as their own JPEG bytes or as a new PNG. Once a
 * sink aborts, the extraction fails instead of returning a part.
 */
#include "pdf/Extract.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>

#include "pdf/Codec.h"
#include "pdf/Content.h"
#include "pdf/Unicode.h"

namespace pdf {

namespace {

constexpr double kMaxCoord = 10000000.0;
// Applies to the image's own pixels, while kMinFigureBox applies to its box on the page.
constexpr double kMinImageSide = 32;
constexpr double kMinFigureBox = 24;
// Share of the page area from which an image no longer counts as a figure. On a 595 by 842 page, a
// box of about 425,840 square units or more is left out.
constexpr double kMaxFigureShare = 0.85;

// Stops at the maximum instead of wrapping, so a sum compared with a limit cannot come out small.
uint64_t sat_add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

bool is_ws(char32_t c) { return uni::is_white_space(c); }

// Images of the whole document. The values in both maps are indexes into images, which is only
// appended to, so an index handed out stays valid. total is the sum of the stored data sizes in
// bytes.
struct ImageStore {
    std::vector<ExtractedImage> images;
    std::map<mu::Ref, uint64_t> by_ref;
    std::map<std::array<uint8_t, 32>, uint64_t> by_digest;
    uint64_t total = 0;
};

// Pixels of a decoded figure: 8-bit RGB or RGBA.
struct Pixels {
    uint32_t w = 0, h = 0;
    int channels = 3;
    std::vector<uint8_t> data;
};

// Returns a pixmap the caller must drop, or null on failure. With to_rgb false the samples keep
// their own components, which is what a mask needs.
fz_pixmap* decode(fz_context* ctx, fz_image* img, bool to_rgb)
{
    fz_pixmap* volatile pix = nullptr;
    fz_pixmap* volatile rgb = nullptr;
    fz_try(ctx)
    {
        pix = fz_get_pixmap_from_image(ctx, img, nullptr, nullptr, nullptr, nullptr);
        // An RGB pixmap has three components plus one when it carries alpha. The last argument of
        // the conversion keeps that alpha.
        if (to_rgb && (pix->colorspace != fz_device_rgb(ctx) || pix->n != 3 + pix->alpha)) {
            rgb = fz_convert_pixmap(ctx, pix, fz_device_rgb(ctx), nullptr, nullptr, fz_default_color_params, 1);
            fz_drop_pixmap(ctx, pix);
            pix = rgb;
        }
    }
    fz_catch(ctx)
    {
        // If the conversion throws, rgb is still null and pix is the source to free. The
        // comparison keeps one pixmap from being dropped twice should both names point at it.
        if (rgb != pix)
            fz_drop_pixmap(ctx, rgb);
        fz_drop_pixmap(ctx, pix);
        return nullptr;
    }
    return pix;
}

// RGB with an alpha plane from the soft mask or mask where the image has one.
std::optional<Pixels> figure_pixels(fz_context* ctx, fz_image* img, uint64_t max_pixels)
{
    fz_pixmap* pix = decode(ctx, img, true);
    if (!pix)
        return std::nullopt;
    Pixels out;
    out.w = static_cast<uint32_t>(pix->w);
    out.h = static_cast<uint32_t>(pix->h);
    const uint64_t count = uint64_t(out.w) * out.h;
    // Tested on the decoded size, since that is what gets copied. It also bounds the buffer below
    // to four bytes per allowed pixel.
    if (out.w < kMinImageSide || out.h < kMinImageSide || count > max_pixels || pix->n < 3) {
        fz_drop_pixmap(ctx, pix);
        return std::nullopt;
    }
    const bool own_alpha = pix->alpha != 0;
    fz_pixmap* mask = img->mask ? decode(ctx, img->mask, false) : nullptr;
    out.channels = (own_alpha || mask) ? 4 : 3;
    out.data.resize(count * out.channels);
    for (uint32_t y = 0; y < out.h; ++y) {
        const uint8_t* row = pix->samples + ptrdiff_t(y) * pix->stride;
        uint8_t* dst = out.data.data() + size_t(y) * out.w * out.channels;
        for (uint32_t x = 0; x < out.w; ++x) {
            const uint8_t* s = row + size_t(x) * pix->n;
            // Colour is divided by this alpha with rounding: a sample of 64 under alpha 128
            // becomes (64 * 255 + 64) / 128 = 128. Alpha 0 is left alone, as it would divide by
            // zero.
            uint8_t a = own_alpha ? s[pix->n - 1] : 255;
            for (int c = 0; c < 3; ++c) {
                // Pixmaps with their own alpha hold premultiplied colour.
                dst[c] = (own_alpha && a != 0 && a != 255) ? uint8_t(std::min(255, (s[c] * 255 + a / 2) / a)) : s[c];
            }
            if (mask && mask->w > 0 && mask->h > 0) {
                // Nearest sample when the mask's size differs from the image's.
                const int mx = int(uint64_t(x) * mask->w / out.w);
                // Since y is below out.h, the result stays below the mask's height: row 199 of 200
                // maps to row 99 of a mask 100 high.
                const int my = int(uint64_t(y) * mask->h / out.h);
                const uint8_t m = mask->samples[ptrdiff_t(my) * mask->stride + ptrdiff_t(mx) * mask->n];
                // Two alphas multiply: 128 and 128 give (16384 + 127) / 255 = 64. Without its own
                // alpha the image takes the mask sample as it is.
                a = own_alpha ? uint8_t((a * m + 127) / 255) : m;
            }
            if (out.channels == 4)
                dst[3] = a;
            dst += out.channels;
        }
    }
    fz_drop_pixmap(ctx, mask);
    fz_drop_pixmap(ctx, pix);
    return out;
}

// Collects one page. The store and both counters are references to document-wide state, while
// records, figures, kept and dropped start afresh with each sink. m_aborted is never reset, and
// once it is set further glyphs and images are ignored.
class ExtractionSink final : public content::Sink {
public:
    ExtractionSink(fz_context* ctx, pdf_document* doc, const PdfLimits& limits, ImageStore& store, uint64_t& glyphs,
        uint64_t& text_bytes, double page_area)
        : m_ctx(ctx)
        , m_doc(doc)
        , m_limits(limits)
        , m_store(store)
        , m_glyphs(glyphs)
        , m_text_bytes(text_bytes)
        , m_area(page_area)
    {
    }

    void glyph(const content::Glyph& g) noexcept override
    {
        // No exception may travel through the interpreter. One raised here, such as a failed
        // allocation, ends the page and reaches the caller as TooLarge.
        try {
            on_glyph(g);
        } catch (...) {
            m_aborted = true;
        }
    }

    void image(const content::Image& img) noexcept override
    {
        try {
            on_image(img);
        } catch (...) {
            // An image that cannot be handled is left out.
        }
    }

    bool aborted() const noexcept override { return m_aborted; }

    std::vector<GlyphRecord> records;
    std::vector<FigurePlacement> figures;
    // kept counts characters that are not white space. dropped counts glyphs without text and
    // single characters that are unusable, so one glyph can add more than one.
    uint64_t kept = 0, dropped = 0;

private:
    // Checks the budget, then the geometry, then the text. The invisible flag is not read, so text
    // in rendering mode 3 is extracted like other text.
    void on_glyph(const content::Glyph& g)
    {
        if (m_aborted)
            return;
        if (m_glyphs >= m_limits.max_glyphs) {
            m_aborted = true;
            return;
        }
        // Counted before the checks below, so glyphs that are rejected use up the budget as well.
        ++m_glyphs;
        const double size = g.vscale;
        // The comparisons are negated so that NaN fails them too. Glyphs refused here appear in
        // neither kept nor dropped.
        if (!(std::fabs(g.x) <= kMaxCoord) || !(std::fabs(g.y) <= kMaxCoord) || !std::isfinite(size) || size <= 0.5
            || size > 100000)
            return;
        double width = g.hscale * g.advance;
        // Without a usable advance, NaN included, half the size stands in: a glyph of size 12 gets
        // width 6.
        if (!std::isfinite(width) || width < 0 || width > kMaxCoord)
            width = 0.5 * size;
        if (g.count == 0) {
            ++dropped;
            return;
        }
        std::string text;
        for (int i = 0; i < g.count; ++i) {
            const char32_t c = g.chars[i];
            if (uni::is_unusable_glyph_char(c)) {
                ++dropped;
                continue;
            }
            // White space is kept in the text, where it separates words, but is not counted.
            if (!is_ws(c))
                ++kept;
            uni::append_utf8(text, c);
        }
        if (text.empty())
            return;
        m_text_bytes = sat_add(m_text_bytes, text.size());
        if (m_text_bytes > m_limits.max_text_bytes) {
            m_aborted = true;
            return;
        }
        records.push_back(GlyphRecord { std::move(text), g.x, g.y, width, size, g.artifact });
    }

    // Cheap tests on size and placement come first, then the lookup of known images, and decoding
    // last. Returning early leaves the image out without stopping the page.
    void on_image(const content::Image& img)
    {
        if (m_aborted || img.stencil || !img.image)
            return;
        const uint64_t w = static_cast<uint64_t>(std::max(img.image->w, 0));
        const uint64_t h = static_cast<uint64_t>(std::max(img.image->h, 0));
        // The product cannot overflow: both factors come from int, so it stays below 2 to the
        // 62nd.
        if (w < kMinImageSide || h < kMinImageSide || w * h > m_limits.max_pixels)
            return;
        // Image space is the unit square, so its transformed bounds are the picture's box on the
        // page. A rotated picture gets the upright box around it.
        const fz_rect box = fz_transform_rect(fz_unit_rect, img.ctm);
        const double x0 = box.x0, y0 = box.y0, x1 = box.x1, y1 = box.y1;
        for (double v : { x0, y0, x1, y1 })
            if (!(std::fabs(v) <= kMaxCoord))
                return;
        if (x1 - x0 < kMinFigureBox || y1 - y0 < kMinFigureBox)
            return;
        // The floor of 1 guards the division against a tiny page area.
        if ((x1 - x0) * (y1 - y0) / std::fmax(m_area, 1.0) >= kMaxFigureShare)
            return;

        const mu::Ref ref = img.object ? mu::ref_of(m_ctx, img.object) : mu::Ref {};
        const bool indirect = ref.num != 0 || ref.gen != 0;
        if (indirect) {
            // Done before the budget test below, so a picture already stored can still be placed
            // after the budget is used up.
            auto it = m_store.by_ref.find(ref);
            if (it != m_store.by_ref.end()) {
                place(x0, y0, x1, y1, it->second);
                return;
            }
        }
        // Saves the decoding when nothing more can be stored; add_figure_image tests again with
        // the real size.
        if (m_store.images.size() >= m_limits.max_images || m_store.total >= m_limits.max_total_image_bytes)
            return;

        std::optional<std::pair<std::vector<uint8_t>, bool>> data; // bytes, is JPEG
        if (indirect)
            if (auto jpeg = passthrough_jpeg(img.object, ref))
                data.emplace(std::move(*jpeg), true);
        if (!data) {
            pdf_obj* smask = img.object ? mu::resolve(m_ctx, mu::get(m_ctx, img.object, "SMask")) : nullptr;
            if (mu::is_dict(m_ctx, smask)) {
                const uint64_t sw = static_cast<uint64_t>(std::max(0, mu::to_int(m_ctx, mu::get(m_ctx, smask, "W"))));
                const uint64_t sh = static_cast<uint64_t>(std::max(0, mu::to_int(m_ctx, mu::get(m_ctx, smask, "H"))));
                if (sw != 0 && sh > m_limits.max_pixels / sw)
                    return;
            }
            auto px = figure_pixels(m_ctx, img.image, m_limits.max_pixels);
            if (!px)
                return;
            auto png = codec::encode_png(px->w, px->h, px->channels, px->data);
            if (!png)
                return;
            data.emplace(std::move(*png), false);
        }
        if (auto index = add_figure_image(std::move(data->first), data->second, indirect ? &ref : nullptr))
            place(x0, y0, x1, y1, *index);
    }

    // The stored JPEG of a plain DCT image, usable as it stands.
    std::optional<std::vector<uint8_t>> passthrough_jpeg(pdf_obj* obj, mu::Ref ref)
    {
        auto* ctx = m_ctx;
        pdf_obj* filter = mu::get(ctx, obj, "Filter");
        if (!filter)
            filter = mu::get(ctx, obj, "F");
        if (mu::is_array(ctx, filter)) {
            // With more than one filter the raw stream is not a JPEG yet, because other decoding
            // has to come first.
            if (mu::array_len(ctx, filter) != 1)
                return std::nullopt;
            filter = mu::array_get(ctx, filter, 0);
        }
        const std::string_view f = mu::name(ctx, filter);
        if (f != "DCTDecode" && f != "DCT")
            return std::nullopt;
        // Each of these keys can make the picture look different from its bare JPEG data, so such
        // images go through decoding.
        for (const char* key : { "SMask", "Mask", "SMaskInData", "Decode" })
            if (mu::get(ctx, obj, key))
                return std::nullopt;
        pdf_obj* cs = mu::get(ctx, obj, "ColorSpace");
        if (!cs)
            cs = mu::get(ctx, obj, "CS");
        const std::string_view space = mu::name(ctx, cs);
        // Other colour spaces, CMYK for instance, are decoded and converted to RGB.
        if (space != "DeviceRGB" && space != "RGB" && space != "DeviceGray" && space != "G")
            return std::nullopt;
        fz_buffer* raw = mu::load_raw_stream(ctx, m_doc, ref.num);
        if (!raw)
            return std::nullopt;
        unsigned char* bytes = nullptr;
        // bytes points into the buffer, so the data must be copied out before the drop below.
        const size_t len = fz_buffer_storage(ctx, raw, &bytes);
        std::optional<std::vector<uint8_t>> out;
        // FF D8 is the marker that starts a JPEG. The length is tested first so that both bytes
        // exist.
        if (len >= 2 && len <= m_limits.max_image_bytes && bytes[0] == 0xFF && bytes[1] == 0xD8) {
            // The size is taken from the JPEG itself, as the image dictionary may state another
            // one.
            const auto size = codec::jpeg_size({ bytes, len });
            if (size && size->first >= kMinImageSide && size->second >= kMinImageSide
                && uint64_t(size->first) * size->second <= m_limits.max_pixels)
                out.emplace(bytes, bytes + len);
        }
        mu::drop(ctx, raw);
        return out;
    }

    // Returns the index of the stored image, or none when a limit forbids it. Equal bytes under
    // different objects share one entry, and the new reference is recorded so that its next use
    // skips the loading and hashing.
    std::optional<uint64_t> add_figure_image(std::vector<uint8_t> data, bool jpeg, const mu::Ref* ref)
    {
        if (data.size() > m_limits.max_image_bytes)
            return std::nullopt;
        const auto digest = codec::sha256(data);
        if (auto it = m_store.by_digest.find(digest); it != m_store.by_digest.end()) {
            if (ref)
                m_store.by_ref.emplace(*ref, it->second);
            return it->second;
        }
        if (m_store.images.size() >= m_limits.max_images || sat_add(m_store.total, data.size()) > m_limits.max_total_image_bytes)
            return std::nullopt;
        const uint64_t index = m_store.images.size();
        // The size must be added before the push below, which moves data away.
        m_store.total += data.size();
        m_store.images.push_back(ExtractedImage { std::move(data), jpeg ? "image/jpeg" : "image/png", jpeg ? "jpg" : "png", index });
        m_store.by_digest.emplace(digest, index);
        if (ref)
            m_store.by_ref.emplace(*ref, index);
        return index;
    }

    void place(double x0, double y0, double x1, double y1, uint64_t index)
    {
        figures.push_back(FigurePlacement { x0, y0, x1, y1, index });
    }

    fz_context* m_ctx;
    pdf_document* m_doc;
    const PdfLimits& m_limits;
    ImageStore& m_store;
    uint64_t& m_glyphs;
    uint64_t& m_text_bytes;
    double m_area;
    bool m_aborted = false;
};

size_t non_ws_count(const std::string& s)
{
    size_t n = 0;
    for (char32_t c : uni::from_utf8(s))
        n += !is_ws(c);
    return n;
}

bool starts_ws(const std::string& s)
{
    const auto u = uni::from_utf8(s);
    return !u.empty() && is_ws(u.front());
}

bool ends_ws(const std::string& s)
{
    const auto u = uni::from_utf8(s);
    return !u.empty() && is_ws(u.back());
}

// Turns each stretch of white space into one space and drops it at both ends. The space is written
// only when another character follows, so " a  b " becomes "a b".
std::string collapse(const std::string& s)
{
    std::u32string out;
    bool space = false;
    for (char32_t c : uni::from_utf8(s)) {
        if (is_ws(c)) {
            space = true;
            continue;
        }
        if (space && !out.empty())
            out.push_back(U' ');
        space = false;
        out.push_back(c);
    }
    return uni::to_utf8(out);
}

// Joins glyphs that are already in x order into one run, or gives none when only white space is
// left. Position and size are averages weighted by the number of visible characters.
std::optional<TextRun> make_run(const std::vector<const GlyphRecord*>& seg)
{
    std::string text;
    double sum_w = 0, sum_wy = 0, sum_ws = 0;
    double x0 = INFINITY, x1 = -INFINITY;
    size_t artifacts = 0;
    for (size_t i = 0; i < seg.size(); ++i) {
        const GlyphRecord& r = *seg[i];
        if (i > 0) {
            const GlyphRecord& p = *seg[i - 1];
            // A gap wider than 0.22 of the larger size counts as a word break. At size 10, a glyph
            // ending at 105 and the next starting at 108 leave 3, more than 2.2, so a space is
            // added.
            if (r.x - (p.x + p.width) > 0.22 * std::max(p.size, r.size) && !ends_ws(text) && !starts_ws(r.text))
                text.push_back(' ');
        }
        text += r.text;
        // A glyph standing for three letters weighs 3. White space weighs 0.25, so it hardly moves
        // the baseline.
        const double w = std::max(static_cast<double>(non_ws_count(r.text)), 0.25);
        sum_w += w;
        sum_wy += w * r.y;
        sum_ws += w * r.size;
        x0 = std::min(x0, r.x);
        x1 = std::max(x1, r.x + r.width);
        artifacts += r.artifact;
    }
    text = collapse(text);
    if (text.empty())
        return std::nullopt;
    TextRun run;
    const double baseline = sum_wy / std::max(sum_w, 1.0);
    run.size = std::max(sum_ws / std::max(sum_w, 1.0), 1.0);
    run.text = std::move(text);
    run.x0 = x0;
    run.x1 = std::max(x1, x0 + 1);
    // y grows downwards. A baseline of 100 at size 10 gives top 91.5 and bottom 102; the outer
    // bounds keep top from going negative and the height at 1 or more.
    run.top = std::max(baseline - 0.85 * run.size, 0.0);
    run.bottom = std::max(baseline + 0.2 * run.size, run.top + 1);
    // Half the glyphs are enough: two of four mark the run, one of three does not.
    run.artifact = 2 * artifacts >= seg.size();
    return run;
}

// Orders doubles totally (as the IEEE total order does for the values met here).
bool total_less(double a, double b)
{
    // NaN sorts last and equals itself. A plain comparison would break the strict ordering that
    // the sort requires.
    return std::isnan(a) ? false : std::isnan(b) ? true : a < b;
}

} // namespace

// Sorts glyphs by height, groups them into lines, orders each line from left to right and cuts it
// at wide gaps. Lines hold pointers into glyphs, so the vector must not change after the sort.
std::vector<TextRun> build_runs(std::vector<GlyphRecord> glyphs)
{
    std::stable_sort(glyphs.begin(), glyphs.end(), [](const GlyphRecord& a, const GlyphRecord& b) {
        if (a.y != b.y)
            return total_less(a.y, b.y);
        return total_less(a.x, b.x);
    });
    std::vector<std::vector<const GlyphRecord*>> lines;
    for (const GlyphRecord& g : glyphs) {
        if (!lines.empty()) {
            // Compared with the line's first glyph, not the latest, so small steps cannot add up
            // and pull a line downwards. Because of the sort only the last line can match.
            const GlyphRecord& first = *lines.back().front();
            const double m = std::min(g.size, first.size);
            // Two glyphs of size 10 may differ by 4.5 in height. With sizes 20 and 10, 20 exceeds
            // 18 and only 1.5 is allowed, which keeps large and small text apart.
            const double f = std::max(g.size, first.size) > 1.8 * m ? 0.15 : 0.45;
            if (std::fabs(g.y - first.y) <= m * f) {
                lines.back().push_back(&g);
                continue;
            }
        }
        lines.push_back({ &g });
    }
    std::vector<TextRun> runs;
    for (auto& line : lines) {
        // Needed again, because the first sort put slightly higher glyphs ahead of those further
        // left.
        std::stable_sort(line.begin(), line.end(), [](const GlyphRecord* a, const GlyphRecord* b) { return total_less(a->x, b->x); });
        std::vector<const GlyphRecord*> seg;
        for (const GlyphRecord* g : line) {
            if (!seg.empty()) {
                const GlyphRecord& p = *seg.back();
                // Text at one height but far apart, as in two columns, gives separate runs. The
                // gap must exceed 22 at size 10, and 18 at size 6, where 2.2 times the size is
                // only 13.2.
                if (g->x - (p.x + p.width) > std::max(2.2 * std::max(g->size, p.size), 18.0)) {
                    if (auto run = make_run(seg))
                        runs.push_back(std::move(*run));
                    seg.clear();
                }
            }
            seg.push_back(g);
        }
        if (!seg.empty())
            if (auto run = make_run(seg))
                runs.push_back(std::move(*run));
    }
    return runs;
}

platform::Result<TextExtraction, PdfError> pdf_extract_text(const PdfDocument& document, const PdfLimits& limits,
    const CancelCheck& cancel)
{
    PdfDocument::Impl& d = document.impl();
    if (d.pages.size() > limits.max_pages)
        return platform::err(PdfError::of(PdfErrorKind::TooLarge));
    TextExtraction out;
    ImageStore store;
    uint64_t glyphs = 0, text_bytes = 0;
    for (uint64_t i = 0; i < d.pages.size(); ++i) {
        // Tested between pages only, so a page under way is finished first.
        if (cancel.is_cancelled())
            return platform::err(PdfError::of(PdfErrorKind::Cancelled));
        pdf_obj* page = d.pages[i];
        const content::PageSize size = content::page_size(content::page_geometry(d.ctx, page));
        const double w = size.width, h = size.height;
        // Such a page is skipped, but index keeps its place in the document: with the second of
        // three left out, the pages carry 0 and 2.
        if (!std::isfinite(w) || !std::isfinite(h) || w <= 0 || h <= 0 || w > kMaxCoord || h > kMaxCoord)
            continue;
        ExtractionSink sink(d.ctx, d.doc, limits, store, glyphs, text_bytes, w * h);
        content::run_page(d, page, content::page_transform(d.ctx, page), sink);
        // Budgets span all pages, so what earlier pages gave is discarded too.
        if (sink.aborted())
            return platform::err(PdfError::of(PdfErrorKind::TooLarge));
        ExtractedPage p;
        p.runs = build_runs(std::move(sink.records));
        p.figures = std::move(sink.figures);
        p.index = i;
        p.width = w;
        p.height = h;
        out.pages.push_back(std::move(p));
        out.kept_chars += sink.kept;
        out.dropped_chars += sink.dropped;
    }
    // Moved only after the last page, since the sinks add to the store. The order is unchanged, so
    // the image indexes in the figures still fit.
    out.images = std::move(store.images);
    return out;
}

} // namespace pdf
