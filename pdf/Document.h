#pragma once
// An opened PDF: the parser's document over the shared source bytes, with its
// page list. Opening refuses hostile files before the parser decodes them.

#include <cstdint>
#include <memory>
#include <variant>
#include <vector>

#include "pdf/Limits.h"

namespace pdf {

class PdfDocument {
public:
    struct Impl;

    explicit PdfDocument(std::unique_ptr<Impl> impl);
    PdfDocument(PdfDocument&&) noexcept;
    PdfDocument& operator=(PdfDocument&&) noexcept;
    ~PdfDocument();

    uint64_t page_count() const;
    Impl& impl() const { return *m_impl; }

private:
    std::unique_ptr<Impl> m_impl;
};

// The document is encrypted and the empty password opens it neither as user
// nor as owner, or its security handler or algorithm is not supported.
struct PdfEncrypted {};

using PdfOpenResult = std::variant<PdfDocument, PdfEncrypted, PdfError>;

using PdfSource = std::shared_ptr<const std::vector<uint8_t>>;

// Only TooLarge and Invalid come back as errors.
PdfOpenResult pdf_open_document(PdfSource source, const PdfLimits& limits);

} // namespace pdf
