#pragma once
// Positioned text runs and figures of every page, with the figure images of
// the whole document stored once each.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Result.h"
#include "pdf/Document.h"

namespace pdf {

struct TextRun {
    std::string text;
    double x0 = 0, x1 = 0, top = 0, bottom = 0;
    double size = 0;
    bool artifact = false;
};

struct FigurePlacement {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    uint64_t image = 0;
};

struct ExtractedPage {
    std::vector<TextRun> runs;
    std::vector<FigurePlacement> figures;
    uint64_t index = 0;
    double width = 0, height = 0;
};

struct ExtractedImage {
    std::vector<uint8_t> data;
    std::string media_type; // "image/jpeg" or "image/png"
    std::string extension;  // "jpg" or "png"
    uint64_t index = 0;
};

struct TextExtraction {
    std::vector<ExtractedPage> pages;
    std::vector<ExtractedImage> images;
    uint64_t kept_chars = 0;
    uint64_t dropped_chars = 0;
};

// Errors: TooLarge (a budget ran out) and Cancelled.
platform::Result<TextExtraction, PdfError> pdf_extract_text(const PdfDocument& doc, const PdfLimits& limits,
    const CancelCheck& cancel);

// A glyph as the extraction keeps it; runs are built from these.
struct GlyphRecord {
    std::string text;
    double x = 0, y = 0, width = 0, size = 0;
    bool artifact = false;
};
std::vector<TextRun> build_runs(std::vector<GlyphRecord> glyphs);

} // namespace pdf
