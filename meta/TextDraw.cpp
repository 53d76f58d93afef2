/*
 * Measures, wraps and paints lines of text on a canvas. Text is decoded to code points, each
 * mapped to one glyph, and widths come from advances, pair kerning and tracking. To draw, each
 * glyph outline is sent through a GlyphOutlineBuilder, which scales it, flattens its curves and
 * collects line segments; rasterize_segments turns these into a coverage value per pixel and
 * blends the colour. Wrapping and centring use the same measure function, and the pen in
 * draw_text_line moves by the same terms, so the three agree on a line's width.
 */
#include "meta/TextDraw.h"

#include "meta/Unicode.h"

#include <algorithm>
#include <cmath>

namespace meta {

namespace {

// Edges with less height than this, in pixels, are left out, which also keeps the division by an
// edge's height in rasterize_segments finite.
constexpr float kFlatY = 1e-5f;
constexpr std::string_view kEllipsis = "\u2026";

std::u32string chars_of(std::string_view s)
{
    std::u32string out;
    for (std::size_t i = 0; i < s.size();)
        out.push_back(next_char(s, i));
    return out;
}

std::string utf8_of(const std::u32string& s)
{
    std::string out;
    for (char32_t c : s)
        append_char(out, c);
    return out;
}

// Returns early on empty text because text[0] and size() - 1 need at least one character. Tracking
// goes between characters only: three characters with tracking 2 gain 4.
float measure(const FontFace& face, const std::u32string& text, float size, float tracking)
{
    if (text.empty())
        return 0;
    const float scale = size / face.units_per_em();
    std::uint32_t prev = face.glyph_for(text[0]);
    float width = face.advance(prev) * scale;
    for (std::size_t i = 1; i < text.size(); ++i) {
        std::uint32_t g = face.glyph_for(text[i]);
        width = width + (face.kern(prev, g) * scale + face.advance(g) * scale);
        prev = g;
    }
    return width + tracking * float(text.size() - 1);
}

// Characters removed from the end of a shortened line so that the ellipsis does not follow
// punctuation.
bool is_trailing_punct(char32_t c, bool with_low_line)
{
    return c == ',' || c == '.' || c == '-' || c == ':' || c == ';' || c == 0x2014 || (with_low_line && c == '_');
}

} // namespace

GlyphOutlineBuilder::GlyphOutlineBuilder(float scale, float origin_x, float baseline_y)
    : m_scale(scale)
    , m_origin_x(origin_x)
    , m_baseline_y(baseline_y)
{
    m_segments.reserve(64);
}

// Font y grows upwards and canvas y downwards, so y is subtracted from the baseline.
GlyphOutlineBuilder::P GlyphOutlineBuilder::map(float x, float y) const
{
    return { m_origin_x + m_scale * x, m_baseline_y - m_scale * y };
}

// A level edge adds no height to the signed sums of the rasteriser, so dropping it changes nothing
// there.
void GlyphOutlineBuilder::add(P a, P b)
{
    if (std::fabs(a.y - b.y) > kFlatY)
        m_segments.push_back({ a.x, a.y, b.x, b.y });
}

// Does not close the contour before it. Each contour has to end with close(), since an open one
// leaves its winding unbalanced and would fill pixels to its right.
void GlyphOutlineBuilder::move_to(float x, float y)
{
    m_current = m_start = map(x, y);
}

void GlyphOutlineBuilder::line_to(float x, float y)
{
    P q = map(x, y);
    add(m_current, q);
    m_current = q;
}

void GlyphOutlineBuilder::quad_to(float cx, float cy, float x, float y)
{
    P end = map(x, y);
    flatten_quad(m_current, map(cx, cy), end, 0);
    m_current = end;
}

void GlyphOutlineBuilder::cubic_to(float c1x, float c1y, float c2x, float c2y, float x, float y)
{
    P end = map(x, y);
    flatten_cubic(m_current, map(c1x, c1y), map(c2x, c2y), end, 0);
    m_current = end;
}

void GlyphOutlineBuilder::close()
{
    add(m_current, m_start);
    m_current = m_start;
}

// Splits the curve until its control point lies within 0.2 pixels (0.04 squared) of the middle of
// the chord. The first half recurses and the second continues in the loop, so segments come out in
// order along the curve. From (0,0) over (10,10) to (20,0) the distance falls 10, 2.5, 0.625,
// 0.156, which makes 8 segments. The depth limit caps a curve at 256.
void GlyphOutlineBuilder::flatten_quad(P p0, P p1, P p2, int depth)
{
    while (depth < 8) {
        float dx = (p0.x + p2.x) / 2 - p1.x;
        float dy = (p0.y + p2.y) / 2 - p1.y;
        if (dx * dx + dy * dy <= 0.04f)
            break;
        P q0 { (p0.x + p1.x) / 2, (p0.y + p1.y) / 2 };
        P q1 { (p1.x + p2.x) / 2, (p1.y + p2.y) / 2 };
        P m { (q0.x + q1.x) / 2, (q0.y + q1.y) / 2 };
        ++depth;
        flatten_quad(p0, q0, m, depth);
        p0 = m;
        p1 = q1;
    }
    add(p0, p2);
}

void GlyphOutlineBuilder::flatten_cubic(P p0, P p1, P p2, P p3, int depth)
{
    while (depth < 8) {
        // u and v are three times the distances of the control points from the points one and two
        // thirds along the chord. The limit 0.36 is 0.6 squared, so both distances are at most 0.2
        // pixels when the splitting stops.
        float ux = 3 * p1.x - 2 * p0.x - p3.x;
        float uy = 3 * p1.y - 2 * p0.y - p3.y;
        float vx = 3 * p2.x - p0.x - 2 * p3.x;
        float vy = 3 * p2.y - p0.y - 2 * p3.y;
        ux *= ux, uy *= uy, vx *= vx, vy *= vy;
        if (std::max(ux, vx) + std::max(uy, vy) <= 0.36f)
            break;
        P a { (p0.x + p1.x) / 2, (p0.y + p1.y) / 2 };
        P b { (p1.x + p2.x) / 2, (p1.y + p2.y) / 2 };
        P c { (p2.x + p3.x) / 2, (p2.y + p3.y) / 2 };
        P ab { (a.x + b.x) / 2, (a.y + b.y) / 2 };
        P bc { (b.x + c.x) / 2, (b.y + c.y) / 2 };
        P m { (ab.x + bc.x) / 2, (ab.y + bc.y) / 2 };
        ++depth;
        flatten_cubic(p0, a, ab, m, depth);
        p0 = m;
        p1 = bc;
        p2 = c;
    }
    add(p0, p3);
}

// Each segment leaves its signed height in two grids: area holds its effect on the pixel it
// crosses, cover its effect on the pixels further right. A running sum over cover plus the pixel's
// own area then gives the coverage. A full-height edge at x 2.25 adds 0.75 to the area of pixel 2
// and 1 to the cover of pixel 3.
void rasterize_segments(CoverCanvas& canvas, const std::vector<LineSegment>& segments, Rgb colour, float opacity)
{
    if (segments.empty())
        return;
    float minx = segments[0].x0, maxx = minx, miny = segments[0].y0, maxy = miny;
    for (const auto& s : segments) {
        minx = std::min({ minx, s.x0, s.x1 });
        maxx = std::max({ maxx, s.x0, s.x1 });
        miny = std::min({ miny, s.y0, s.y1 });
        maxy = std::max({ maxy, s.y0, s.y1 });
    }
    // Converting NaN or an out-of-range float to an integer is undefined in C++, so both are dealt
    // with before the cast.
    auto to_int = [](float v) -> std::int64_t {
        if (std::isnan(v))
            return 0;
        return std::int64_t(std::clamp(v, -1e15f, 1e15f));
    };
    // The box is clipped to the canvas, so the grids cover only pixels that can be painted.
    const std::int64_t bx0 = std::max<std::int64_t>(to_int(std::floor(minx)), 0);
    const std::int64_t by0 = std::max<std::int64_t>(to_int(std::floor(miny)), 0);
    const std::int64_t bx1 = std::min<std::int64_t>(to_int(std::ceil(maxx)), canvas.width);
    const std::int64_t by1 = std::min<std::int64_t>(to_int(std::ceil(maxy)), canvas.height);
    const std::int64_t w = bx1 - bx0, h = by1 - by0;
    if (w <= 0 || h <= 0)
        return;
    std::vector<float> area(std::size_t(w * h), 0.0f);
    // One column more than area, because a segment in the last pixel still writes its cover one
    // place to the right.
    std::vector<float> cover(std::size_t((w + 1) * h), 0.0f);
    auto A = [&](std::int64_t r, std::int64_t i) -> float& { return area[std::size_t(r * w + i)]; };
    auto C = [&](std::int64_t r, std::int64_t i) -> float& { return cover[std::size_t(r * (w + 1) + i)]; };

    for (const auto& s : segments) {
        float xa = s.x0, ya = s.y0, xb = s.x1, yb = s.y1;
        float dir = 1.0f;
        // Edges are walked downwards and dir remembers the original direction. The two sides of a
        // shape get opposite signs, so the sum returns to zero behind it.
        if (ya > yb) {
            std::swap(xa, xb);
            std::swap(ya, yb);
            dir = -1.0f;
        }
        const float inv = 1.0f / (yb - ya);
        const std::int64_t row_begin = std::max<std::int64_t>(to_int(std::floor(ya)), by0);
        const std::int64_t row_end = std::min<std::int64_t>(to_int(std::ceil(yb)), by1);
        for (std::int64_t y = row_begin; y < row_end; ++y) {
            float t0 = std::max(ya, float(y));
            float t1 = std::min(yb, float(y + 1));
            if (t0 >= t1)
                continue;
            float xs = (t0 - ya) * (xb - xa) * inv + xa;
            float xe = (t1 - ya) * (xb - xa) * inv + xa;
            float dy = t1 - t0;
            float left = std::min(xs, xe), right = std::max(xs, xe);
            std::int64_t r = y - by0;
            std::int64_t fl = to_int(std::floor(left)), fr = to_int(std::floor(right));
            if (fl == fr) {
                std::int64_t X = fl;
                if (X < bx0) {
                    // An edge left of the box still counts for the whole row, so its full height
                    // goes into the first column. One right of the box affects no pixel and is
                    // skipped.
                    C(r, 0) += dy * dir;
                } else if (X < bx1) {
                    A(r, X - bx0) += (float(X + 1) - (xs + xe) / 2) * dy * dir;
                    C(r, X - bx0 + 1) += dy * dir;
                }
                continue;
            }
            const float inv_dx = 1.0f / std::fabs(xe - xs);
            // A slanted edge shares its height in this row among the pixels it crosses, by the
            // width it spans in each. From x 0.5 to 2.5 over a full row, the shares are 0.25, 0.5
            // and 0.25.
            for (std::int64_t X = fl; X <= fr; ++X) {
                if (X >= bx1)
                    break;
                float c0 = std::max(left, float(X));
                float c1 = std::min(right, float(X + 1));
                if (c0 >= c1)
                    continue;
                float part = (c1 - c0) * dy * inv_dx;
                if (X < bx0) {
                    C(r, 0) += part * dir;
                } else {
                    A(r, X - bx0) += (float(X + 1) - (c0 + c1) / 2) * part * dir;
                    C(r, X - bx0 + 1) += part * dir;
                }
            }
        }
    }
    for (std::int64_t r = 0; r < h; ++r) {
        float acc = 0;
        for (std::int64_t i = 0; i < w; ++i) {
            acc = acc + C(r, i);
            // The sign depends on the contour's direction, hence fabs. The limit of 1 stops
            // overlapping contours from counting twice.
            float coverage = std::min(std::fabs(A(r, i) + acc), 1.0f);
            // Float sums that ought to cancel can leave a tiny remainder; the threshold keeps such
            // pixels untouched.
            if (coverage > 0.004f)
                blend_pixel(canvas, std::uint32_t(bx0 + i), std::uint32_t(by0 + r), colour,
                    std::clamp(coverage * opacity, 0.0f, 1.0f));
        }
    }
}

float measure_text(const FontFace& face, std::string_view text, float size, float tracking)
{
    return measure(face, chars_of(text), size, tracking);
}

// Fills lines greedily, word by word. When only one line is left, all remaining words are joined
// on it and cut from the end. max_lines must be at least 2: lines already holds one entry at the
// test against max_lines - 1, so a limit of 1 would not be met.
std::vector<std::string> wrap_text_lines(const FontFace& face, std::string_view text, float size, float tracking,
    float max_width, std::size_t max_lines)
{
    std::vector<std::u32string> words;
    {
        std::u32string cur;
        for (char32_t c : chars_of(text)) {
            if (is_white_space(c)) {
                // The clear() is needed because a moved-from string has no specified content.
                if (!cur.empty())
                    words.push_back(std::move(cur)), cur.clear();
            } else {
                cur.push_back(c);
            }
        }
        if (!cur.empty())
            words.push_back(std::move(cur));
    }
    std::vector<std::string> out;
    if (words.empty())
        return out;
    auto width = [&](const std::u32string& s) { return measure(face, s, size, tracking); };
    const std::u32string ellipsis = U"\u2026";

    std::vector<std::u32string> lines;
    std::u32string current = words[0];
    for (std::size_t i = 1; i < words.size(); ++i) {
        std::u32string candidate = current + U" " + words[i];
        if (width(candidate) <= max_width) {
            current = std::move(candidate);
            continue;
        }
        lines.push_back(current);
        if (lines.size() == max_lines - 1) {
            std::u32string rest = words[i];
            for (std::size_t k = i + 1; k < words.size(); ++k)
                rest += U" " + words[k];
            const std::u32string copy = rest;
            while (width(rest) > max_width) {
                // Stops shortening below four characters, so a very narrow max_width cannot empty
                // the line or keep the loop going.
                if (rest.size() < 4)
                    break;
                rest.pop_back();
                while (!rest.empty() && is_white_space(rest.back()))
                    rest.pop_back();
            }
            // Only text that was really shortened gets the ellipsis; a rest that fitted stays as
            // it is.
            if (rest != copy) {
                while (!rest.empty() && is_trailing_punct(rest.back(), false))
                    rest.pop_back();
                rest += ellipsis;
            }
            lines.push_back(rest);
            for (const auto& l : lines)
                out.push_back(utf8_of(l));
            return out;
        }
        current = words[i];
    }
    lines.push_back(current);
    for (auto& line : lines) {
        // Words were joined only while they fitted, so a line that is too wide here is a single
        // long word. It is cut until it fits together with the ellipsis or has fewer than four
        // characters.
        if (width(line) <= max_width)
            continue;
        while (true) {
            if (width(line + ellipsis) <= max_width)
                break;
            if (line.size() < 4)
                break;
            line.pop_back();
        }
        while (!line.empty() && is_trailing_punct(line.back(), true))
            line.pop_back();
        line += ellipsis;
    }
    for (const auto& l : lines)
        out.push_back(utf8_of(l));
    return out;
}

// centre_x is the middle of the measured line, so the pen starts half its width to the left.
// Kerning moves the pen before a glyph, advance and tracking after it.
void draw_text_line(CoverCanvas& canvas, const FontFace& face, std::string_view text, float size, float tracking,
    float centre_x, float baseline_y, Rgb colour, float opacity)
{
    const std::u32string chars = chars_of(text);
    const float scale = size / face.units_per_em();
    float pen = centre_x - measure(face, chars, size, tracking) / 2;
    std::uint32_t prev = 0;
    for (std::size_t i = 0; i < chars.size(); ++i) {
        std::uint32_t g = face.glyph_for(chars[i]);
        if (i > 0)
            pen = pen + face.kern(prev, g) * scale;
        // A fresh builder for each glyph, since the pen position is fixed at construction and the
        // segments must not mix with the previous glyph's.
        GlyphOutlineBuilder builder(scale, pen, baseline_y);
        OutlineSink sink {
            [&](float x, float y) { builder.move_to(x, y); },
            [&](float x, float y) { builder.line_to(x, y); },
            [&](float cx, float cy, float x, float y) { builder.quad_to(cx, cy, x, y); },
            [&](float a, float b, float c, float d, float x, float y) { builder.cubic_to(a, b, c, d, x, y); },
            [&] { builder.close(); },
        };
        // A glyph without an outline paints nothing, but the pen still moves on by its advance.
        if (face.outline(g, sink))
            rasterize_segments(canvas, builder.segments(), colour, opacity);
        pen = pen + (face.advance(g) * scale + tracking);
        prev = g;
    }
}

} // namespace meta
