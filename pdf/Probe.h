#pragma once
// Decides from a sample of pages whether a PDF carries a usable text layer.

#include <cstdint>
#include <vector>

#include "pdf/Document.h"

namespace pdf {

enum class PdfProbeClass : uint8_t {
    Text = 0,       // a visible text layer
    HiddenText = 1, // text lies in an invisible layer over pictures, or is mostly invisible
    NoText = 2,     // too little text, or pictures without a text layer
    Garbled = 3,    // too much of the text has no usable Unicode
};

// Never fails. Callers pass max_pages and max_glyphs of PdfLimits.
PdfProbeClass pdf_probe_pages(const PdfDocument& doc, uint64_t page_limit, uint64_t glyph_limit);

// Zero-based positions of the pages probed among the first n.
std::vector<uint64_t> probe_sample(uint64_t n);

} // namespace pdf
