#pragma once
// Literata Regular and Italic 3.103 (variable TrueType, SIL Open Font
// License 1.1), embedded in the program for the generated covers.

#include <cstdint>
#include <span>

namespace meta {

std::span<const std::uint8_t> literata_regular();
std::span<const std::uint8_t> literata_italic();

} // namespace meta
