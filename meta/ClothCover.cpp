/*
 * Draws a cover that looks like a cloth binding and returns it as JPEG bytes. The title's hash
 * picks one of eight palettes, and from there background, fibres, frames, initial, title, series
 * and author are painted in turn on one canvas. Every layer blends over what is already there, so
 * the order of the steps shows in the picture. Nothing is random: the fibres are seeded from the
 * palette number, so a title keeps its cloth. cover_font_fits_text is a separate question for
 * callers; the drawing does not ask it.
 */
#include "meta/ClothCover.h"

#include "meta/Canvas.h"
#include "meta/FontFace.h"
#include "meta/Fonts.h"
#include "meta/JpegEncode.h"
#include "meta/TextDraw.h"
#include "meta/Unicode.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

namespace meta {

namespace {

// The light flag does more than describe the cloth: it also switches the weave, the opacities and
// the direction of the stamped shadow.
struct ClothPaletteEntry {
    bool light;
    Rgb cloth;
    Rgb ink;
};

constexpr Rgb kPaleInk { 233, 220, 184 };
constexpr std::array<ClothPaletteEntry, 8> kPalette = { {
    { false, { 52, 73, 92 }, kPaleInk },
    { false, { 110, 44, 39 }, kPaleInk },
    { false, { 75, 90, 58 }, kPaleInk },
    { true, { 185, 168, 136 }, { 42, 36, 27 } },
    { false, { 122, 90, 42 }, kPaleInk },
    { false, { 58, 55, 51 }, kPaleInk },
    { false, { 90, 58, 82 }, kPaleInk },
    { false, { 47, 85, 82 }, kPaleInk },
} };

// The middle of both frames, not of the canvas: 136 + 982 / 2 and 153 + 948 / 2 are both 627.
// Moving a frame means changing this too.
constexpr float kCentreX = 627.0f;
constexpr float kTextWidth = 765.96f;

bool is_letter_or_digit(char32_t c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    if (u_hasBinaryProperty(UChar32(c), UCHAR_ALPHABETIC))
        return true;
    // Takes in digits of other scripts and signs such as a superscript two, which are not
    // alphabetic.
    int8_t t = u_charType(UChar32(c));
    return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

std::u32string chars_of(std::string_view s)
{
    std::u32string out;
    // next_char moves i forward itself, which is why the loop has no step.
    for (std::size_t i = 0; i < s.size();)
        out.push_back(next_char(s, i));
    return out;
}

// Returns a string because upper case can be longer: a sharp s becomes "SS". The root locale keeps
// the result the same on systems with, say, Turkish settings.
std::string upper_of_char(char32_t c)
{
    icu::UnicodeString u { static_cast<UChar32>(c) };
    u.toUpper(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

std::string upper_full(std::string_view s)
{
    std::string out;
    for (char32_t c : chars_of(s))
        out += upper_of_char(c);
    return out;
}

// Gives null when the font can't be opened, so callers test the result and leave out that text.
std::unique_ptr<FontFace> face_of(std::span<const std::uint8_t> bytes, float wght, float opsz)
{
    auto face = FontFace::open(bytes);
    if (face) {
        face->set_variation("wght", wght);
        face->set_variation("opsz", opsz);
    }
    return face;
}

// Computes each pixel in floats through light, weave and spine, and converts to bytes once at the
// end, so small changes of 2 or 3 percent are not lost between steps. It overwrites the canvas, so
// it has to run first, and the canvas must have the cloth width and height.
void background(CoverCanvas& canvas, const ClothPaletteEntry& e, float highlight)
{
    for (std::uint32_t y = 0; y < kClothHeight; ++y) {
        for (std::uint32_t x = 0; x < kClothWidth; ++x) {
            float c[3] = { float(e.cloth.r), float(e.cloth.g), float(e.cloth.b) };
            // Runs from 0 at the top left towards 1 at the bottom right. Below 0.48 the cloth is
            // lightened by up to 8.5 percent, above it darkened to as little as 0.86. Both
            // formulas change nothing at 0.48, so no edge shows.
            float t = (float(x) / 1200.0f + float(y) / 1800.0f) * 0.5f;
            if (t < 0.48f) {
                float f = (0.48f - t) / 0.48f * 0.085f;
                const float target[3] = { 255.0f, 255.0f, 250.0f };
                for (int k = 0; k < 3; ++k)
                    c[k] = c[k] + (target[k] - c[k]) * f;
            } else {
                float m = (t - 0.48f) / -0.52f * 0.14f + 1.0f;
                for (float& v : c)
                    v = v * m;
            }
            // Two of every six rows form a thread: lighter on dark cloth, darker on light cloth.
            // The columns below are darkened on both.
            if (y % 6 == 0 || y % 6 == 1) {
                if (!e.light) {
                    const float w[3] = { 255.0f, 250.0f, 235.0f };
                    for (int k = 0; k < 3; ++k)
                        c[k] = c[k] + (w[k] - c[k]) * 0.028f;
                } else {
                    for (float& v : c)
                        v = v * 0.972f;
                }
            }
            if (x % 6 == 0 || x % 6 == 1)
                for (float& v : c)
                    v = v * 0.968f;
            // The spine, in bands: columns 0 to 53 fade from 26 to 6 percent darker, 54 to 70 go
            // from 6 towards 34 percent as the groove, 71 to 77 are the highlight, and 78 to 97
            // stay as they are.
            if (x < 98) {
                float u = float(x) / 98.0f;
                if (u < 0.55f) {
                    float s = (u / 0.55f) * 0.06f + (1.0f - u / 0.55f) * 0.26f;
                    for (float& v : c)
                        v = v * (1.0f - s);
                } else if (u < 0.72f) {
                    float s = (u - 0.55f) / 0.17f * 0.28f + 0.06f;
                    for (float& v : c)
                        v = v * (1.0f - s);
                } else if (u < 0.79f) {
                    for (float& v : c)
                        v = v + (255.0f - v) * highlight;
                }
            }
            std::uint8_t* p = canvas.pixels.data() + (std::size_t(y) * kClothWidth + x) * 3;
            for (int k = 0; k < 3; ++k)
                p[k] = std::uint8_t(std::clamp(c[k], 0.0f, 255.0f));
        }
    }
}

// Scatters 420 faint strokes, 3 pixels thick and 36 to 144 long. The order of the draw calls is
// part of the look: adding, removing or swapping one changes every fibre after it.
void fibres(CoverCanvas& canvas, std::uint32_t palette_number)
{
    std::uint32_t s = (palette_number * 7919u) ^ 0x9E3779B9u;
    auto draw = [&] {
        // Relies on unsigned arithmetic wrapping at 32 bits. Converting to float can round the
        // largest values up, so the result may be exactly 1; a stroke starting past the edge is
        // then clipped by fill_rect_blend.
        s = s * 1664525u + 1013904223u;
        return float(s) * (1.0f / 4294967296.0f);
    };
    for (int i = 0; i < 420; ++i) {
        auto x = std::int32_t(draw() * 1200.0f);
        auto y = std::int32_t(draw() * 1800.0f);
        auto length = std::int32_t((draw() * 54.0f + 18.0f) * 2.0f);
        bool light = draw() > 0.5f;
        bool horizontal = draw() > 0.5f;
        Rgb colour = light ? Rgb { 255, 255, 245 } : Rgb { 0, 0, 0 };
        float opacity = light ? 0.024f : 0.028f;
        if (horizontal)
            fill_rect_blend(canvas, x, y, length, 3, colour, opacity);
        else
            fill_rect_blend(canvas, x, y, 3, length, colour, opacity);
    }
}

} // namespace

// Gives "Name · 3" for index 3.0 and "Name · 2.5" for 2.5. Without a name, or with an index that
// is missing or not finite, the trimmed name alone comes back.
std::string cloth_series_text(std::string_view name, std::optional<double> index)
{
    std::string out(trim(name));
    if (out.empty() || !index || !std::isfinite(*index))
        return out;
    char buf[64];
    double whole = std::round(*index);
    std::to_chars_result r;
    // Values within a millionth of a whole number are written without decimals, so 2.9999999 reads
    // "3".
    if (std::fabs(*index - whole) <= 1e-6)
        r = std::to_chars(buf, buf + sizeof buf, static_cast<long long>(whole));
    else
        r = std::to_chars(buf, buf + sizeof buf, *index);
    return out + " \u00B7 " + std::string(buf, r.ptr);
}

// Passes when at least half of the letters and digits have a glyph: 3 of 5 is enough, 2 of 5 is
// not. Text without any passes, and a font that won't open fails. Composing first lets an accented
// letter be looked up as one character.
bool cover_font_fits_text(std::string_view text)
{
    auto face = FontFace::open(literata_regular());
    if (!face)
        return false;
    std::size_t total = 0, covered = 0;
    for (char32_t c : chars_of(nfc(text))) {
        if (!is_letter_or_digit(c))
            continue;
        ++total;
        if (face->glyph_for(c) != 0)
            ++covered;
    }
    return total == 0 || 2 * covered >= total;
}

// Hashes code points after composing, so both spellings of an accented letter give the same cloth.
// The title is not trimmed, so outer spaces count. An empty title leaves the start value, which
// gives 2166136261 % 8 = 5. The 8 must match the size of kPalette.
std::uint32_t cloth_palette_index(std::string_view title)
{
    std::uint32_t h = 2166136261u;
    for (char32_t c : chars_of(nfc(title)))
        h = (h ^ std::uint32_t(c)) * 16777619u;
    return h % 8;
}

// A font that can't be opened costs just its own text, the rest is still drawn. An empty result
// means the JPEG encoder failed.
std::vector<std::uint8_t> draw_cloth_cover(const ClothCoverText& text)
{
    const std::uint32_t index = cloth_palette_index(text.title);
    const ClothPaletteEntry& e = kPalette[index];
    const float highlight = e.light ? 0.3f : 0.13f;
    const float outer_opacity = e.light ? 0.34f : 0.28f;
    const float inner_opacity = e.light ? 0.16f : 0.12f;
    // Shadow offset in pixels: a white stamp to the lower right on light cloth, a black one to the
    // upper left on dark cloth. It must be drawn before the ink, which covers most of it.
    const float d = e.light ? 3.0f : -3.0f;
    const Rgb stamp = e.light ? Rgb { 255, 255, 255 } : Rgb { 0, 0, 0 };
    const float stamp_opacity = e.light ? 0.32f : 0.36f;

    CoverCanvas canvas(kClothWidth, kClothHeight);
    background(canvas, e, highlight);
    fibres(canvas, index + 1);

    // The side bars start at 103, just below the top bar's rows 99 to 102, and end where the
    // bottom bar begins. Overlapping corners would be blended twice and stand out.
    fill_rect_blend(canvas, 136, 99, 982, 4, e.ink, outer_opacity);
    fill_rect_blend(canvas, 136, 1697, 982, 4, e.ink, outer_opacity);
    fill_rect_blend(canvas, 136, 103, 4, 1594, e.ink, outer_opacity);
    fill_rect_blend(canvas, 1114, 103, 4, 1594, e.ink, outer_opacity);
    fill_rect_blend(canvas, 153, 116, 948, 2, e.ink, inner_opacity);
    fill_rect_blend(canvas, 153, 1682, 948, 2, e.ink, inner_opacity);
    fill_rect_blend(canvas, 153, 118, 2, 1564, e.ink, inner_opacity);
    fill_rect_blend(canvas, 1099, 118, 2, 1564, e.ink, inner_opacity);

    // Stays "Z" when the title has no letter or digit. Leading punctuation is skipped, so a title
    // in quotes gets its first real letter.
    std::string initial = "Z";
    for (char32_t c : chars_of(nfc(text.title)))
        if (is_letter_or_digit(c)) {
            initial = upper_of_char(c);
            break;
        }
    if (auto face = face_of(literata_regular(), 400, 36)) {
        draw_text_line(canvas, *face, initial, 288, 0, kCentreX + d, 531 + d, stamp, stamp_opacity);
        draw_text_line(canvas, *face, initial, 288, 0, kCentreX, 531, e.ink, 0.94f);
    }
    fill_rect_blend(canvas, 470, 662, 314, 4, e.ink, 0.58f);

    std::string title(trim(text.title));
    if (title.empty())
        title = "Untitled";
    const std::size_t title_chars = char_count(title);
    // Up to 14 characters get the largest size, 15 to 32 the middle one, longer titles the
    // smallest.
    const float title_size = title_chars < 15 ? 105.6f : (title_chars <= 32 ? 86.4f : 69.6f);
    const float pitch = 1.24f * title_size;
    std::size_t title_lines = 1;
    if (auto face = face_of(literata_regular(), 600, 24)) {
        auto lines = wrap_text_lines(*face, title, title_size, 0, kTextWidth, 5);
        for (std::size_t i = 0; i < lines.size(); ++i) {
            float y = (0.85f * title_size + 747.0f) + float(i) * pitch;
            draw_text_line(canvas, *face, lines[i], title_size, 0, kCentreX + 0.7f * d, y + 0.7f * d, stamp,
                stamp_opacity);
            draw_text_line(canvas, *face, lines[i], title_size, 0, kCentreX, y, e.ink, 0.96f);
        }
        // At least one line is counted, so the series keeps its distance even when no title line
        // was drawn.
        title_lines = std::max<std::size_t>(lines.size(), 1);
    }
    const float block = pitch * float(title_lines);

    std::string_view series = trim(text.series);
    if (!series.empty()) {
        if (auto face = face_of(literata_italic(), 400, 14)) {
            auto lines = wrap_text_lines(*face, series, 48, 0, kTextWidth, 2);
            for (std::size_t i = 0; i < lines.size(); ++i) {
                // Follows the height of the title: two lines at 86.4 make a block of 214.272,
                // which puts the first series line at 1059.672.
                float y = (((block + 747.0f) + 57.6f) + 40.8f) + float(i) * 63.36f;
                draw_text_line(canvas, *face, lines[i], 48, 0, kCentreX, y, e.ink, 0.78f);
            }
        }
    }

    std::string_view author_raw = trim(text.author);
    if (!author_raw.empty()) {
        std::string author = upper_full(author_raw);
        // Counted after upper-casing, since that can make the name longer.
        const float size = char_count(author) <= 26 ? 43.2f : 37.2f;
        if (auto face = face_of(literata_regular(), 500, 12)) {
            auto lines = wrap_text_lines(*face, author, size, 0.14f * size, 796.5984f, 2);
            const float author_pitch = 1.45f * size;
            const std::size_t n = lines.size();
            for (std::size_t i = 0; i < n; ++i) {
                // Builds upwards from a fixed last line at 1614.6. Two lines at size 43.2 are
                // 62.64 apart, so the first one sits at 1551.96.
                float y = 1614.6f - float(n - 1 - i) * author_pitch;
                draw_text_line(canvas, *face, lines[i], size, 0.14f * size, kCentreX, y, e.ink, 0.86f);
            }
        }
    }

    auto jpeg = encode_jpeg_rgb(kClothWidth, kClothHeight, canvas.pixels, kClothQuality);
    return jpeg ? std::move(*jpeg) : std::vector<std::uint8_t> {};
}

} // namespace meta
