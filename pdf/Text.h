#pragma once
// Text strings of PDF objects: decoding by their byte-order mark or
// PDFDocEncoding, and the cleaning every shown text goes through.

#include <cstddef>
#include <string>
#include <string_view>

namespace pdf {

// UTF-16 (either order, by its mark), UTF-8 (with a mark, or when valid and
// not plain ASCII), else PDFDocEncoding. Result is UTF-8.
std::string decode_pdf_text_string(std::string_view bytes);

// Drops control and invisible format characters, collapses white space to
// single spaces, trims, and keeps at most `cap` characters.
std::string clean_pdf_text(std::string_view utf8, size_t cap);

} // namespace pdf
