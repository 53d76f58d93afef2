#pragma once
// The one place that knows MuPDF. Every call into it that can meet a damaged
// file runs in a small function of its own under fz_try, so MuPDF's error
// jumps never cross a C++ frame with destructors; failures come back as null
// or false. Callers above this layer hold their containers freely.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

#include "pdf/Document.h"

namespace pdf {

struct PdfDocument::Impl {
    PdfSource source;
    fz_context* ctx = nullptr;
    pdf_document* doc = nullptr;
    std::vector<pdf_obj*> pages; // kept references, in document order

    Impl() = default;
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;
    ~Impl();
};

namespace mu {

struct Ref {
    int num = 0;
    int gen = 0;
    auto operator<=>(const Ref&) const = default;
};

// Context with a bounded cache and silenced warnings; null when out of memory.
fz_context* new_context();

enum class Load : uint8_t { Ok, NeedsPassword, Unsupported, Failed };
Load open(PdfDocument::Impl& d);

// Page objects of the page tree; when it gives none, every page dictionary of
// the object table. At most `cap` entries. False when nothing could be read.
bool collect_pages(PdfDocument::Impl& d, uint64_t cap, uint64_t object_cap);

bool is_encrypted(fz_context* ctx, pdf_document* doc);
int xref_len(fz_context* ctx, pdf_document* doc);

// Loads object `num`; null when it cannot be read. The caller drops it.
pdf_obj* load_object(fz_context* ctx, pdf_document* doc, int num);
bool is_stream_object(fz_context* ctx, pdf_document* doc, int num);
// Stored data before filters (decrypted); null on failure. The caller drops it.
fz_buffer* load_raw_stream(fz_context* ctx, pdf_document* doc, int num);
int64_t stream_offset(fz_context* ctx, pdf_document* doc, int num);
void drop(fz_context* ctx, pdf_obj* obj);
void drop(fz_context* ctx, fz_buffer* buf);

// Object access; null, 0 or false when absent, of another kind or unreadable.
// Lookups follow indirect references.
pdf_obj* trailer(fz_context* ctx, pdf_document* doc);
pdf_obj* get(fz_context* ctx, pdf_obj* dict, const char* key);
pdf_obj* resolve(fz_context* ctx, pdf_obj* obj);
bool is_indirect(fz_context* ctx, pdf_obj* obj);
bool is_dict(fz_context* ctx, pdf_obj* obj);
bool is_array(fz_context* ctx, pdf_obj* obj);
bool is_name(fz_context* ctx, pdf_obj* obj);
bool is_string(fz_context* ctx, pdf_obj* obj);
bool is_int(fz_context* ctx, pdf_obj* obj);
bool is_number(fz_context* ctx, pdf_obj* obj);
bool is_stream(fz_context* ctx, pdf_obj* obj); // true only for an indirect reference to a stream
Ref ref_of(fz_context* ctx, pdf_obj* obj);
const char* name(fz_context* ctx, pdf_obj* obj); // "" unless a name
std::string string_bytes(fz_context* ctx, pdf_obj* obj);
int to_int(fz_context* ctx, pdf_obj* obj);
double to_real(fz_context* ctx, pdf_obj* obj);
int array_len(fz_context* ctx, pdf_obj* arr);
pdf_obj* array_get(fz_context* ctx, pdf_obj* arr, int i);
int dict_len(fz_context* ctx, pdf_obj* dict);
pdf_obj* dict_key(fz_context* ctx, pdf_obj* dict, int i);
pdf_obj* dict_val(fz_context* ctx, pdf_obj* dict, int i);
pdf_obj* get_inheritable(fz_context* ctx, pdf_obj* dict, pdf_obj* key); // key: PDF_NAME(...)

struct Rect {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};
// A four-number array as a normalised rectangle; false when it is not one.
bool read_rect(fz_context* ctx, pdf_obj* arr, Rect& out);

} // namespace mu
} // namespace pdf
