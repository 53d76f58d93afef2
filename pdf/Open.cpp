/*
 * Opens a PDF in stages, the cheap checks first: source size, then a scan of the raw bytes, then
 * the parser, the page count and last the stream objects as the parser sees them. One OpenBudget
 * is charged by the raw scan and again by the object check, so work done in the first leaves less
 * for the second. The ranges the scan measured are handed on so that the same bytes need not be
 * inflated twice.
 */
#include <array>

#include "pdf/Document.h"
#include "pdf/Mu.h"
#include "pdf/Scan.h"

namespace pdf {

namespace {

constexpr uint64_t kMaxCheckedObjects = 200000;

PdfError too_large() { return PdfError::of(PdfErrorKind::TooLarge); }
PdfError invalid() { return PdfError::of(PdfErrorKind::Invalid); }

struct Chain {
    std::array<FilterKind, 2> kinds {};
    size_t count = 0;
    bool too_long = false;
};

// The filters of one stream dictionary, as the parser decoded them.
Chain stream_chain(fz_context* ctx, pdf_obj* dict)
{
    Chain c;
    pdf_obj* filter = mu::get(ctx, dict, "Filter");
    pdf_obj* f = mu::get(ctx, dict, "F");
    // An array under either key wins over a single name, and within each form Filter wins over F.
    pdf_obj* arr = mu::is_array(ctx, filter) ? filter : mu::is_array(ctx, f) ? f : nullptr;
    auto kind_of = [ctx](pdf_obj* n) {
        const std::string_view s = mu::name(ctx, n);
        return filter_kind({ reinterpret_cast<const uint8_t*>(s.data()), s.size() });
    };
    if (arr) {
        const int n = mu::array_len(ctx, arr);
        // Returning here keeps count within the two slots of kinds; the caller refuses on too_long
        // without reading them.
        if (n > 2) {
            c.too_long = true;
            return c;
        }
        for (int i = 0; i < n; ++i) {
            pdf_obj* item = mu::array_get(ctx, arr, i);
            // The chain ends at the first item that is not a name, so [/FlateDecode 5] counts as
            // one filter.
            if (!mu::is_name(ctx, item))
                break;
            c.kinds[c.count++] = kind_of(item);
        }
        return c;
    }
    pdf_obj* single = mu::is_name(ctx, filter) ? filter : mu::is_name(ctx, f) ? f : nullptr;
    if (single)
        c.kinds[c.count++] = kind_of(single);
    return c;
}

// Measures what the parser knows of every stream object; catches lengths and
// filters given by reference and streams that only the repair scan found.
bool stream_objects_pass(PdfDocument::Impl& d, const PdfLimits& limits, const RawScan& scan, OpenBudget& budget)
{
    fz_context* ctx = d.ctx;
    const bool encrypted = mu::is_encrypted(ctx, d.doc);
    const int len = mu::xref_len(ctx, d.doc);
    uint64_t used = 0;
    // Slots that load nothing do not count towards the cap, but objects that are not streams do.
    for (int num = 0; num < len && used < kMaxCheckedObjects; ++num) {
        pdf_obj* obj = mu::load_object(ctx, d.doc, num);
        if (!obj)
            continue;
        ++used;
        if (!mu::is_stream_object(ctx, d.doc, num)) {
            mu::drop(ctx, obj);
            continue;
        }
        const Chain chain = stream_chain(ctx, obj);
        mu::drop(ctx, obj);
        if (chain.too_long)
            return false;
        const ChainVerdict verdict = chain_verdict({ chain.kinds.data(), chain.count });
        if (verdict == ChainVerdict::Refuse)
            return false;
        if (verdict != ChainVerdict::MeasureFlate)
            continue;
        fz_buffer* raw = mu::load_raw_stream(ctx, d.doc, num);
        if (!raw)
            continue;
        unsigned char* data = nullptr;
        const size_t size = fz_buffer_storage(ctx, raw, &data);
        const int64_t ofs = mu::stream_offset(ctx, d.doc, num);
        // The raw scan is trusted only on an exact match of offset and length; a stream whose
        // range differs in either is measured here. In an encrypted file the loaded bytes may
        // differ from those in the source, so no range is reused.
        const bool seen = !encrypted && ofs >= 0
            && scan.measured.contains(MeasuredRange { static_cast<uint64_t>(ofs), size });
        const bool fits = seen || check_flate_size({ data, size }, limits.max_stream_bytes, &budget) == FlateCheck::Ok;
        // The buffer is dropped only after the check, because data points into it.
        mu::drop(ctx, raw);
        if (!fits)
            return false;
    }
    return true;
}

} // namespace

PdfDocument::PdfDocument(std::unique_ptr<Impl> impl)
    : m_impl(std::move(impl))
{
}
// Defaulted here, where Impl is a complete type, as the destruction of a unique_ptr requires.
PdfDocument::PdfDocument(PdfDocument&&) noexcept = default;
PdfDocument& PdfDocument::operator=(PdfDocument&&) noexcept = default;
PdfDocument::~PdfDocument() = default;

uint64_t PdfDocument::page_count() const { return m_impl->pages.size(); }

PdfOpenResult pdf_open_document(PdfSource source, const PdfLimits& limits)
{
    if (!source)
        return invalid();
    if (source->size() > limits.max_source_bytes)
        return too_large();

    OpenBudget budget = OpenBudget::for_source(source->size());
    // Must run before the source is moved into impl; the result keeps offsets and no pointers.
    const RawScan scan = scan_raw_streams(*source, limits, budget);
    if (scan.refused)
        return too_large();

    auto impl = std::make_unique<PdfDocument::Impl>();
    impl->source = std::move(source);
    impl->ctx = mu::new_context();
    if (!impl->ctx)
        return invalid();
    switch (mu::open(*impl)) {
    case mu::Load::Ok:
        break;
    case mu::Load::NeedsPassword:
    case mu::Load::Unsupported:
        return PdfEncrypted {};
    case mu::Load::Failed:
        return invalid();
    }
    // One page more than allowed tells a document over the limit from one exactly at it: 500 gives
    // 501. The largest value is kept as it is, since adding one would wrap to 0.
    const uint64_t cap = limits.max_pages == UINT64_MAX ? UINT64_MAX : limits.max_pages + 1;
    if (!mu::collect_pages(*impl, cap, kMaxCheckedObjects))
        return invalid();
    if (impl->pages.size() > limits.max_pages)
        return too_large();
    if (!stream_objects_pass(*impl, limits, scan, budget))
        return too_large();
    return PdfDocument(std::move(impl));
}

} // namespace pdf
