#pragma once
// The cover picture of a PDF: its first page rendered to fit box × 2·box
// pixels and encoded as JPEG.

#include <cstdint>
#include <optional>
#include <vector>

#include "pdf/Document.h"

namespace pdf {

inline constexpr int kCoverJpegQuality = 85;

// Callers pass max_pixels and cover_width of PdfLimits. Every problem gives none.
std::optional<std::vector<uint8_t>> pdf_render_page(const PdfDocument& doc, uint64_t pixel_budget, uint32_t box_width);

struct CoverSize {
    uint32_t width = 0, height = 0;
    float scale = 0;
};
// The picture size for a page of the given geometry, or none when it must not be drawn.
std::optional<CoverSize> cover_size(double media_x0, double media_y0, double media_x1, double media_y1, double crop_x0,
    double crop_y0, double crop_x1, double crop_y1, int rotate, uint64_t pixel_budget, uint32_t box_width);

} // namespace pdf
