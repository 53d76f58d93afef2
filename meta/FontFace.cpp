/*
 * Reads one font from memory through FreeType and reports glyph numbers, spacing and outlines in
 * the font's own design units. open sets up the library, the face and the list of variation axes,
 * and every later call works on that face. Loading a glyph replaces the one in the face's shared
 * slot, so advance and outline load before they read, and one object must not be used by several
 * threads at once.
 */
#include "meta/FontFace.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_MULTIPLE_MASTERS_H
#include FT_OUTLINE_H

#include <vector>

namespace meta {

struct FontFace::Impl {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    std::vector<FT_ULong> axis_tags;
    // Runs parallel to axis_tags, in 16.16 fixed point.
    std::vector<FT_Fixed> coords;
    ~Impl()
    {
        // The face goes first, because FT_Done_FreeType also frees the faces the library still
        // owns.
        if (face)
            FT_Done_Face(face);
        if (library)
            FT_Done_FreeType(library);
    }
};

FontFace::FontFace(std::unique_ptr<Impl> impl)
    : m_impl(std::move(impl))
{
}

FontFace::~FontFace() = default;

std::unique_ptr<FontFace> FontFace::open(std::span<const std::uint8_t> bytes)
{
    auto impl = std::make_unique<Impl>();
    if (FT_Init_FreeType(&impl->library) != 0)
        return nullptr;
    // FreeType does not copy the bytes, so the caller must keep them alive as long as the
    // FontFace.
    if (FT_New_Memory_Face(impl->library, bytes.data(), FT_Long(bytes.size()), 0, &impl->face) != 0) {
        impl->face = nullptr;
        return nullptr;
    }
    // Refusing zero lets callers divide by units_per_em().
    if (impl->face->units_per_EM == 0)
        return nullptr;
    FT_MM_Var* mm = nullptr;
    if (FT_HAS_MULTIPLE_MASTERS(impl->face) && FT_Get_MM_Var(impl->face, &mm) == 0) {
        for (FT_UInt i = 0; i < mm->num_axis; ++i) {
            impl->axis_tags.push_back(mm->axis[i].tag);
            impl->coords.push_back(mm->axis[i].def);
        }
        FT_Done_MM_Var(impl->library, mm);
    }
    return std::unique_ptr<FontFace>(new FontFace(std::move(impl)));
}

// Unknown tags are ignored. The full coordinate list is sent each time, so axes set earlier keep
// their values.
void FontFace::set_variation(std::string_view tag, float value)
{
    if (tag.size() != 4)
        return;
    FT_ULong t = FT_MAKE_TAG(tag[0], tag[1], tag[2], tag[3]);
    for (std::size_t i = 0; i < m_impl->axis_tags.size(); ++i) {
        if (m_impl->axis_tags[i] == t) {
            // For example, 700 becomes 45875200.
            m_impl->coords[i] = FT_Fixed(value * 65536.0f);
            FT_Set_Var_Design_Coordinates(m_impl->face, FT_UInt(m_impl->coords.size()), m_impl->coords.data());
        }
    }
}

// Gives 0 when the font has no glyph for the character.
std::uint32_t FontFace::glyph_for(char32_t c) const { return FT_Get_Char_Index(m_impl->face, FT_ULong(c)); }

float FontFace::units_per_em() const { return float(m_impl->face->units_per_EM); }

float FontFace::advance(std::uint32_t glyph) const
{
    if (FT_Load_Glyph(m_impl->face, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0)
        return 0;
    return float(m_impl->face->glyph->metrics.horiAdvance);
}

float FontFace::kern(std::uint32_t left, std::uint32_t right) const
{
    if (!FT_HAS_KERNING(m_impl->face))
        return 0;
    FT_Vector v;
    if (FT_Get_Kerning(m_impl->face, left, right, FT_KERNING_UNSCALED, &v) != 0)
        return 0;
    return float(v.x);
}

namespace {

// FreeType reports no end of contour, so open records whether a close is still owed.
struct Walk {
    const OutlineSink* sink;
    bool open = false;
};

int on_move(const FT_Vector* to, void* user)
{
    auto* w = static_cast<Walk*>(user);
    if (w->open)
        w->sink->close();
    w->sink->move_to(float(to->x), float(to->y));
    w->open = true;
    return 0;
}

int on_line(const FT_Vector* to, void* user)
{
    static_cast<Walk*>(user)->sink->line_to(float(to->x), float(to->y));
    return 0;
}

int on_conic(const FT_Vector* c, const FT_Vector* to, void* user)
{
    static_cast<Walk*>(user)->sink->quad_to(float(c->x), float(c->y), float(to->x), float(to->y));
    return 0;
}

int on_cubic(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user)
{
    static_cast<Walk*>(user)->sink->cubic_to(float(c1->x), float(c1->y), float(c2->x), float(c2->y), float(to->x),
        float(to->y));
    return 0;
}

} // namespace

// False can come after part of the shape has reached the sink. A glyph without contours, such as a
// space, succeeds with no sink calls.
bool FontFace::outline(std::uint32_t glyph, const OutlineSink& sink) const
{
    if (FT_Load_Glyph(m_impl->face, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0)
        return false;
    FT_GlyphSlot slot = m_impl->face->glyph;
    if (slot->format != FT_GLYPH_FORMAT_OUTLINE)
        return false;
    FT_Outline_Funcs funcs {};
    funcs.move_to = on_move;
    funcs.line_to = on_line;
    funcs.conic_to = on_conic;
    funcs.cubic_to = on_cubic;
    Walk w { &sink };
    if (FT_Outline_Decompose(&slot->outline, &funcs, &w) != 0)
        return false;
    // The last contour has no following move to close it.
    if (w.open)
        sink.close();
    return true;
}

} // namespace meta
