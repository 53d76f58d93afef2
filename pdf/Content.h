#pragma once
// Runs page and form content through MuPDF's interpreter with our own
// drawing callbacks. MuPDF 1.21's device has no marked-content callbacks, so a
// small processor of ours sits in front of MuPDF's run processor: it follows
// BMC/BDC/EMC (also inside forms, which it runs itself) and hands every other
// operator on unchanged.

#include <cstdint>

#include "pdf/Mu.h"

namespace pdf::content {

struct Glyph {
    double x = 0, y = 0;       // origin in page space (baseline)
    double hscale = 0, vscale = 0; // page length of one em across and up
    double advance = 0;        // in ems; NaN when the font gives none
    char32_t chars[16] {};     // its Unicode text; count 0 when it has none
    int count = 0;
    bool invisible = false;    // rendering mode 3
    bool artifact = false;     // inside marked content tagged Artifact
};

struct Image {
    fz_image* image = nullptr;
    pdf_obj* object = nullptr; // the XObject (indirect), null for inline images
    bool is_inline = false;
    bool stencil = false;
    fz_matrix ctm {};
};

// Receives what the content draws. Called from inside the interpreter: must not
// throw and must not call MuPDF except through the guarded helpers.
class Sink {
public:
    virtual ~Sink() = default;
    virtual void glyph(const Glyph& g) noexcept = 0;
    virtual void image(const Image& img) noexcept = 0;
    // True stops the interpretation of the page.
    virtual bool aborted() const noexcept = 0;
    virtual void warning() noexcept { }
};

struct PageGeometry {
    mu::Rect media, crop;
    bool has_crop = false;
    int rotate = 0; // 0, 90, 180 or 270
};
PageGeometry page_geometry(fz_context* ctx, pdf_obj* page);

// Page size after rotation as the text rules define it; A4 for degenerate boxes.
struct PageSize {
    float width = 0, height = 0;
};
PageSize page_size(const PageGeometry& g);

// The interpreter's map from the page's user space to page space.
fz_matrix page_transform(fz_context* ctx, pdf_obj* page);

// Runs the page content and then its annotation appearances (hidden and
// no-view ones skipped) through `sink`, starting from `ctm`.
void run_page(PdfDocument::Impl& d, pdf_obj* page, fz_matrix ctm, Sink& sink);

// Draws the page and its annotation appearances on `dev` (for rendering).
void draw_page(PdfDocument::Impl& d, pdf_obj* page, fz_matrix ctm, fz_device* dev);

// Guarded helpers a sink may call.
double glyph_advance(fz_context* ctx, fz_font* font, int gid, int wmode); // NaN on failure

} // namespace pdf::content
