#pragma once
// Limits handed to every PDF step, the options of a PDF-to-EPUB conversion,
// and the error value of PDF processing.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pdf {

// Size and count bounds of the work on one document. Callers use the defaults.
struct PdfLimits {
    uint64_t max_source_bytes = 268435456; // 256 MiB
    uint64_t max_pages = 10000;
    uint64_t max_pixels = 25000000;
    uint64_t max_outline_entries = 2000;
    uint64_t max_outline_depth = 32;
    uint64_t max_images = 500;
    uint64_t max_image_bytes = 16777216; // 16 MiB
    uint64_t max_total_image_bytes = 134217728; // 128 MiB
    uint64_t max_glyphs = 20000000;
    uint64_t max_text_bytes = 67108864; // 64 MiB
    uint64_t max_output_bytes = 268435456; // 256 MiB
    uint64_t max_stream_bytes = 33554432; // 32 MiB
    uint32_t cover_width = 600;
};

struct PdfToEpubOptions {
    std::string modified = "2000-01-01T00:00:00Z";
    std::vector<std::string> authors;
    std::optional<std::string> title;
    std::optional<std::string> language;
    bool cover = true;
};

enum class PdfErrorKind : uint8_t {
    TooLarge = 0,
    Invalid = 1,
    Protected = 2,
    Scanned = 3,
    GarbledText = 4,
    Cancelled = 5,
    Io = 6,
    Write = 7,
};

struct PdfError {
    PdfErrorKind kind = PdfErrorKind::Invalid;
    std::string message; // kept only for Io and Write

    static PdfError of(PdfErrorKind kind) { return PdfError { kind, {} }; }
    static PdfError io(std::string message) { return PdfError { PdfErrorKind::Io, std::move(message) }; }
    static PdfError write(std::string message) { return PdfError { PdfErrorKind::Write, std::move(message) }; }

    // "pdf.too_large", "pdf.invalid" … ; the message never becomes part of it.
    std::string_view code() const;
    bool operator==(const PdfError&) const = default;
};

std::string_view pdf_error_code(PdfErrorKind kind);

// Asked by the long steps; answers true once the job was cancelled.
class CancelCheck {
public:
    CancelCheck() = default;
    explicit CancelCheck(std::function<bool()> test)
        : m_test(std::move(test))
    {
    }
    bool is_cancelled() const { return m_test && m_test(); }

private:
    std::function<bool()> m_test;
};

} // namespace pdf
