#pragma once
// Lines of text in a variable font: measured, wrapped with an ellipsis where
// they must be cut, and drawn centred with our own anti-aliased scanline
// rasteriser. One glyph per character, left to right, no shaping.

#include "meta/Canvas.h"
#include "meta/FontFace.h"

#include <string>
#include <string_view>
#include <vector>

namespace meta {

struct LineSegment {
    float x0, y0, x1, y1;
};

// Collects the flattened outline of one glyph in canvas pixels.
class GlyphOutlineBuilder {
public:
    GlyphOutlineBuilder(float scale, float origin_x, float baseline_y);

    void move_to(float x, float y);
    void line_to(float x, float y);
    void quad_to(float cx, float cy, float x, float y);
    void cubic_to(float c1x, float c1y, float c2x, float c2y, float x, float y);
    void close();

    const std::vector<LineSegment>& segments() const { return m_segments; }

private:
    struct P {
        float x, y;
    };
    P map(float x, float y) const;
    void add(P a, P b);
    void flatten_quad(P p0, P p1, P p2, int depth);
    void flatten_cubic(P p0, P p1, P p2, P p3, int depth);

    std::vector<LineSegment> m_segments;
    P m_current { 0, 0 };
    P m_start { 0, 0 };
    float m_scale, m_origin_x, m_baseline_y;
};

// Blends the area the segments enclose (non-zero, saturating).
void rasterize_segments(CoverCanvas& canvas, const std::vector<LineSegment>& segments, Rgb colour, float opacity);

[[nodiscard]] float measure_text(const FontFace& face, std::string_view text, float size, float tracking);

// At most max_lines lines (max_lines >= 2).
[[nodiscard]] std::vector<std::string> wrap_text_lines(const FontFace& face, std::string_view text, float size,
    float tracking, float max_width, std::size_t max_lines);

void draw_text_line(CoverCanvas& canvas, const FontFace& face, std::string_view text, float size, float tracking,
    float centre_x, float baseline_y, Rgb colour, float opacity);

} // namespace meta
