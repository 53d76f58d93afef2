/*
 * Maps the kinds of PDF errors to fixed code strings with static storage, so a returned view stays
 * valid after the PdfError it came from is gone.
 */
#include "pdf/Limits.h"

namespace pdf {

std::string_view pdf_error_code(PdfErrorKind kind)
{
    switch (kind) {
    case PdfErrorKind::TooLarge:
        return "pdf.too_large";
    case PdfErrorKind::Invalid:
        return "pdf.invalid";
    case PdfErrorKind::Protected:
        return "pdf.protected";
    case PdfErrorKind::Scanned:
        return "pdf.scanned";
    case PdfErrorKind::GarbledText:
        return "pdf.garbled_text";
    case PdfErrorKind::Cancelled:
        return "pdf.cancelled";
    case PdfErrorKind::Io:
        return "pdf.io";
    case PdfErrorKind::Write:
        return "pdf.write";
    }
    // Reached only by a value outside the enumerators, such as a cast 8.
    return "pdf.invalid";
}

std::string_view PdfError::code() const { return pdf_error_code(kind); }

} // namespace pdf
