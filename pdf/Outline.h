#pragma once
// The outline (bookmarks) of a PDF as a tree of titled entries with page indexes.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pdf/Document.h"

namespace pdf {

struct OutlineEntry {
    std::optional<uint64_t> page;
    std::string title;
    std::vector<OutlineEntry> children;
    bool operator==(const OutlineEntry&) const = default;
};

// Never fails: whatever cannot be read is left out.
std::vector<OutlineEntry> pdf_read_outline(const PdfDocument& doc, const PdfLimits& limits);

} // namespace pdf
