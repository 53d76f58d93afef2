/*
 * Wraps the MuPDF calls the rest of the PDF code needs and turns its errors into plain return
 * values. The context comes first; open then needs the context and source in Impl and fills in the
 * document, and collect_pages needs that document and fills in the page list. The accessors below
 * them mostly send one MuPDF call through guarded, which supplies a fallback when the call throws.
 * Objects from load_object and buffers from load_raw_stream belong to the caller, while the
 * getters for dictionaries and arrays return borrowed objects.
 */
#include "pdf/Mu.h"

#include <cmath>
#include <cstring>

namespace pdf {

namespace {

// The parser's cache of decoded objects, fonts and images, per document.
constexpr size_t kStoreBytes = 64u << 20;

void quiet(void*, const char*) { }

} // namespace

// The order matters: page references go before the document, and the context goes last because
// every drop needs it. The source is a member and is destroyed after this body, so the bytes the
// document reads from outlive it.
PdfDocument::Impl::~Impl()
{
    if (!ctx)
        return;
    for (pdf_obj* p : pages)
        pdf_drop_obj(ctx, p);
    pdf_drop_document(ctx, doc);
    fz_drop_context(ctx);
}

namespace mu {

fz_context* new_context()
{
    // Without lock callbacks a context must not be used by two threads at once. The cache limit is
    // 64u << 20, that is 67108864 bytes.
    fz_context* ctx = fz_new_context(nullptr, nullptr, kStoreBytes);
    if (!ctx)
        return nullptr;
    // Without these callbacks MuPDF would print its messages about damaged files to standard
    // error.
    fz_set_warning_callback(ctx, quiet, nullptr);
    fz_set_error_callback(ctx, quiet, nullptr);
    return ctx;
}

namespace {

// Recognises the case by the start of MuPDF's message, so details after the prefix do not matter.
// If a MuPDF update rewords a message, that case is reported as Failed instead of Unsupported.
bool unsupported_security(const char* msg)
{
    if (!msg)
        return false;
    static const char* const kPrefixes[] = {
        "unknown encryption handler", "unspecified encryption handler", "unknown encryption method",
        "unknown encryption version", "unknown crypt revision", "invalid encryption method",
    };
    for (const char* p : kPrefixes)
        if (std::strncmp(msg, p, std::strlen(p)) == 0)
            return true;
    return false;
}

} // namespace

Load open(PdfDocument::Impl& d)
{
    fz_context* ctx = d.ctx;
    // These locals change inside fz_try, which is built on setjmp; without volatile their values
    // would be indeterminate after an error jump.
    fz_stream* volatile stm = nullptr;
    pdf_document* volatile doc = nullptr;
    volatile Load result = Load::Ok;
    fz_try(ctx)
    {
        stm = fz_open_memory(ctx, d.source->data(), d.source->size());
        doc = pdf_open_document_with_stream(ctx, stm);
        // The empty password opens files that are encrypted but need no password to read, so those
        // load as Ok.
        if (pdf_needs_password(ctx, doc) && !pdf_authenticate_password(ctx, doc, "")) {
            // A rebuilt table of an encrypted file cannot be trusted to hold
            // the right encryption data: that is damage, not protection.
            result = pdf_was_repaired(ctx, doc) ? Load::Failed : Load::NeedsPassword;
        }
    }
    fz_always(ctx)
    {
        // Runs on success and on failure alike. The document holds its own reference to the
        // stream, so dropping this one does not close it.
        fz_drop_stream(ctx, stm);
    }
    fz_catch(ctx)
    {
        result = unsupported_security(fz_caught_message(ctx)) ? Load::Unsupported : Load::Failed;
    }
    // A document can exist although the result is not Ok, for instance when a password is missing.
    // It is dropped here, so d.doc is set only after Ok.
    if (result != Load::Ok) {
        pdf_drop_document(ctx, doc);
        doc = nullptr;
    }
    d.doc = doc;
    return result;
}


namespace {

// Runs one parser call under the fault guard; `fallback` when it throws.
template <class T, class F>
T guarded(fz_context* ctx, T fallback, F&& call)
{
    // Volatile for the same reason as in open. The callable must create no objects with
    // destructors, since an error jump would skip them, and must not jump out of the try block
    // itself.
    T volatile result = fallback;
    fz_try(ctx) result = call();
    fz_catch(ctx) return fallback;
    return result;
}

bool is_page_dict(fz_context* ctx, pdf_obj* obj)
{
    return guarded(ctx, false, [&] {
        return pdf_is_dict(ctx, obj) && pdf_name_eq(ctx, pdf_dict_get(ctx, obj, PDF_NAME(Type)), PDF_NAME(Page));
    });
}

} // namespace

bool collect_pages(PdfDocument::Impl& d, uint64_t cap, uint64_t object_cap)
{
    fz_context* ctx = d.ctx;
    pdf_document* doc = d.doc;
    // A failed count gives -1, which skips the loop and leads to the scan of the object table
    // below.
    const int n = guarded(ctx, -1, [&] { return pdf_count_pages(ctx, doc); });
    for (int i = 0; i < n && d.pages.size() < cap; ++i) {
        pdf_obj* p = guarded<pdf_obj*>(ctx, nullptr, [&] { return pdf_keep_obj(ctx, pdf_lookup_page_obj(ctx, doc, i)); });
        // One unreadable page fails the whole call. Pages collected before it stay in d.pages and
        // are released by the destructor of Impl.
        if (!p)
            return false;
        d.pages.push_back(p);
    }
    if (!d.pages.empty())
        return true;
    const int len = xref_len(ctx, doc);
    uint64_t seen = 0;
    // Object 0 heads the free list and is no real object, so the scan starts at 1. Only objects
    // that load count towards object_cap. Pages found this way come in order of object number,
    // which need not be the reading order.
    for (int num = 1; num < len && seen < object_cap && d.pages.size() < cap; ++num) {
        pdf_obj* obj = load_object(ctx, doc, num);
        if (!obj)
            continue;
        ++seen;
        if (is_page_dict(ctx, obj)) {
            // Stores a reference instead of the loaded dictionary, so that ref_of still finds its
            // number: the page in object 12 gives {12, 0}.
            pdf_obj* ref = guarded<pdf_obj*>(ctx, nullptr, [&] { return pdf_new_indirect(ctx, doc, num, 0); });
            if (ref)
                d.pages.push_back(ref);
        }
        // The loaded object is owned here and dropped whether it was a page or not; the new
        // reference does not depend on it.
        pdf_drop_obj(ctx, obj);
    }
    return !d.pages.empty();
}

// Only reads a field and cannot throw, so it needs no guard. Also true for files that opened with
// the empty password.
bool is_encrypted(fz_context* ctx, pdf_document* doc) { return doc->crypt != nullptr; }

int xref_len(fz_context* ctx, pdf_document* doc)
{
    return guarded(ctx, 0, [&] { return pdf_xref_len(ctx, doc); });
}

pdf_obj* load_object(fz_context* ctx, pdf_document* doc, int num)
{
    return guarded<pdf_obj*>(ctx, nullptr, [&]() -> pdf_obj* {
        pdf_xref_entry* e = pdf_get_xref_entry(ctx, doc, num);
        // 'n' marks an object stored directly in the file, 'o' one inside an object stream. Other
        // entries, such as free ones, give null without a load attempt.
        if (e && (e->type == 'n' || e->type == 'o'))
            return pdf_load_object(ctx, doc, num);
        return nullptr;
    });
}

bool is_stream_object(fz_context* ctx, pdf_document* doc, int num)
{
    return guarded(ctx, false, [&] { return pdf_obj_num_is_stream(ctx, doc, num) != 0; });
}

fz_buffer* load_raw_stream(fz_context* ctx, pdf_document* doc, int num)
{
    return guarded<fz_buffer*>(ctx, nullptr, [&] { return pdf_load_raw_stream_number(ctx, doc, num); });
}

int64_t stream_offset(fz_context* ctx, pdf_document* doc, int num)
{
    return guarded<int64_t>(ctx, -1, [&]() -> int64_t {
        pdf_xref_entry* e = pdf_get_xref_entry(ctx, doc, num);
        // Only an object stored directly in the file, whose stream has not been replaced by a
        // buffer in memory, has a usable file position; others give -1.
        return (e && e->type == 'n' && !e->stm_buf) ? e->stm_ofs : -1;
    });
}

void drop(fz_context* ctx, pdf_obj* obj) { pdf_drop_obj(ctx, obj); }
void drop(fz_context* ctx, fz_buffer* buf) { fz_drop_buffer(ctx, buf); }

pdf_obj* trailer(fz_context* ctx, pdf_document* doc)
{
    return guarded<pdf_obj*>(ctx, nullptr, [&] { return pdf_trailer(ctx, doc); });
}

pdf_obj* get(fz_context* ctx, pdf_obj* dict, const char* key)
{
    return guarded<pdf_obj*>(ctx, nullptr, [&] { return pdf_dict_gets(ctx, dict, key); });
}

pdf_obj* resolve(fz_context* ctx, pdf_obj* obj)
{
    return guarded<pdf_obj*>(ctx, nullptr, [&] { return pdf_resolve_indirect_chain(ctx, obj); });
}

#define ZB_MU_PREDICATE(fn, call) \
    bool fn(fz_context* ctx, pdf_obj* obj) { return guarded(ctx, false, [&] { return call(ctx, obj) != 0; }); }

ZB_MU_PREDICATE(is_indirect, pdf_is_indirect)
ZB_MU_PREDICATE(is_dict, pdf_is_dict)
ZB_MU_PREDICATE(is_array, pdf_is_array)
ZB_MU_PREDICATE(is_name, pdf_is_name)
ZB_MU_PREDICATE(is_string, pdf_is_string)
ZB_MU_PREDICATE(is_int, pdf_is_int)
ZB_MU_PREDICATE(is_number, pdf_is_number)
ZB_MU_PREDICATE(is_stream, pdf_is_stream)
#undef ZB_MU_PREDICATE

Ref ref_of(fz_context* ctx, pdf_obj* obj)
{
    // A direct object has no number and gives {0, 0}, which no real object uses.
    if (!is_indirect(ctx, obj))
        return Ref {};
    return Ref { guarded(ctx, 0, [&] { return pdf_to_num(ctx, obj); }),
        guarded(ctx, 0, [&] { return pdf_to_gen(ctx, obj); }) };
}

// The text is borrowed, so it must not be used after the object is gone.
const char* name(fz_context* ctx, pdf_obj* obj)
{
    const char* s = guarded<const char*>(ctx, "", [&] { return pdf_is_name(ctx, obj) ? pdf_to_name(ctx, obj) : ""; });
    return s ? s : "";
}

std::string string_bytes(fz_context* ctx, pdf_obj* obj)
{
    size_t len = 0;
    // The length comes from MuPDF, not from a terminator, so zero bytes survive, as UTF-16 text
    // needs. The std::string is built only after the guard has ended, where no error jump can skip
    // its destructor.
    const char* s = guarded<const char*>(ctx, nullptr, [&]() -> const char* {
        return pdf_is_string(ctx, obj) ? pdf_to_string(ctx, obj, &len) : nullptr;
    });
    return s ? std::string(s, len) : std::string();
}

// A failure looks like a real 0, so callers that must tell them apart ask is_int first.
int to_int(fz_context* ctx, pdf_obj* obj)
{
    return guarded(ctx, 0, [&] { return pdf_to_int(ctx, obj); });
}

double to_real(fz_context* ctx, pdf_obj* obj)
{
    return guarded(ctx, 0.0, [&] { return static_cast<double>(pdf_to_real(ctx, obj)); });
}

int array_len(fz_context* ctx, pdf_obj* arr)
{
    return guarded(ctx, 0, [&] { return pdf_array_len(ctx, arr); });
}

pdf_obj* array_get(fz_context* ctx, pdf_obj* arr, int i)
{
    return guarded<pdf_obj*>(ctx, nullptr, [&] { return pdf_array_get(ctx, arr, i); });
}

int dict_len(fz_context* ctx, pdf_obj* dict)
{
    return guarded(ctx, 0, [&] { return pdf_dict_len(ctx, dict); });
}

pdf_obj* dict_key(fz_context* ctx, pdf_obj* dict, int i)
{
    return guarded<pdf_obj*>(ctx, nullptr, [&] { return pdf_dict_get_key(ctx, dict, i); });
}

pdf_obj* dict_val(fz_context* ctx, pdf_obj* dict, int i)
{
    return guarded<pdf_obj*>(ctx, nullptr, [&] { return pdf_dict_get_val(ctx, dict, i); });
}

// Looks in the dictionary itself, then up its Parent links, as page attributes such as MediaBox
// may be set on a parent node.
pdf_obj* get_inheritable(fz_context* ctx, pdf_obj* dict, pdf_obj* key)
{
    return guarded<pdf_obj*>(ctx, nullptr, [&] { return pdf_dict_get_inheritable(ctx, dict, key); });
}

// The corners may come in any order: [612 792 0 0] gives x0 = 0, y0 = 0, x1 = 612, y1 = 792. Items
// after the fourth are ignored, and `out` stays untouched when the result is false.
bool read_rect(fz_context* ctx, pdf_obj* arr, Rect& out)
{
    if (!is_array(ctx, arr) || array_len(ctx, arr) < 4)
        return false;
    double v[4];
    for (int i = 0; i < 4; ++i) {
        pdf_obj* item = array_get(ctx, arr, i);
        if (!is_number(ctx, item))
            return false;
        v[i] = to_real(ctx, item);
    }
    out.x0 = std::fmin(v[0], v[2]);
    out.x1 = std::fmax(v[0], v[2]);
    out.y0 = std::fmin(v[1], v[3]);
    out.y1 = std::fmax(v[1], v[3]);
    return true;
}

} // namespace mu
} // namespace pdf
