/*
 * Ranks a book's original files by how they suit a conversion target and picks the one to start
 * from. conversion_route is the base: a number means the format can be converted, and the lower
 * number goes first. The list functions filter or sort candidates by it and by what is known of a
 * PDF's layout. first_usable_original takes the first that is present and free of DRM in the order
 * given, so sorting must come before it.
 */
#include "library/ConvertSource.h"

#include <algorithm>

namespace library {

namespace {

bool usable(const ConversionCandidate& c) { return !c.missing && !c.drm; }

int pdf_rank(const ConversionCandidate& c)
{
    if (c.format != "pdf")
        return 0;
    if (!c.pdf_reflowable)
        return 1;
    return *c.pdf_reflowable ? 0 : 2;
}

// An unknown layout does not count as fixed: an empty optional compared with false gives false, so
// such a PDF stays a candidate.
bool fixed_pdf(const ConversionCandidate& c) { return c.format == "pdf" && c.pdf_reflowable == false; }

} // namespace

const char* target_word(ConvertTarget t)
{
    switch (t) {
    case ConvertTarget::epub:
        return "epub";
    case ConvertTarget::kepub:
        return "kepub";
    case ConvertTarget::azw3:
        break;
    }
    return "azw3";
}

// A KEPUB or CBZ has a route to AZW3 only and an EPUB none to itself, while FictionBook and PDF
// have one to each target.
std::optional<uint8_t> conversion_route(ConvertTarget target, std::string_view format)
{
    if (format == "epub")
        return target == ConvertTarget::epub ? std::nullopt : std::optional<uint8_t>(0);
    if (format == "kepub")
        return target == ConvertTarget::azw3 ? std::optional<uint8_t>(1) : std::nullopt;
    if (format == "fb2" || format == "fbz" || format == "fb2.zip")
        return 2;
    if (format == "cbz")
        return target == ConvertTarget::azw3 ? std::optional<uint8_t>(3) : std::nullopt;
    if (format == "pdf")
        return 4;
    return std::nullopt;
}

bool has_original_in_target_format(const std::vector<ConversionCandidate>& candidates, ConvertTarget target)
{
    const std::string_view word = target_word(target);
    return std::any_of(candidates.begin(), candidates.end(), [&](const auto& c) { return c.format == word && usable(c); });
}

std::vector<ConversionCandidate> keep_convertible_originals(const std::vector<ConversionCandidate>& candidates, ConvertTarget target)
{
    std::vector<ConversionCandidate> out;
    for (const auto& c : candidates)
        if (conversion_route(target, c.format))
            out.push_back(c);
    return out;
}

bool has_non_fixed_original(const std::vector<ConversionCandidate>& candidates)
{
    return std::any_of(candidates.begin(), candidates.end(), [](const auto& c) { return !fixed_pdf(c); });
}

std::vector<ConversionCandidate> drop_fixed_layout_pdfs(const std::vector<ConversionCandidate>& candidates)
{
    std::vector<ConversionCandidate> out;
    for (const auto& c : candidates)
        if (!fixed_pdf(c))
            out.push_back(c);
    return out;
}

void order_conversion_sources(std::vector<ConversionCandidate>& candidates, ConvertTarget target)
{
    std::stable_sort(candidates.begin(), candidates.end(), [&](const auto& a, const auto& b) {
        // Formats without a route get 255 and sort last. For AZW3, a PDF, a CBZ and an EPUB get 4,
        // 3 and 0, so the order becomes EPUB, CBZ, PDF.
        const uint8_t ra = conversion_route(target, a.format).value_or(255), rb = conversion_route(target, b.format).value_or(255);
        if (ra != rb)
            return ra < rb;
        return pdf_rank(a) < pdf_rank(b);
    });
}

std::optional<ConversionCandidate> first_usable_original(const std::vector<ConversionCandidate>& candidates)
{
    for (const auto& c : candidates)
        if (usable(c))
            return c;
    return std::nullopt;
}

} // namespace library
