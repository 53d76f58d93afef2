#pragma once
// A variable TrueType/OpenType font held in memory, read with FreeType as a
// parser only: character map, advances, outlines and legacy kern pairs in
// font units. Hinting and FreeType's own rasteriser are not used.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>

namespace meta {

// The steps of one glyph outline, in font units with y upwards.
struct OutlineSink {
    std::function<void(float, float)> move_to;
    std::function<void(float, float)> line_to;
    std::function<void(float, float, float, float)> quad_to;
    std::function<void(float, float, float, float, float, float)> cubic_to;
    std::function<void()> close;
};

class FontFace {
public:
    // Nothing when the bytes are not a font. The bytes must outlive the face.
    static std::unique_ptr<FontFace> open(std::span<const std::uint8_t> bytes);
    ~FontFace();

    // Sets one axis ("wght", "opsz"); unknown axes are ignored.
    void set_variation(std::string_view tag, float value);

    std::uint32_t glyph_for(char32_t c) const; // 0 when missing
    float units_per_em() const;
    float advance(std::uint32_t glyph) const;
    float kern(std::uint32_t left, std::uint32_t right) const;
    // False when the outline cannot be had.
    bool outline(std::uint32_t glyph, const OutlineSink& sink) const;

private:
    struct Impl;
    explicit FontFace(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

} // namespace meta
