/*
 * Hands out the two embedded Literata fonts as views over bytes linked into the program, each
 * length being the distance from its start symbol to its end symbol.
 */
#include "meta/Fonts.h"

extern "C" {
extern const std::uint8_t zb_literata_regular[];
extern const std::uint8_t zb_literata_regular_end[];
extern const std::uint8_t zb_literata_italic[];
extern const std::uint8_t zb_literata_italic_end[];
}

namespace meta {

std::span<const std::uint8_t> literata_regular()
{
    return { zb_literata_regular, std::size_t(zb_literata_regular_end - zb_literata_regular) };
}

std::span<const std::uint8_t> literata_italic()
{
    return { zb_literata_italic, std::size_t(zb_literata_italic_end - zb_literata_italic) };
}

} // namespace meta
