#pragma once
// Which original file of a book a conversion starts from: what converts to
// what, in which order the candidates are tried, and which one is usable.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace library {

enum class ConvertTarget : uint8_t { epub, kepub, azw3 };
const char* target_word(ConvertTarget t);

struct ConversionCandidate {
    int64_t id = 0;
    std::string format; // stored format word
    std::string path;
    std::string sha256;
    bool missing = false;
    bool drm = false;
    std::optional<bool> pdf_reflowable;
    bool operator==(const ConversionCandidate&) const = default;
};

// 0 EPUB, 1 KEPUB, 2 FictionBook, 3 CBZ, 4 PDF; none when the format does
// not convert to the target.
std::optional<uint8_t> conversion_route(ConvertTarget target, std::string_view format);
bool has_original_in_target_format(const std::vector<ConversionCandidate>& candidates, ConvertTarget target);
std::vector<ConversionCandidate> keep_convertible_originals(const std::vector<ConversionCandidate>& candidates, ConvertTarget target);
bool has_non_fixed_original(const std::vector<ConversionCandidate>& candidates);
std::vector<ConversionCandidate> drop_fixed_layout_pdfs(const std::vector<ConversionCandidate>& candidates);
// Stable: by route, and PDFs reflowable first, then unknown, then fixed.
void order_conversion_sources(std::vector<ConversionCandidate>& candidates, ConvertTarget target);
std::optional<ConversionCandidate> first_usable_original(const std::vector<ConversionCandidate>& candidates);

} // namespace library
