#pragma once
// The element name lists of book documents. Names are compared
// ASCII-case-insensitively.

#include <string_view>

namespace reader {

bool is_html_element(std::string_view name);   // the 90 HTML elements kept
bool is_html_refused(std::string_view name);   // the 30 HTML elements refused
bool is_svg_element(std::string_view name);    // the 55 SVG elements kept
bool is_svg_refused(std::string_view name);    // the 22 SVG elements refused
bool is_mathml_element(std::string_view name); // the 41 MathML elements

// In any of the five lists, or item, itemref, rootfile, navpoint, content, basefont.
bool is_markup_name(std::string_view name);

} // namespace reader
