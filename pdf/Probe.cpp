/*
 * Runs a sample of pages through a sink that counts characters as visible, hidden or unusable and
 * notes the largest picture, then adds the counts up over the pages and turns them into one class.
 * The tests at the end depend on their order, as each assumes that the earlier ones did not match.
 */
#include "pdf/Probe.h"

#include <cmath>

#include "pdf/Content.h"
#include "pdf/Unicode.h"

namespace pdf {

namespace {

class ProbeSink final : public content::Sink {
public:
    ProbeSink(double area, uint64_t glyph_limit)
        : m_area(area)
        , m_glyph_limit(glyph_limit)
    {
    }

    void glyph(const content::Glyph& g) noexcept override
    {
        // The limit is per page and counts glyphs, not characters; a glyph may carry several
        // characters.
        if (m_glyphs >= m_glyph_limit)
            return;
        ++m_glyphs;
        // A glyph without any character counts as one unusable character.
        if (g.count == 0) {
            ++bad;
            return;
        }
        for (int i = 0; i < g.count; ++i) {
            const char32_t c = g.chars[i];
            if (uni::is_white_space(c))
                continue;
            // Tested before invisibility, so an unusable character is bad even in a hidden layer.
            if (uni::is_unusable_glyph_char(c))
                ++bad;
            else if (g.invisible)
                ++hidden;
            else
                ++visible;
        }
    }

    void image(const content::Image& img) noexcept override
    {
        const fz_rect box = fz_transform_rect(fz_unit_rect, img.ctm);
        // The box is measured against the page area, so a 600 by 700 picture on a 600 by 800 page
        // gives 0.875. Pictures are not added together; the largest one counts.
        const double coverage = std::fabs((double(box.x1) - box.x0) * (double(box.y1) - box.y0)) / std::fmax(m_area, 1.0);
        if (std::isfinite(coverage) && coverage > max_coverage)
            max_coverage = coverage;
    }

    // Does not ask for a stop at the glyph limit, so pictures drawn after it can still count.
    bool aborted() const noexcept override { return false; }

    uint64_t visible = 0, hidden = 0, bad = 0;
    double max_coverage = 0;

private:
    double m_area;
    uint64_t m_glyph_limit;
    uint64_t m_glyphs = 0;
};

} // namespace

std::vector<uint64_t> probe_sample(uint64_t n)
{
    // First, quarter, middle, three quarters and last: 101 pages give 0, 25, 50, 75 and 100. From
    // six pages on these five are distinct.
    if (n >= 6)
        return { 0, (n - 1) / 4, (n - 1) / 2, 3 * (n - 1) / 4, n - 1 };
    std::vector<uint64_t> all;
    for (uint64_t i = 0; i < n; ++i)
        all.push_back(i);
    return all;
}

PdfProbeClass pdf_probe_pages(const PdfDocument& document, uint64_t page_limit, uint64_t glyph_limit)
{
    PdfDocument::Impl& d = document.impl();
    const uint64_t n = std::min<uint64_t>(d.pages.size(), page_limit);
    if (n == 0)
        return PdfProbeClass::NoText;
    uint64_t visible = 0, hidden = 0, bad = 0, probed = 0, picture_pages = 0;
    for (uint64_t i : probe_sample(n)) {
        pdf_obj* page = d.pages[i];
        const content::PageSize size = content::page_size(content::page_geometry(d.ctx, page));
        // A page without a usable size is left out of the averages too.
        if (!std::isfinite(size.width) || !std::isfinite(size.height) || size.width <= 0 || size.height <= 0)
            continue;
        ProbeSink sink(double(size.width) * size.height, glyph_limit);
        content::run_page(d, page, content::page_transform(d.ctx, page), sink);
        visible += sink.visible;
        hidden += sink.hidden;
        bad += sink.bad;
        ++probed;
        if (sink.max_coverage >= 0.7)
            ++picture_pages;
    }
    const uint64_t total = visible + hidden + bad;
    const double p = static_cast<double>(std::max<uint64_t>(probed, 1));
    // Also covers the case that no page could be probed, and keeps the division below from having
    // a zero total.
    if (total < 10)
        return PdfProbeClass::NoText;
    if (static_cast<double>(bad) / static_cast<double>(total) > 0.25)
        return PdfProbeClass::Garbled;
    if (visible < 10 && hidden >= 10)
        return PdfProbeClass::HiddenText;
    // With 5 pages probed, 4 picture pages give 0.8 and 150 visible characters give 30 per page,
    // so the text is too thin to count as a text layer.
    if (picture_pages / p >= 0.7 && visible / p < 40)
        return hidden < 10 ? PdfProbeClass::NoText : PdfProbeClass::HiddenText;
    return PdfProbeClass::Text;
}

} // namespace pdf
