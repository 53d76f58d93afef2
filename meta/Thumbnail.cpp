/*
 * Shrinks a decoded picture to thumbnail size and encodes it as JPEG. make_thumbnail checks the
 * picture, thumbnail_size picks the target size, and thumbnail_rgb divides the source into one
 * block of pixels per output pixel. reduce averages each block, lays the result over white and
 * writes three bytes per pixel for the encoder. Edge lists with one entry more than the output
 * size tie these steps together: entry i begins block i and ends block i - 1.
 */
#include "meta/Thumbnail.h"

#include "meta/JpegEncode.h"

#include <algorithm>
#include <cmath>

namespace meta {

namespace {

// Source ranges [begin, end) of each output column or row.
std::vector<std::uint32_t> block_edges(std::uint32_t from, std::uint32_t to)
{
    // Neighbouring blocks share an edge, so no source pixel falls between them. From 10 to 4 the
    // step is 2.5 and the edges are 0, 3, 5, 8, 10.
    std::vector<std::uint32_t> edges(std::size_t(to) + 1);
    float r = float(from) / float(to);
    for (std::uint32_t i = 0; i <= to; ++i) {
        float e = std::ceil(float(i) * r);
        // Float rounding could lift the last edge above the source size; the minimum keeps it
        // inside.
        edges[i] = std::min<std::uint32_t>(from, std::uint32_t(e));
    }
    return edges;
}

// The sums of the output columns of one block row, from the column sums of
// its source rows: column ox covers source columns [x0[ox], x1[ox]).
template <std::uint32_t CH, class Sum>
void sum_blocks(const Sum* columns, const std::uint32_t* x0, const std::uint32_t* x1, std::uint32_t out_width,
    Sum* sums)
{
    // Writes four sums per output column whatever CH is, with zeros for the channels that do not
    // exist, because reduce steps through sums in fours.
    for (std::uint32_t ox = 0; ox < out_width; ++ox) {
        Sum a0 = 0, a1 = 0, a2 = 0, a3 = 0;
        const Sum* px = columns + std::size_t(x0[ox]) * CH;
        const Sum* end = columns + std::size_t(x1[ox]) * CH;
        for (; px < end; px += CH) {
            a0 += px[0];
            if constexpr (CH > 1)
                a1 += px[1];
            if constexpr (CH > 2)
                a2 += px[2];
            if constexpr (CH > 3)
                a3 += px[3];
        }
        Sum* s = sums + std::size_t(ox) * 4;
        s[0] = a0;
        s[1] = a1;
        s[2] = a2;
        s[3] = a3;
    }
}

// Turns the run-time channel count into a template argument, so the inner loop has no channel
// tests. Any count other than 1 to 3 is read as 4, so it must be checked beforehand.
template <class Sum>
void sum_blocks_any(std::uint32_t ch, const Sum* columns, const std::uint32_t* x0, const std::uint32_t* x1,
    std::uint32_t out_width, Sum* sums)
{
    switch (ch) {
    case 1:
        return sum_blocks<1>(columns, x0, x1, out_width, sums);
    case 2:
        return sum_blocks<2>(columns, x0, x1, out_width, sums);
    case 3:
        return sum_blocks<3>(columns, x0, x1, out_width, sums);
    default:
        return sum_blocks<4>(columns, x0, x1, out_width, sums);
    }
}

// Sixteen at a time, so that the compiler turns the inner loop into vector code.
template <class Sum>
void add_row(Sum* __restrict columns, const std::uint8_t* __restrict row, std::size_t n)
{
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16)
        for (std::size_t k = 0; k < 16; ++k)
            columns[i + k] += row[i + k];
    // The values left over when n is not a multiple of 16.
    for (; i < n; ++i)
        columns[i] += row[i];
}

// Expects the pixels row after row without padding, ch bytes each. Sum must be wide enough for the
// largest block, which thumbnail_rgb works out before choosing the type.
template <class Sum>
void reduce(const DecodedPicture& p, Size to, const std::vector<std::uint32_t>& xs, const std::vector<std::uint32_t>& ys,
    std::vector<std::uint8_t>& out)
{
    const std::uint32_t ch = p.channels;
    std::vector<std::uint32_t> x0(to.width), x1(to.width);
    for (std::uint32_t ox = 0; ox < to.width; ++ox) {
        x0[ox] = std::min(xs[ox], p.width);
        // Where two edges coincide, the block takes one source column instead of none, which would
        // make the divisor n zero. Rows get the same treatment below.
        x1[ox] = std::min(std::max(xs[ox + 1], xs[ox] + 1), p.width);
    }
    std::vector<Sum> sums(std::size_t(to.width) * 4);
    // Rows are added up column by column first (one pass the compiler
    // vectorises), then each block row's columns are added up once.
    const std::size_t row_values = std::size_t(p.width) * ch;
    std::vector<Sum> columns(row_values);
    for (std::uint32_t oy = 0; oy < to.height; ++oy) {
        // The column sums belong to one block row and must start from zero for the next.
        std::fill(columns.begin(), columns.end(), Sum(0));
        const std::uint32_t y0 = ys[oy];
        const std::uint32_t y1 = std::min(std::max(ys[oy + 1], ys[oy] + 1), p.height);
        for (std::uint32_t y = y0; y < y1; ++y)
            add_row(columns.data(), p.pixels.data() + std::size_t(y) * row_values, row_values);
        sum_blocks_any(ch, columns.data(), x0.data(), x1.data(), to.width, sums.data());
        for (std::uint32_t ox = 0; ox < to.width; ++ox) {
            const Sum n = Sum(x1[ox] - x0[ox]) * Sum(y1 - y0);
            const Sum* s = sums.data() + std::size_t(ox) * 4;
            std::uint32_t v[4];
            // Adding half the divisor rounds to nearest: a sum of 5 over 2 pixels gives (5 + 1) /
            // 2 = 3.
            for (std::uint32_t c = 0; c < ch; ++c)
                v[c] = std::uint32_t((s[c] + n / 2) / n);
            std::uint32_t r, g, b, a;
            // One or two channels are grey, and the second and fourth are alpha. Pictures without
            // alpha count as opaque.
            switch (ch) {
            case 1:
                r = g = b = v[0], a = 255;
                break;
            case 2:
                r = g = b = v[0], a = v[1];
                break;
            case 3:
                r = v[0], g = v[1], b = v[2], a = 255;
                break;
            default:
                r = v[0], g = v[1], b = v[2], a = v[3];
                break;
            }
            std::uint8_t* o = out.data() + (std::size_t(oy) * to.width + ox) * 3;
            // Blends over white, as the output has no alpha: 255 keeps the colour, 0 gives white,
            // and black at alpha 128 gives 127.
            o[0] = std::uint8_t((r * a + 255 * (255 - a)) / 255);
            o[1] = std::uint8_t((g * a + 255 * (255 - a)) / 255);
            o[2] = std::uint8_t((b * a + 255 * (255 - a)) / 255);
        }
    }
}

} // namespace

// A picture within both bounds keeps its size and is not enlarged. Otherwise the smaller ratio
// applies to both sides, which keeps the proportions; with bounds of 100 by 100, 400 by 200 would
// become 100 by 50.
Size thumbnail_size(std::uint32_t width, std::uint32_t height)
{
    if (width <= kThumbWidth && height <= kThumbHeight)
        return { width, height };
    double ratio = std::min(double(kThumbWidth) / double(width), double(kThumbHeight) / double(height));
    auto scale = [&](std::uint32_t v) {
        // A very long, thin picture could round to zero on its short side, hence the minimum of 1.
        return std::max<std::uint32_t>(1, std::uint32_t(std::round(double(v) * ratio)));
    };
    return { scale(width), scale(height) };
}

std::vector<std::uint8_t> thumbnail_rgb(const DecodedPicture& p, Size to)
{
    std::vector<std::uint8_t> out(std::size_t(to.width) * to.height * 3);
    const bool same = to.width == p.width && to.height == p.height;
    std::vector<std::uint32_t> xs, ys;
    // At equal size each block is a single pixel, so reduce only converts the channels and blends
    // over white.
    if (same) {
        xs.resize(std::size_t(to.width) + 1);
        ys.resize(std::size_t(to.height) + 1);
        for (std::uint32_t i = 0; i <= to.width; ++i)
            xs[i] = i;
        for (std::uint32_t i = 0; i <= to.height; ++i)
            ys[i] = i;
    } else {
        xs = block_edges(p.width, to.width);
        ys = block_edges(p.height, to.height);
    }
    // 32-bit sums are faster and hold every block of the pictures the limits let through.
    std::uint64_t widest = 1, tallest = 1;
    // Counts an empty block as 1, matching the widening in reduce.
    for (std::uint32_t i = 0; i < to.width; ++i)
        widest = std::max<std::uint64_t>(widest, xs[i + 1] > xs[i] ? xs[i + 1] - xs[i] : 1);
    for (std::uint32_t i = 0; i < to.height; ++i)
        tallest = std::max<std::uint64_t>(tallest, ys[i + 1] > ys[i] ? ys[i + 1] - ys[i] : 1);
    // A factor of 256 instead of 255 leaves room for the n / 2 that reduce adds when rounding.
    // Blocks of up to 16777215 pixels fit 32 bits.
    if (widest * tallest * 256 <= 0xFFFFFFFFu)
        reduce<std::uint32_t>(p, to, xs, ys, out);
    else
        reduce<std::uint64_t>(p, to, xs, ys, out);
    return out;
}

// Refusing empty pictures here keeps zero out of the divisions further down, and the channel check
// covers the default branches that assume four.
std::optional<std::vector<std::uint8_t>> make_thumbnail(const DecodedPicture& picture)
{
    if (picture.width == 0 || picture.height == 0 || picture.channels < 1 || picture.channels > 4)
        return std::nullopt;
    Size to = thumbnail_size(picture.width, picture.height);
    auto rgb = thumbnail_rgb(picture, to);
    return encode_jpeg_rgb(to.width, to.height, rgb, kThumbQuality);
}

} // namespace meta
