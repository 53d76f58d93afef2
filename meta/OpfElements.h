#pragma once
// Reading package-document elements: their own text, EPUB 3 refinements and
// EPUB 2 meta name/content pairs.

#include "reader/DocElement.h"

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace meta {

struct Refinement {
    std::string property; // trimmed, ASCII lower case
    std::string value;    // trimmed
    std::optional<std::string> scheme;
};

// Refined id (without "#") to its refinements in document order.
using RefinementMap = std::unordered_map<std::string, std::vector<Refinement>>;

[[nodiscard]] RefinementMap build_refinements(const reader::DocElement& root);

// The direct text children joined, cut before the first "<".
[[nodiscard]] std::string element_text(const reader::DocElement& element);

// The first attribute with this local name, "xmlns" attributes ignored.
[[nodiscard]] const std::string* attribute_local(const reader::DocElement& element, std::string_view local);

[[nodiscard]] std::optional<std::string> refined_property(const RefinementMap& map,
    const reader::DocElement& element, std::string_view property);

[[nodiscard]] std::optional<std::string> meta_content(const std::vector<const reader::DocElement*>& metas,
    std::string_view name);

} // namespace meta
