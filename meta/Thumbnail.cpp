#include "meta/Thumbnail.h"

#include "meta/JpegEncode.h"

#include <algorithm>
#include <cmath>

namespace meta {

namespace {

// Source ranges [begin, end) of each output column or row.
std::vector<std::uint32_t> block_edges(std::uint32_t from, std::uint32_t to)
{
    std::vector<std::uint32_t> edges(std::size_t(to) + 1);
    float r = float(from) / float(to);
    for (std::uint32_t i = 0; i <= to; ++i) {
        float e = std::ceil(float(i) * r);
        edges[i] = std::min<std::uint32_t>(from, std::uint32_t(e));
    }
    return edges;
}

// Adds one source row into the sums of the output columns.
template <std::uint32_t CH>
void sum_row(const std::uint8_t* row, std::uint32_t width, const std::uint32_t* column_of, std::uint32_t out_width,
    std::uint64_t* sums)
{
    for (std::uint32_t x = 0; x < width; ++x) {
        std::uint32_t ox = column_of[x];
        if (ox >= out_width)
            continue;
        std::uint64_t* s = sums + std::size_t(ox) * 4;
        const std::uint8_t* px = row + std::size_t(x) * CH;
        for (std::uint32_t c = 0; c < CH; ++c)
            s[c] += px[c];
    }
}

} // namespace

Size thumbnail_size(std::uint32_t width, std::uint32_t height)
{
    if (width <= kThumbWidth && height <= kThumbHeight)
        return { width, height };
    double ratio = std::min(double(kThumbWidth) / double(width), double(kThumbHeight) / double(height));
    auto scale = [&](std::uint32_t v) {
        return std::max<std::uint32_t>(1, std::uint32_t(std::round(double(v) * ratio)));
    };
    return { scale(width), scale(height) };
}

std::vector<std::uint8_t> thumbnail_rgb(const DecodedPicture& p, Size to)
{
    const std::uint32_t ch = p.channels;
    std::vector<std::uint8_t> out(std::size_t(to.width) * to.height * 3);
    const bool same = to.width == p.width && to.height == p.height;
    std::vector<std::uint32_t> xs, ys;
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
    // The source column of each pixel's block, so a row is summed in one pass.
    std::vector<std::uint32_t> column_of(p.width, to.width);
    for (std::uint32_t ox = 0; ox < to.width; ++ox)
        for (std::uint32_t x = xs[ox]; x < std::max(xs[ox + 1], xs[ox] + 1) && x < p.width; ++x)
            column_of[x] = ox;
    std::vector<std::uint64_t> sums(std::size_t(to.width) * 4);
    for (std::uint32_t oy = 0; oy < to.height; ++oy) {
        std::fill(sums.begin(), sums.end(), 0);
        const std::uint32_t y0 = ys[oy];
        const std::uint32_t y1 = std::min(std::max(ys[oy + 1], ys[oy] + 1), p.height);
        for (std::uint32_t y = y0; y < y1; ++y) {
            const std::uint8_t* row = p.pixels.data() + std::size_t(y) * p.width * ch;
            switch (ch) {
            case 1:
                sum_row<1>(row, p.width, column_of.data(), to.width, sums.data());
                break;
            case 2:
                sum_row<2>(row, p.width, column_of.data(), to.width, sums.data());
                break;
            case 3:
                sum_row<3>(row, p.width, column_of.data(), to.width, sums.data());
                break;
            default:
                sum_row<4>(row, p.width, column_of.data(), to.width, sums.data());
                break;
            }
        }
        for (std::uint32_t ox = 0; ox < to.width; ++ox) {
            const std::uint32_t x0 = xs[ox];
            const std::uint32_t x1 = std::min(std::max(xs[ox + 1], xs[ox] + 1), p.width);
            const std::uint64_t n = std::uint64_t(x1 - x0) * (y1 - y0);
            const std::uint64_t* s = sums.data() + std::size_t(ox) * 4;
            std::uint32_t v[4];
            for (std::uint32_t c = 0; c < ch; ++c)
                v[c] = std::uint32_t((s[c] + n / 2) / n);
            std::uint32_t r, g, b, a;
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
            o[0] = std::uint8_t((r * a + 255 * (255 - a)) / 255);
            o[1] = std::uint8_t((g * a + 255 * (255 - a)) / 255);
            o[2] = std::uint8_t((b * a + 255 * (255 - a)) / 255);
        }
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> make_thumbnail(const DecodedPicture& picture)
{
    if (picture.width == 0 || picture.height == 0 || picture.channels < 1 || picture.channels > 4)
        return std::nullopt;
    Size to = thumbnail_size(picture.width, picture.height);
    auto rgb = thumbnail_rgb(picture, to);
    return encode_jpeg_rgb(to.width, to.height, rgb, kThumbQuality);
}

} // namespace meta
