/*
 * Runs a PDF page and its annotations through MuPDF, either into a Sink as glyph and image events
 * or onto a caller's device. Operators enter a Front processor, which notes marked content, image
 * objects and forms and forwards to MuPDF's run processor. That one draws on a device, and the
 * sink device turns its calls into events. Both ends share a Runner, so the front can record the
 * artifact depth or pending image just before the device reads it. The sink's aborted state ends
 * the event loops and is copied into the cookie given to MuPDF.
 */
#include "pdf/Content.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace pdf::content {

namespace {

// Sizes Front::forms as well as limiting the nesting, so run_form's depth check also keeps its
// writes inside that array.
constexpr int kMaxFormDepth = 32;

// Runs a call that may raise a MuPDF error and returns the fallback instead. MuPDF raises errors
// by longjmp, which skips destructors, so the callable should hold no objects that need cleanup.
// The result is volatile because it is written after the setjmp, and it is returned only after the
// try block, as leaving from inside would unbalance MuPDF's error stack.
template <class T, class F>
T guarded(fz_context* ctx, T fallback, F&& call)
{
    T volatile result = fallback;
    fz_try(ctx) result = call();
    fz_catch(ctx) return fallback;
    return result;
}

// State of one page run, shared by the device and the front processor.
struct Runner {
    // Null when draw_page runs, as drawing on a caller's device reports no events.
    Sink* sink = nullptr;
    std::vector<bool> marks; // open marked-content sections, true = Artifact
    // Number of true entries in marks. It is above zero while any enclosing section is an
    // Artifact, even if the innermost one is not.
    int artifact_depth = 0;
    // Above zero while the content of a mask is being drawn; text and images met then are not
    // reported.
    int mask_depth = 0;
    const fz_text* last_text = nullptr; // kept, so its address is not reused
    // The image of the operator being forwarded. on_image compares it with what the device
    // receives to tie a drawing call to its PDF object.
    fz_image* pending_image = nullptr;
    pdf_obj* pending_object = nullptr;
    bool pending_inline = false;
    // Handed to MuPDF with the content, so setting its abort field makes the interpreter stop
    // early.
    fz_cookie cookie {};

    // Called from C callbacks, which a C++ exception must not cross, so a failed allocation is
    // swallowed. The depth rises only after the push, which keeps it equal to the artifacts on the
    // stack.
    void mark_begin(bool artifact) noexcept
    {
        try {
            marks.push_back(artifact);
        } catch (...) {
            return;
        }
        if (artifact)
            ++artifact_depth;
    }
    void mark_end() noexcept
    {
        // A closing operator without an opening one is ignored, as page content may be unbalanced.
        if (marks.empty())
            return;
        const bool artifact = marks.back();
        marks.pop_back();
        if (artifact && artifact_depth > 0)
            --artifact_depth;
    }
    bool stopped() const noexcept { return !sink || sink->aborted(); }
    // Called after events have been delivered, so an abort requested in the sink's callback
    // reaches MuPDF before it reads further operators.
    void check_abort() noexcept
    {
        if (sink && sink->aborted())
            cookie.abort = 1;
    }
};

// MuPDF passes only a pointer to super. The struct must therefore begin with it, so that runner_of
// can cast back and reach the run.
struct Device {
    fz_device super;
    Runner* run;
};

// A processor placed before MuPDF's own. Here too super must come first, because the callbacks
// cast the processor pointer back to a Front.
struct Front {
    pdf_processor super;
    pdf_processor* chain;
    Runner* run;
    pdf_document* doc;
    // Resources of the content now running. front_Do_image looks names up here, so run_form swaps
    // it on entry and puts it back on leaving.
    pdf_obj* res;
    // When true, forms are run through this front by run_form; when false, they are left to the
    // run processor.
    bool own_forms;
    int form_depth;
    // The forms now open, outermost first and form_depth long, used to detect a form that draws
    // itself.
    pdf_obj* forms[kMaxFormDepth];
};

Runner* runner_of(fz_device* dev) { return reinterpret_cast<Device*>(dev)->run; }

// Sends one event per real glyph, with its position, scale, advance and characters. The abort
// state is tested after each glyph as well as per span, so a sink can stop in the middle of a long
// string.
void emit_text(fz_context* ctx, Runner* r, const fz_text* text, fz_matrix ctm, bool invisible)
{
    for (const fz_text_span* span = text->head; span && !r->sink->aborted(); span = span->next) {
        for (int i = 0; i < span->len; ++i) {
            const fz_text_item& it = span->items[i];
            if (it.gid < 0)
                continue; // filler of the glyph before
            Glyph g;
            // The span's matrix holds size and slant but not the place of each glyph, so the
            // item's own position is put in before the page matrix is applied.
            fz_matrix trm = span->trm;
            trm.e = it.x;
            trm.f = it.y;
            const fz_matrix t = fz_concat(trm, ctm);
            g.x = t.e;
            g.y = t.f;
            // The lengths of the transformed axes give the scale whatever the rotation. A 12-unit
            // font under a matrix that doubles gives 24 for both, and text turned by 90 degrees
            // gives the same.
            g.hscale = std::hypot(double(t.a), double(t.b));
            g.vscale = std::hypot(double(t.c), double(t.d));
            g.advance = glyph_advance(ctx, span->font, it.gid, span->wmode);
            g.invisible = invisible;
            g.artifact = r->artifact_depth > 0;
            if (it.ucs >= 0)
                g.chars[g.count++] = static_cast<char32_t>(it.ucs);
            // Items without a glyph carry further characters of the glyph before them. A ligature
            // for "fi" arrives as one glyph with f and a filler with i, and is reported once with
            // both. The limit of 16 bounds the writes into chars, and characters past it are
            // dropped.
            for (int k = i + 1; k < span->len && span->items[k].gid < 0; ++k)
                if (span->items[k].ucs >= 0 && g.count < 16)
                    g.chars[g.count++] = static_cast<char32_t>(span->items[k].ucs);
            r->sink->glyph(g);
            if (r->sink->aborted())
                break;
        }
    }
}

// Common path of the text callbacks. Text that is both filled and stroked, or also used for
// clipping, reaches the device several times as the same object, and comparing it with last_text
// reports it once.
void on_text(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm, bool invisible)
{
    Runner* r = runner_of(dev);
    if (r->stopped() || r->mask_depth > 0 || text == r->last_text)
        return;
    // The old text is released and the new one retained before any event is sent. While it is
    // held, its memory cannot be given to another text, so equal pointers really mean the same
    // object.
    fz_drop_text(ctx, r->last_text);
    r->last_text = fz_keep_text(ctx, text);
    emit_text(ctx, r, text, ctm, invisible);
    r->check_abort();
}

void dev_fill_text(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm, fz_colorspace*, const float*, float, fz_color_params)
{
    on_text(ctx, dev, text, ctm, false);
}
void dev_stroke_text(fz_context* ctx, fz_device* dev, const fz_text* text, const fz_stroke_state*, fz_matrix ctm, fz_colorspace*, const float*, float, fz_color_params)
{
    on_text(ctx, dev, text, ctm, false);
}
// Text used as a clipping path is reported like painted text.
void dev_clip_text(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm, fz_rect)
{
    on_text(ctx, dev, text, ctm, false);
}
void dev_clip_stroke_text(fz_context* ctx, fz_device* dev, const fz_text* text, const fz_stroke_state*, fz_matrix ctm, fz_rect)
{
    on_text(ctx, dev, text, ctm, false);
}
// MuPDF sends text that paints nothing here, such as a hidden text layer over a scan. It is
// reported too, but flagged as invisible.
void dev_ignore_text(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm)
{
    on_text(ctx, dev, text, ctm, true);
}

// Builds the image event. The PDF object and inline flag are filled in only if this is the image
// whose operator is being forwarded; an image that reaches the device some other way is reported
// without them.
void on_image(fz_device* dev, fz_image* img, fz_matrix ctm, bool stencil)
{
    Runner* r = runner_of(dev);
    const bool from_op = img == r->pending_image;
    Image ev;
    ev.image = img;
    ev.object = from_op ? r->pending_object : nullptr;
    ev.is_inline = from_op && r->pending_inline;
    ev.stencil = stencil;
    ev.ctm = ctm;
    // Cleared before the early return, so that even an unreported image uses up the match and a
    // second drawing cannot claim it.
    r->pending_image = nullptr;
    if (r->stopped() || r->mask_depth > 0)
        return;
    r->sink->image(ev);
    r->check_abort();
}

void dev_fill_image(fz_context*, fz_device* dev, fz_image* img, fz_matrix ctm, float, fz_color_params)
{
    on_image(dev, img, ctm, false);
}
// A stencil carries only a shape that is painted in the current colour, which the sink learns from
// the flag.
void dev_fill_image_mask(fz_context*, fz_device* dev, fz_image* img, fz_matrix ctm, fz_colorspace*, const float*, float, fz_color_params)
{
    on_image(dev, img, ctm, true);
}
void dev_begin_mask(fz_context*, fz_device* dev, fz_rect, int, fz_colorspace*, const float*, fz_color_params)
{
    ++runner_of(dev)->mask_depth;
}
void dev_end_mask(fz_context*, fz_device* dev)
{
    // The mask's content ends here; what follows is drawn under the mask.
    Runner* r = runner_of(dev);
    if (r->mask_depth > 0)
        --r->mask_depth;
}

// Gives the next processor, after copying the hidden state to it. MuPDF keeps that state on the
// processor that reads the content, which is the front, while the run processor consults its own
// copy, so it must be refreshed on every forwarded operator.
pdf_processor* chain_of(pdf_processor* proc)
{
    Front* f = reinterpret_cast<Front*>(proc);
    f->chain->hidden = proc->hidden;
    return f->chain;
}

// The pattern shared by all forwarders below: fetch the chain, test that it handles the operator,
// and pass the arguments on unchanged. The test is needed because a processor may leave an
// operator null, and MuPDF then skips it.
void fwd_op_w(fz_context* ctx, pdf_processor* proc, float linewidth)
{
    pdf_processor* nxt = chain_of(proc);
    if (nxt->op_w)
        nxt->op_w(ctx, nxt, linewidth);
}

void fwd_op_j(fz_context* ctx, pdf_processor* proc, int linejoin)
{
    pdf_processor* nxt = chain_of(proc);
    if (nxt->op_j)
        nxt->op_j(ctx, nxt, linejoin);
}

void fwd_op_J(fz_context* ctx, pdf_processor* proc, int linecap)
{
    pdf_processor* nxt = chain_of(proc);
    if (nxt->op_J)
        nxt->op_J(ctx, nxt, linecap);
}

void fwd_op_M(fz_context* ctx, pdf_processor* proc, float miterlimit)
{
    pdf_processor* nxt = chain_of(proc);
    if (nxt->op_M)
        nxt->op_M(ctx, nxt, miterlimit);
}

void fwd_op_d(fz_context* ctx, pdf_processor* proc, pdf_obj *array, float phase)
{
    pdf_processor* nxt = chain_of(proc);
    if (nxt->op_d)
        nxt->op_d(ctx, nxt, array, phase);
}

void fwd_op_ri(fz_context* ctx, pdf_processor* proc, const char *intent)
{
    pdf_processor* nxt = chain_of(proc);
    if (nxt->op_ri)
        nxt->op_ri(ctx, nxt, intent);
}

void fwd_op_i(fz_context* ctx, pdf_processor* proc, float flatness)
{
    pdf_processor* nxt = chain_of(proc);
    if (nxt->op_i)
        nxt->op_i(ctx, nxt, flatness);
}

// An extended graphics state arrives as a begin call, one call per entry and an end call, so the
// whole group is forwarded to keep that bracket complete for the run processor.
void fwd_op_gs_begin(fz_context* ctx, pdf_processor* proc, const char *name, pdf_obj *extgstate)
{
    pdf_processor* nxt = chain_of(proc);
    if (nxt->op_gs_begin)
        nxt->op_gs_begin(ctx, nxt, name, extgstate);
}

void fwd_op_gs_BM(fz_context* ctx, pdf_processor* proc, const char *blendmode)
{
    pdf_processor* nxt = chain_of(proc);
    if (nxt->op_gs_BM)
        nxt->op_gs_BM(ctx, nxt, blendmode);
}

void fwd_op_gs_ca(fz_context* ctx, pdf_processor* proc, float alpha)
{
    pdf_processor* nxt = chain_of(proc);
    if (nxt->op_gs_ca)
        nxt->op_gs_ca(ctx, nxt, alpha);
}

void fwd_op_gs_CA(fz_context* ctx, pdf_processor* proc, float alpha)
{
    pdf_processor* nxt = chain_of(proc);
    if (nxt->op_gs_CA)
        nxt->op_gs_CA(ctx, nxt, alpha);
}

// The soft mask's own content is run by the chain and not by this front, so marked content inside
// it is not tracked. Its drawing reaches the sink device between begin_mask and end_mask.
void fwd_op_gs_SMask(fz_context* ctx, pdf_processor* proc, pdf_obj *smask, pdf_obj *page_resources, float *bc, int luminosity)
{
    pdf_processor* nxt = chain_of(proc);
    if (nxt->op_gs_SMask)
        nxt->op_gs_SMask(ctx, nxt, smask, page_resources, bc, luminosity);
}

void fwd_op_gs_end(fz_context* ctx, pdf_processor* proc)
{
    pdf_processor* nxt = chain_of(proc);
    if (nxt->op_gs_end)
        nxt->op_gs_end(ctx, nxt);
}

// Saves and restores pass through one for one. run_form and run_appearance add pairs of their own
// directly on the chain.
void fwd_op_q(fz_context* ctx, pdf_processor* proc)
{
    pdf_processor* nxt = chain_of(proc);
    if (nxt->op_q)
        nxt->op_q(ctx, nxt);
}

void fwd_op_Q(fz_context* ctx, pdf_processor* proc)
{
    pdf_processor* nxt = chain_of(proc);
    if (nxt->op_Q)
        nxt->op_Q(ctx, nxt);
}

void fwd_op_cm(fz_context* ctx, pdf_processor* proc, float a, float b, float c, float d, float e, float f)
{
    pdf_processor* nxt = chain_of(proc);
    if (nxt->op_cm)
        nxt->op_cm(ctx, nxt, a, b, c, d, e, f);
}

void fwd_op_m(fz_context* ctx, pdf_processor* proc, float x, float y)
{
    pdf_processor* nxt = chain_of(proc);
    if (nxt->op_m)
        nxt->op_m(ctx, nxt, x, y);
}

void fwd_op_l(fz_context* ctx, pdf_processor* proc, float x, float y)
{
    pdf_processor* nxt = chain_of(proc);
    if (nxt->op_l)
        nxt->op_l(ctx, nxt, x, y);
}

void fwd_op_c(fz_context* ctx, pdf_processor* proc, float x1, float y1, float x2, float y2, float x3, float y3)
{
    pdf_processor* nxt = chain_of(proc);
    if (nxt->op_c)
        nxt->op_c(ctx, nxt, x1, y1, x2, y2, x3, y3);
}

void fwd_op_v(fz_context* ctx, pdf_processor* proc, float x2, float y2, float x3, float y3)
{
    pdf_processor* nxt = chain_of(proc);
    if (nxt->op_v)
        nxt->op_v(ctx, nxt, x2, y2, x3, y3);
}

void fwd_op_y(fz_context* ctx, pdf_processor* proc, float x1, float y1, float x3, float y3)
{
    pdf_processor* nxt = chain_of(proc);
    if (nxt->op_y)
        nxt->op_y(ctx, nxt, x1, y1, x3, y3);
}

void fwd_op_h(fz_context* ctx, pdf_processor* proc)
{
    pdf_processor* nxt = chain_of(proc);
    if (nxt->op_h)
        nxt->op_h(ctx, nxt);
}

void fwd_op_re(fz_context* ctx, pdf_processor* proc, float x, float y, float w, float h)
{
    pdf_processor* nxt = chain_of(proc);
    if (nxt->op_re)
        nxt->op_re(ctx, nxt, x, y, w, h);
}

void fwd_op_S(fz_context* ctx, pdf_processor* proc)
{
    pdf_processor* nxt = chain_of(proc);
    if (nxt->op_S)
        nxt->op_S(ctx, nxt);
}

void fwd_op_s(fz_context* ctx, pdf_processor* proc)
{
    pdf_processor* nxt = chain_of(proc);
    if (nxt->op_s)
        nxt->op_s(ctx, nxt);
}

void fwd_op_F(fz_context* ctx, pdf_processor* proc)
{
    pdf_processor* nxt = chain_of(proc);
    if (nxt->op_F)
        nxt->op_F(ctx, nxt);
}

void fwd_op_f(fz_context* ctx, pdf_processor* proc)
{
    pdf_processor* nxt = chain_of(proc);
    if (nxt->op_f)
        nxt->op_f(ctx, nxt);
}

// Operators whose PDF names contain a star are spelled with "star" here, as an identifier cannot
// hold the sign; the quote operators become squote and dquote in the same way.
void fwd_op_fstar(fz_context* ctx, pdf_processor* proc)
{
    pdf_processor* nxt = chain_of(proc);
    if (nxt->op_fstar)
        nxt->op_fstar(ctx, nxt);
}

void fwd_op_B(fz_context* ctx, pdf_processor* proc)
{
    pdf_processor* nxt = chain_of(proc);
    if (nxt->op_B)
        nxt->op_B(ctx, nxt);
}

void fwd_op_Bstar(fz_context* ctx, pdf_processor* proc)
{
    pdf_processor* nxt = chain_of(proc);
    if (nxt->op_Bstar)
        nxt->op_Bstar(ctx, nxt);
}

void fwd_op_b(fz_context* ctx, pdf_processor* proc)
{
    pdf_processor* nxt = chain_of(proc);
    if (nxt->op_b)
        nxt->op_b(ctx, nxt);
}

void fwd_op_bstar(fz_context* ctx, pdf_processor* proc)
{
    pdf_processor* nxt = chain_of(proc);
    if (nxt->op_bstar)
        nxt->op_bstar(ctx, nxt);
}

void fwd_op_n(fz_context* ctx, pdf_processor* proc)
{
    pdf_processor* nxt = chain_of(proc);
    if (nxt->op_n)
        nxt->op_n(ctx, nxt);
}

void fwd_op_W(fz_context* ctx, pdf_processor* proc)
{
    pdf_processor* nxt = chain_of(proc);
    if (nxt->op_W)
        nxt->op_W(ctx, nxt);
}

void fwd_op_Wstar(fz_context* ctx, pdf_processor* proc)
{
    pdf_processor* nxt = chain_of(proc);
    if (nxt->op_Wstar)
        nxt->op_Wstar(ctx, nxt);
}

void fwd_op_BT(fz_context* ctx, pdf_processor* proc)
{
    pdf_processor* nxt = chain_of(proc);
    if (nxt->op_BT)
        nxt->op_BT(ctx, nxt);
}

void fwd_op_ET(fz_context* ctx, pdf_processor* proc)
{
    pdf_processor* nxt = chain_of(proc);
    if (nxt->op_ET)
        nxt->op_ET(ctx, nxt);
}

void fwd_op_Tc(fz_context* ctx, pdf_processor* proc, float charspace)
{
    pdf_processor* nxt = chain_of(proc);
    if (nxt->op_Tc)
        nxt->op_Tc(ctx, nxt, charspace);
}

void fwd_op_Tw(fz_context* ctx, pdf_processor* proc, float wordspace)
{
    pdf_processor* nxt = chain_of(proc);
    if (nxt->op_Tw)
        nxt->op_Tw(ctx, nxt, wordspace);
}

void fwd_op_Tz(fz_context* ctx, pdf_processor* proc, float scale)
{
    pdf_processor* nxt = chain_of(proc);
    if (nxt->op_Tz)
        nxt->op_Tz(ctx, nxt, scale);
}

void fwd_op_TL(fz_context* ctx, pdf_processor* proc, float leading)
{
    pdf_processor* nxt = chain_of(proc);
    if (nxt->op_TL)
        nxt->op_TL(ctx, nxt, leading);
}

void fwd_op_Tf(fz_context* ctx, pdf_processor* proc, const char *name, pdf_font_desc *font, float size)
{
    pdf_processor* nxt = chain_of(proc);
    if (nxt->op_Tf)
        nxt->op_Tf(ctx, nxt, name, font, size);
}

void fwd_op_Tr(fz_context* ctx, pdf_processor* proc, int render)
{
    pdf_processor* nxt = chain_of(proc);
    if (nxt->op_Tr)
        nxt->op_Tr(ctx, nxt, render);
}

void fwd_op_Ts(fz_context* ctx, pdf_processor* proc, float rise)
{
    pdf_processor* nxt = chain_of(proc);
    if (nxt->op_Ts)
        nxt->op_Ts(ctx, nxt, rise);
}

void fwd_op_Td(fz_context* ctx, pdf_processor* proc, float tx, float ty)
{
    pdf_processor* nxt = chain_of(proc);
    if (nxt->op_Td)
        nxt->op_Td(ctx, nxt, tx, ty);
}

void fwd_op_TD(fz_context* ctx, pdf_processor* proc, float tx, float ty)
{
    pdf_processor* nxt = chain_of(proc);
    if (nxt->op_TD)
        nxt->op_TD(ctx, nxt, tx, ty);
}

void fwd_op_Tm(fz_context* ctx, pdf_processor* proc, float a, float b, float c, float d, float e, float f)
{
    pdf_processor* nxt = chain_of(proc);
    if (nxt->op_Tm)
        nxt->op_Tm(ctx, nxt, a, b, c, d, e, f);
}

void fwd_op_Tstar(fz_context* ctx, pdf_processor* proc)
{
    pdf_processor* nxt = chain_of(proc);
    if (nxt->op_Tstar)
        nxt->op_Tstar(ctx, nxt);
}

void fwd_op_TJ(fz_context* ctx, pdf_processor* proc, pdf_obj *array)
{
    pdf_processor* nxt = chain_of(proc);
    if (nxt->op_TJ)
        nxt->op_TJ(ctx, nxt, array);
}

// The string is passed as raw bytes with its length, because character codes may include zero and
// the end cannot be found by a terminator.
void fwd_op_Tj(fz_context* ctx, pdf_processor* proc, char *str, size_t len)
{
    pdf_processor* nxt = chain_of(proc);
    if (nxt->op_Tj)
        nxt->op_Tj(ctx, nxt, str, len);
}

void fwd_op_squote(fz_context* ctx, pdf_processor* proc, char *str, size_t len)
{
    pdf_processor* nxt = chain_of(proc);
    if (nxt->op_squote)
        nxt->op_squote(ctx, nxt, str, len);
}

void fwd_op_dquote(fz_context* ctx, pdf_processor* proc, float aw, float ac, char *str, size_t len)
{
    pdf_processor* nxt = chain_of(proc);
    if (nxt->op_dquote)
        nxt->op_dquote(ctx, nxt, aw, ac, str, len);
}

void fwd_op_d0(fz_context* ctx, pdf_processor* proc, float wx, float wy)
{
    pdf_processor* nxt = chain_of(proc);
    if (nxt->op_d0)
        nxt->op_d0(ctx, nxt, wx, wy);
}

void fwd_op_d1(fz_context* ctx, pdf_processor* proc, float wx, float wy, float llx, float lly, float urx, float ury)
{
    pdf_processor* nxt = chain_of(proc);
    if (nxt->op_d1)
        nxt->op_d1(ctx, nxt, wx, wy, llx, lly, urx, ury);
}

// The capital form sets the stroking colour and the small one the filling colour. Both take the
// same arguments, so mixing up such a pair compiles without complaint.
void fwd_op_CS(fz_context* ctx, pdf_processor* proc, const char *name, fz_colorspace *cs)
{
    pdf_processor* nxt = chain_of(proc);
    if (nxt->op_CS)
        nxt->op_CS(ctx, nxt, name, cs);
}

void fwd_op_cs(fz_context* ctx, pdf_processor* proc, const char *name, fz_colorspace *cs)
{
    pdf_processor* nxt = chain_of(proc);
    if (nxt->op_cs)
        nxt->op_cs(ctx, nxt, name, cs);
}

void fwd_op_SC_pattern(fz_context* ctx, pdf_processor* proc, const char *name, pdf_pattern *pat, int n, float *color)
{
    pdf_processor* nxt = chain_of(proc);
    if (nxt->op_SC_pattern)
        nxt->op_SC_pattern(ctx, nxt, name, pat, n, color);
}

void fwd_op_sc_pattern(fz_context* ctx, pdf_processor* proc, const char *name, pdf_pattern *pat, int n, float *color)
{
    pdf_processor* nxt = chain_of(proc);
    if (nxt->op_sc_pattern)
        nxt->op_sc_pattern(ctx, nxt, name, pat, n, color);
}

void fwd_op_SC_shade(fz_context* ctx, pdf_processor* proc, const char *name, fz_shade *shade)
{
    pdf_processor* nxt = chain_of(proc);
    if (nxt->op_SC_shade)
        nxt->op_SC_shade(ctx, nxt, name, shade);
}

void fwd_op_sc_shade(fz_context* ctx, pdf_processor* proc, const char *name, fz_shade *shade)
{
    pdf_processor* nxt = chain_of(proc);
    if (nxt->op_sc_shade)
        nxt->op_sc_shade(ctx, nxt, name, shade);
}

void fwd_op_SC_color(fz_context* ctx, pdf_processor* proc, int n, float *color)
{
    pdf_processor* nxt = chain_of(proc);
    if (nxt->op_SC_color)
        nxt->op_SC_color(ctx, nxt, n, color);
}

void fwd_op_sc_color(fz_context* ctx, pdf_processor* proc, int n, float *color)
{
    pdf_processor* nxt = chain_of(proc);
    if (nxt->op_sc_color)
        nxt->op_sc_color(ctx, nxt, n, color);
}

void fwd_op_G(fz_context* ctx, pdf_processor* proc, float g)
{
    pdf_processor* nxt = chain_of(proc);
    if (nxt->op_G)
        nxt->op_G(ctx, nxt, g);
}

void fwd_op_g(fz_context* ctx, pdf_processor* proc, float g)
{
    pdf_processor* nxt = chain_of(proc);
    if (nxt->op_g)
        nxt->op_g(ctx, nxt, g);
}

void fwd_op_RG(fz_context* ctx, pdf_processor* proc, float r, float g, float b)
{
    pdf_processor* nxt = chain_of(proc);
    if (nxt->op_RG)
        nxt->op_RG(ctx, nxt, r, g, b);
}

void fwd_op_rg(fz_context* ctx, pdf_processor* proc, float r, float g, float b)
{
    pdf_processor* nxt = chain_of(proc);
    if (nxt->op_rg)
        nxt->op_rg(ctx, nxt, r, g, b);
}

void fwd_op_K(fz_context* ctx, pdf_processor* proc, float c, float m, float y, float k)
{
    pdf_processor* nxt = chain_of(proc);
    if (nxt->op_K)
        nxt->op_K(ctx, nxt, c, m, y, k);
}

void fwd_op_k(fz_context* ctx, pdf_processor* proc, float c, float m, float y, float k)
{
    pdf_processor* nxt = chain_of(proc);
    if (nxt->op_k)
        nxt->op_k(ctx, nxt, c, m, y, k);
}

// Not left in the table: front_BI takes its place there and calls this once the pending image is
// recorded.
void fwd_op_BI(fz_context* ctx, pdf_processor* proc, fz_image *image, const char *colorspace_name)
{
    pdf_processor* nxt = chain_of(proc);
    if (nxt->op_BI)
        nxt->op_BI(ctx, nxt, image, colorspace_name);
}

void fwd_op_sh(fz_context* ctx, pdf_processor* proc, const char *name, fz_shade *shade)
{
    pdf_processor* nxt = chain_of(proc);
    if (nxt->op_sh)
        nxt->op_sh(ctx, nxt, name, shade);
}

void fwd_op_Do_image(fz_context* ctx, pdf_processor* proc, const char *name, fz_image *image)
{
    pdf_processor* nxt = chain_of(proc);
    if (nxt->op_Do_image)
        nxt->op_Do_image(ctx, nxt, name, image);
}

// Reached only while own_forms is false. The run processor then executes the form itself, and its
// inner operators do not pass through the front.
void fwd_op_Do_form(fz_context* ctx, pdf_processor* proc, const char *name, pdf_obj *form, pdf_obj *page_resources)
{
    pdf_processor* nxt = chain_of(proc);
    if (nxt->op_Do_form)
        nxt->op_Do_form(ctx, nxt, name, form, page_resources);
}

void fwd_op_MP(fz_context* ctx, pdf_processor* proc, const char *tag)
{
    pdf_processor* nxt = chain_of(proc);
    if (nxt->op_MP)
        nxt->op_MP(ctx, nxt, tag);
}

void fwd_op_DP(fz_context* ctx, pdf_processor* proc, const char *tag, pdf_obj *raw, pdf_obj *cooked)
{
    pdf_processor* nxt = chain_of(proc);
    if (nxt->op_DP)
        nxt->op_DP(ctx, nxt, tag, raw, cooked);
}

// Called by front_BMC after the section is recorded. The chain still needs the operator to keep
// its own nesting in step.
void fwd_op_BMC(fz_context* ctx, pdf_processor* proc, const char *tag)
{
    pdf_processor* nxt = chain_of(proc);
    if (nxt->op_BMC)
        nxt->op_BMC(ctx, nxt, tag);
}

void fwd_op_BDC(fz_context* ctx, pdf_processor* proc, const char *tag, pdf_obj *raw, pdf_obj *cooked)
{
    pdf_processor* nxt = chain_of(proc);
    if (nxt->op_BDC)
        nxt->op_BDC(ctx, nxt, tag, raw, cooked);
}

void fwd_op_EMC(fz_context* ctx, pdf_processor* proc)
{
    pdf_processor* nxt = chain_of(proc);
    if (nxt->op_EMC)
        nxt->op_EMC(ctx, nxt);
}

void fwd_op_BX(fz_context* ctx, pdf_processor* proc)
{
    pdf_processor* nxt = chain_of(proc);
    if (nxt->op_BX)
        nxt->op_BX(ctx, nxt);
}

void fwd_op_EX(fz_context* ctx, pdf_processor* proc)
{
    pdf_processor* nxt = chain_of(proc);
    if (nxt->op_EX)
        nxt->op_EX(ctx, nxt);
}

void fwd_op_gs_OP(fz_context* ctx, pdf_processor* proc, int b)
{
    pdf_processor* nxt = chain_of(proc);
    if (nxt->op_gs_OP)
        nxt->op_gs_OP(ctx, nxt, b);
}

void fwd_op_gs_op(fz_context* ctx, pdf_processor* proc, int b)
{
    pdf_processor* nxt = chain_of(proc);
    if (nxt->op_gs_op)
        nxt->op_gs_op(ctx, nxt, b);
}

void fwd_op_gs_OPM(fz_context* ctx, pdf_processor* proc, int i)
{
    pdf_processor* nxt = chain_of(proc);
    if (nxt->op_gs_OPM)
        nxt->op_gs_OPM(ctx, nxt, i);
}

void fwd_op_gs_UseBlackPtComp(fz_context* ctx, pdf_processor* proc, pdf_obj *name)
{
    pdf_processor* nxt = chain_of(proc);
    if (nxt->op_gs_UseBlackPtComp)
        nxt->op_gs_UseBlackPtComp(ctx, nxt, name);
}

void fwd_op_END(fz_context* ctx, pdf_processor* proc)
{
    pdf_processor* nxt = chain_of(proc);
    if (nxt->op_END)
        nxt->op_END(ctx, nxt);
}


// The section is recorded before forwarding, so the artifact depth is already right for whatever
// the chain draws next. A missing tag counts as an ordinary section, which still has to be pushed
// to match its later EMC.
void front_BMC(fz_context* ctx, pdf_processor* proc, const char* tag)
{
    reinterpret_cast<Front*>(proc)->run->mark_begin(tag && std::strcmp(tag, "Artifact") == 0);
    fwd_op_BMC(ctx, proc, tag);
}

// The same bookkeeping for sections with properties. Only the tag decides whether one is an
// artifact; the property list is passed on without being looked at.
void front_BDC(fz_context* ctx, pdf_processor* proc, const char* tag, pdf_obj* raw, pdf_obj* cooked)
{
    reinterpret_cast<Front*>(proc)->run->mark_begin(tag && std::strcmp(tag, "Artifact") == 0);
    fwd_op_BDC(ctx, proc, tag, raw, cooked);
}

void front_EMC(fz_context* ctx, pdf_processor* proc)
{
    reinterpret_cast<Front*>(proc)->run->mark_end();
    fwd_op_EMC(ctx, proc);
}

// The run processor calls the device from within the forwarded operator, so what is recorded here
// is what on_image sees. The object is looked up by name in the current resources, because the
// operator supplies only the decoded image.
void front_Do_image(fz_context* ctx, pdf_processor* proc, const char* name, fz_image* image)
{
    Front* f = reinterpret_cast<Front*>(proc);
    f->run->pending_image = image;
    f->run->pending_object = pdf_dict_gets(ctx, pdf_dict_get(ctx, f->res, PDF_NAME(XObject)), name);
    f->run->pending_inline = false;
    fwd_op_Do_image(ctx, proc, name, image);
    // If the chain drew nothing, for example because the content is hidden, on_image has not
    // cleared this, and a later image could be matched to the wrong object.
    f->run->pending_image = nullptr;
}

void front_BI(fz_context* ctx, pdf_processor* proc, fz_image* image, const char* colorspace)
{
    Front* f = reinterpret_cast<Front*>(proc);
    f->run->pending_image = image;
    // An inline image lives in the content stream itself and has no object to point to.
    f->run->pending_object = nullptr;
    f->run->pending_inline = true;
    fwd_op_BI(ctx, proc, image, colorspace);
    f->run->pending_image = nullptr;
}

// Runs a form's content through the front processor itself, so that marked
// content inside forms is seen too.
void run_form(fz_context* ctx, Front* f, pdf_obj* form, pdf_obj* outer_res)
{
    // Nesting deeper than the limit is skipped quietly, as is a form that is already open further
    // out.
    if (f->form_depth >= kMaxFormDepth)
        return;
    const int num = pdf_to_num(ctx, form);
    // Two references to one form can be different pointers, so object numbers are compared too.
    // Direct objects have number 0, which would make unrelated ones look equal, hence the test for
    // a positive number.
    for (int i = 0; i < f->form_depth; ++i)
        if (f->forms[i] == form || (num > 0 && pdf_to_num(ctx, f->forms[i]) == num))
            return;
    // A form without resources of its own uses those of the content that draws it.
    pdf_obj* res = pdf_xobject_resources(ctx, form);
    if (!res)
        res = outer_res;
    const fz_matrix m = pdf_xobject_matrix(ctx, form);
    const fz_rect box = pdf_xobject_bbox(ctx, form);
    pdf_obj* saved = f->res;
    pdf_processor* c = f->chain;
    // Saved outside the try block, so the restore below runs only once this save has succeeded.
    c->op_q(ctx, c);
    f->forms[f->form_depth++] = form;
    fz_try(ctx)
    {
        // The box is given in the form's own space, so the matrix must be applied first. The
        // rectangle is then made the clip and the path is ended without painting it.
        c->op_cm(ctx, c, m.a, m.b, m.c, m.d, m.e, m.f);
        c->op_re(ctx, c, box.x0, box.y0, box.x1 - box.x0, box.y1 - box.y0);
        c->op_W(ctx, c);
        c->op_n(ctx, c);
        // Set only while the form's content runs, so that image names inside it are found in its
        // own resources.
        f->res = res;
        pdf_process_contents(ctx, &f->super, f->doc, res, form, &f->run->cookie);
    }
    // Runs on errors as well, so the resources, the depth and the graphics state are back in order
    // before the error travels to the enclosing form or page.
    fz_always(ctx)
    {
        f->res = saved;
        --f->form_depth;
        c->op_Q(ctx, c);
    }
    fz_catch(ctx) fz_rethrow(ctx);
}

void front_Do_form(fz_context* ctx, pdf_processor* proc, const char* name, pdf_obj* form, pdf_obj* page_res)
{
    // page_res is the fallback for a form without its own resources. In the first branch the
    // form's content comes back through this same front, which is how nested forms and their
    // marked content are seen.
    Front* f = reinterpret_cast<Front*>(proc);
    if (f->own_forms)
        run_form(ctx, f, form, page_res);
    else
        fwd_op_Do_form(ctx, proc, name, form, page_res);
}

// Fills the whole operator table. MuPDF skips an operator whose entry is null, so one missing here
// would vanish from the output without an error.
void set_forwarders(Front* p)
{
    p->super.op_w = fwd_op_w;
    p->super.op_j = fwd_op_j;
    p->super.op_J = fwd_op_J;
    p->super.op_M = fwd_op_M;
    p->super.op_d = fwd_op_d;
    p->super.op_ri = fwd_op_ri;
    p->super.op_i = fwd_op_i;
    p->super.op_gs_begin = fwd_op_gs_begin;
    p->super.op_gs_BM = fwd_op_gs_BM;
    p->super.op_gs_ca = fwd_op_gs_ca;
    p->super.op_gs_CA = fwd_op_gs_CA;
    p->super.op_gs_SMask = fwd_op_gs_SMask;
    p->super.op_gs_end = fwd_op_gs_end;
    p->super.op_q = fwd_op_q;
    p->super.op_Q = fwd_op_Q;
    p->super.op_cm = fwd_op_cm;
    p->super.op_m = fwd_op_m;
    p->super.op_l = fwd_op_l;
    p->super.op_c = fwd_op_c;
    p->super.op_v = fwd_op_v;
    p->super.op_y = fwd_op_y;
    p->super.op_h = fwd_op_h;
    p->super.op_re = fwd_op_re;
    p->super.op_S = fwd_op_S;
    p->super.op_s = fwd_op_s;
    p->super.op_F = fwd_op_F;
    p->super.op_f = fwd_op_f;
    p->super.op_fstar = fwd_op_fstar;
    p->super.op_B = fwd_op_B;
    p->super.op_Bstar = fwd_op_Bstar;
    p->super.op_b = fwd_op_b;
    p->super.op_bstar = fwd_op_bstar;
    p->super.op_n = fwd_op_n;
    p->super.op_W = fwd_op_W;
    p->super.op_Wstar = fwd_op_Wstar;
    p->super.op_BT = fwd_op_BT;
    p->super.op_ET = fwd_op_ET;
    p->super.op_Tc = fwd_op_Tc;
    p->super.op_Tw = fwd_op_Tw;
    p->super.op_Tz = fwd_op_Tz;
    p->super.op_TL = fwd_op_TL;
    p->super.op_Tf = fwd_op_Tf;
    p->super.op_Tr = fwd_op_Tr;
    p->super.op_Ts = fwd_op_Ts;
    p->super.op_Td = fwd_op_Td;
    p->super.op_TD = fwd_op_TD;
    p->super.op_Tm = fwd_op_Tm;
    p->super.op_Tstar = fwd_op_Tstar;
    p->super.op_TJ = fwd_op_TJ;
    p->super.op_Tj = fwd_op_Tj;
    p->super.op_squote = fwd_op_squote;
    p->super.op_dquote = fwd_op_dquote;
    p->super.op_d0 = fwd_op_d0;
    p->super.op_d1 = fwd_op_d1;
    p->super.op_CS = fwd_op_CS;
    p->super.op_cs = fwd_op_cs;
    p->super.op_SC_pattern = fwd_op_SC_pattern;
    p->super.op_sc_pattern = fwd_op_sc_pattern;
    p->super.op_SC_shade = fwd_op_SC_shade;
    p->super.op_sc_shade = fwd_op_sc_shade;
    p->super.op_SC_color = fwd_op_SC_color;
    p->super.op_sc_color = fwd_op_sc_color;
    p->super.op_G = fwd_op_G;
    p->super.op_g = fwd_op_g;
    p->super.op_RG = fwd_op_RG;
    p->super.op_rg = fwd_op_rg;
    p->super.op_K = fwd_op_K;
    p->super.op_k = fwd_op_k;
    p->super.op_BI = fwd_op_BI;
    p->super.op_sh = fwd_op_sh;
    p->super.op_Do_image = fwd_op_Do_image;
    p->super.op_Do_form = fwd_op_Do_form;
    p->super.op_MP = fwd_op_MP;
    p->super.op_DP = fwd_op_DP;
    p->super.op_BMC = fwd_op_BMC;
    p->super.op_BDC = fwd_op_BDC;
    p->super.op_EMC = fwd_op_EMC;
    p->super.op_BX = fwd_op_BX;
    p->super.op_EX = fwd_op_EX;
    p->super.op_gs_OP = fwd_op_gs_OP;
    p->super.op_gs_op = fwd_op_gs_op;
    p->super.op_gs_OPM = fwd_op_gs_OPM;
    p->super.op_gs_UseBlackPtComp = fwd_op_gs_UseBlackPtComp;
    p->super.op_END = fwd_op_END;
    // These must come after the plain forwarders, whose entries they replace. Each does its own
    // bookkeeping; all but the one for forms then always call the forwarder it displaced.
    p->super.op_BMC = front_BMC;
    p->super.op_BDC = front_BDC;
    p->super.op_EMC = front_EMC;
    p->super.op_Do_image = front_Do_image;
    p->super.op_BI = front_BI;
    p->super.op_Do_form = front_Do_form;
}

// Builds the run processor and the front that feeds it, or returns null with nothing left
// allocated. The run must outlive both, as they keep pointers to it and its cookie.
Front* new_front(fz_context* ctx, pdf_document* doc, fz_device* dev, fz_matrix ctm, Runner* run, bool own_forms)
{
    // Volatile because both are assigned after the setjmp inside fz_try and read in the catch
    // block; without it their values there would be undefined.
    pdf_processor* volatile chain = nullptr;
    Front* volatile front = nullptr;
    fz_try(ctx)
    {
        chain = pdf_new_run_processor(ctx, dev, ctm, "View", nullptr, nullptr, &run->cookie);
        front = static_cast<Front*>(pdf_new_processor(ctx, sizeof(Front)));
    }
    fz_catch(ctx)
    {
        pdf_drop_processor(ctx, chain);
        return nullptr;
    }
    // The front holds one reference, which drop_front gives up. The usage matches the run
    // processor's, so optional content is judged alike by both.
    front->super.refs = 1;
    front->super.usage = "View";
    front->chain = chain;
    front->run = run;
    front->doc = doc;
    front->own_forms = own_forms;
    set_forwarders(front);
    return front;
}

// Closes the chain first so that it can finish its pending work, then releases both processors. A
// closing error is ignored, since the drops must happen either way.
void drop_front(fz_context* ctx, Front* f)
{
    if (!f)
        return;
    pdf_processor* chain = f->chain;
    fz_try(ctx) pdf_close_processor(ctx, chain);
    fz_catch(ctx) { }
    pdf_drop_processor(ctx, chain);
    pdf_drop_processor(ctx, &f->super);
}

// Turns a MuPDF error into false. run_with does not act on it, so a page whose content breaks off
// keeps what was already delivered and still gets its annotations.
bool run_contents(fz_context* ctx, Front* f, pdf_obj* res, pdf_obj* contents)
{
    f->res = res;
    fz_try(ctx) pdf_process_contents(ctx, &f->super, f->doc, res, contents, &f->run->cookie);
    fz_catch(ctx) return false;
    return true;
}

// Draws an annotation's appearance form mapped by `a` onto its rectangle.
bool run_appearance(fz_context* ctx, Front* f, pdf_obj* form, pdf_obj* page_res, fz_matrix a)
{
    pdf_processor* c = f->chain;
    // Remembers that the save went through, so the restore is made only when there is something to
    // restore. It is volatile because it changes inside the try block.
    int volatile saved = 0;
    fz_try(ctx)
    {
        c->op_q(ctx, c);
        saved = 1;
        c->op_cm(ctx, c, a.a, a.b, a.c, a.d, a.e, a.f);
        const bool own = f->own_forms;
        // Appearances go through run_form in both modes, since it applies the form's matrix and
        // box and tracks marked content. The earlier setting is then put back for the rest of the
        // page.
        f->own_forms = true;
        run_form(ctx, f, form, page_res);
        f->own_forms = own;
    }
    fz_always(ctx)
    {
        if (saved)
            c->op_Q(ctx, c);
    }
    fz_catch(ctx) return false;
    return true;
}

// Creates the device whose callbacks report to the run's sink. Callbacks not set here stay null
// and MuPDF ignores those calls, so paths and shadings are not reported. The caller must close and
// drop it with close_device.
fz_device* new_sink_device(fz_context* ctx, Runner* run)
{
    Device* dev = guarded<Device*>(ctx, nullptr, [&] { return reinterpret_cast<Device*>(fz_new_device_of_size(ctx, sizeof(Device))); });
    if (!dev)
        return nullptr;
    dev->run = run;
    dev->super.fill_text = dev_fill_text;
    dev->super.stroke_text = dev_stroke_text;
    dev->super.clip_text = dev_clip_text;
    dev->super.clip_stroke_text = dev_clip_stroke_text;
    dev->super.ignore_text = dev_ignore_text;
    dev->super.fill_image = dev_fill_image;
    dev->super.fill_image_mask = dev_fill_image_mask;
    dev->super.begin_mask = dev_begin_mask;
    dev->super.end_mask = dev_end_mask;
    return &dev->super;
}

// Closing may raise an error, which is swallowed so that the device is still dropped.
void close_device(fz_context* ctx, fz_device* dev)
{
    fz_try(ctx) fz_close_device(ctx, dev);
    fz_catch(ctx) { }
    fz_drop_device(ctx, dev);
}

// The normal appearance of an annotation as a form stream, or null.
pdf_obj* normal_appearance(fz_context* ctx, pdf_obj* annot)
{
    // Streams are recognised by their indirect reference, so these stay unresolved.
    pdf_obj* n = mu::get(ctx, mu::get(ctx, annot, "AP"), "N");
    if (mu::is_stream(ctx, n))
        return n;
    if (!mu::is_dict(ctx, n))
        return nullptr;
    // The appearance may be a dictionary with one stream per state, such as on and off for a check
    // box. The annotation's AS entry names the state to show; without it nothing is drawn.
    const char* state = mu::name(ctx, mu::get(ctx, annot, "AS"));
    if (!*state)
        return nullptr;
    pdf_obj* s = mu::get(ctx, n, state);
    return mu::is_stream(ctx, s) ? s : nullptr;
}

// Always sets the matrix, to identity when the array is missing or shorter than six, so callers
// may ignore the result.
bool read_matrix(fz_context* ctx, pdf_obj* arr, fz_matrix& m)
{
    m = fz_identity;
    if (!mu::is_array(ctx, arr) || mu::array_len(ctx, arr) < 6)
        return false;
    float v[6];
    for (int i = 0; i < 6; ++i)
        v[i] = static_cast<float>(mu::to_real(ctx, mu::array_get(ctx, arr, i)));
    m = fz_make_matrix(v[0], v[1], v[2], v[3], v[4], v[5]);
    return true;
}

// Draws each visible annotation over the page content, in array order. One without a usable
// appearance or with an unreadable box is skipped, and the sink is warned only if an appearance
// entry exists but gives no form.
void run_annotations(fz_context* ctx, Front* f, pdf_obj* page, pdf_obj* page_res, Runner& run)
{
    pdf_obj* annots = mu::resolve(ctx, mu::get(ctx, page, "Annots"));
    const int n = mu::array_len(ctx, annots);
    for (int i = 0; i < n && !(run.sink && run.sink->aborted()); ++i) {
        pdf_obj* annot = mu::resolve(ctx, mu::array_get(ctx, annots, i));
        if (!mu::is_dict(ctx, annot))
            break;
        pdf_obj* flags = mu::get(ctx, annot, "F");
        // Bit 0x02 marks an annotation as hidden and 0x20 as not for viewing on screen; either one
        // leaves it out.
        if (mu::is_int(ctx, flags) && (mu::to_int(ctx, flags) & 0x22) != 0)
            continue;
        pdf_obj* form = normal_appearance(ctx, annot);
        if (!form) {
            if (mu::get(ctx, annot, "AP") && run.sink)
                run.sink->warning();
            continue;
        }
        mu::Rect rect;
        if (!mu::read_rect(ctx, mu::get(ctx, annot, "Rect"), rect))
            continue;
        mu::Rect bbox;
        if (!mu::read_rect(ctx, mu::get(ctx, form, "BBox"), bbox))
            continue;
        fz_matrix m;
        read_matrix(ctx, mu::get(ctx, form, "Matrix"), m);
        // The form's matrix is applied to its box first, because run_form applies it again when
        // drawing; the fit must start from where the content will land.
        const fz_rect box = fz_transform_rect(fz_make_rect(float(bbox.x0), float(bbox.y0), float(bbox.x1), float(bbox.y1)), m);
        // Scale and offset that carry the box onto the rectangle. A box from 10 to 60 and a
        // rectangle from 100 to 200 give scale 2 and offset 80, so 10 goes to 100 and 60 to 200.
        const double sx = (rect.x1 - rect.x0) / (double(box.x1) - box.x0);
        const double sy = (rect.y1 - rect.y0) / (double(box.y1) - box.y0);
        const double ox = rect.x0 - box.x0 * sx;
        const double oy = rect.y0 - box.y0 * sy;
        // A box with no width or height divides by zero, and the infinite or undefined result is
        // caught here.
        if (!std::isfinite(sx) || !std::isfinite(sy) || !std::isfinite(ox) || !std::isfinite(oy))
            continue;
        run_appearance(ctx, f, form, page_res, fz_make_matrix(float(sx), 0, 0, float(sy), float(ox), float(oy)));
    }
}

// Shared by both entry points: page content first, annotations after it, so that they end up on
// top. A page without content still shows its annotations. The resources may be inherited from a
// parent node of the page tree.
void run_with(PdfDocument::Impl& d, pdf_obj* page, fz_matrix ctm, fz_device* dev, Runner& run, bool own_forms)
{
    fz_context* ctx = d.ctx;
    Front* front = new_front(ctx, d.doc, dev, ctm, &run, own_forms);
    if (!front)
        return;
    pdf_obj* res = mu::resolve(ctx, mu::get_inheritable(ctx, page, PDF_NAME(Resources)));
    pdf_obj* contents = mu::get(ctx, page, "Contents");
    if (contents && !(run.sink && run.sink->aborted()))
        run_contents(ctx, front, res, contents);
    run_annotations(ctx, front, mu::resolve(ctx, page), res, run);
    drop_front(ctx, front);
}

} // namespace

// NaN stands for an advance that could not be read, since 0 is a valid advance.
double glyph_advance(fz_context* ctx, fz_font* font, int gid, int wmode)
{
    return guarded(ctx, std::nan(""), [&] { return static_cast<double>(fz_advance_glyph(ctx, font, gid, wmode)); });
}

PageGeometry page_geometry(fz_context* ctx, pdf_obj* page)
{
    PageGeometry g;
    mu::read_rect(ctx, mu::get_inheritable(ctx, page, PDF_NAME(MediaBox)), g.media);
    g.has_crop = mu::read_rect(ctx, mu::get_inheritable(ctx, page, PDF_NAME(CropBox)), g.crop);
    if (!g.has_crop)
        g.crop = g.media;
    int r = mu::to_int(ctx, mu::get_inheritable(ctx, page, PDF_NAME(Rotate)));
    // Only quarter turns are accepted; 45 is treated as no rotation.
    if (r % 90 != 0)
        r = 0;
    // Brings the angle into 0 to 270, negative ones included: -90 becomes 270 and 450 becomes 90.
    g.rotate = ((r % 360) + 360) % 360;
    return g;
}

// The visible size is the overlap of the two boxes. A media box of 612 by 792 with a crop from 50,
// 50 to 562, 742 gives 512 by 692, and a quarter turn swaps that to 692 by 512.
PageSize page_size(const PageGeometry& g)
{
    const double left = std::fmax(g.media.x0, g.crop.x0);
    const double right = std::fmin(g.media.x1, g.crop.x1);
    const double bottom = std::fmax(g.media.y0, g.crop.y0);
    const double top = std::fmin(g.media.y1, g.crop.y1);
    // Boxes that do not overlap would give a negative width; this makes it 0, which then takes the
    // fallback size.
    const double w = std::fmax(right, left) - left;
    const double h = std::fmax(top, bottom) - bottom;
    constexpr float kTiny = 0.000244140625f;
    PageSize s;
    if (std::fabs(static_cast<float>(w)) <= kTiny || std::fabs(static_cast<float>(h)) <= kTiny) {
        // A4 in points, used when there is no area to show. Sizes that are small but real are
        // raised to at least 1 instead.
        s.width = 595.2756f;
        s.height = 841.8898f;
    } else {
        s.width = static_cast<float>(std::fmax(w, 1.0));
        s.height = static_cast<float>(std::fmax(h, 1.0));
    }
    if (g.rotate == 90 || g.rotate == 270)
        std::swap(s.width, s.height);
    return s;
}

fz_matrix page_transform(fz_context* ctx, pdf_obj* page)
{
    fz_matrix out = fz_identity;
    const bool ok = guarded(ctx, false, [&] {
        fz_rect box;
        pdf_page_obj_transform(ctx, page, &box, &out);
        return true;
    });
    // An error may leave the matrix partly written, so it is used only after a complete call.
    return ok ? out : fz_identity;
}

// The run lives on this stack frame and the device points to it, so the device is closed before
// returning. The front goes first, inside run_with, because its run processor still draws on the
// device while closing. The last text is released at the very end.
void run_page(PdfDocument::Impl& d, pdf_obj* page, fz_matrix ctm, Sink& sink)
{
    fz_context* ctx = d.ctx;
    Runner run;
    run.sink = &sink;
    fz_device* dev = new_sink_device(ctx, &run);
    if (!dev)
        return;
    run_with(d, page, ctm, dev, run, true);
    close_device(ctx, dev);
    fz_drop_text(ctx, run.last_text);
}

// Draws on the caller's device, which stays open and remains the caller's to close. The run has no
// sink, so nothing is reported and no abort can come from it.
void draw_page(PdfDocument::Impl& d, pdf_obj* page, fz_matrix ctm, fz_device* dev)
{
    Runner run;
    run_with(d, page, ctm, dev, run, false);
}

} // namespace pdf::content
