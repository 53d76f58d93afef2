#pragma once
// A small strict XML parser for documents that come from outside (book files,
// comic archives, add-on scripts). It builds the whole tree in one pass,
// refuses document type declarations and stops at fixed limits, so no input
// can make it use unbounded memory or time.

#include "platform/Result.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace xml {

// Namespace names are shared by every element and binding that uses them.
using NamespaceName = std::shared_ptr<const std::string>;

struct XmlElement {
    std::string name; // local name, prefix dropped
    NamespaceName ns; // null when the element is in no namespace
    // Declarations are left out. Keys: "name", "xml:lang", or "{ns}local".
    std::vector<std::pair<std::string, std::string>> attrs;
    std::string text; // character data before the first child
    std::string tail; // character data after the end tag, inside the parent
    std::vector<XmlElement> children;

    // The first attribute with this key, or null.
    const std::string* attr(std::string_view key) const;
};

struct XmlLimits {
    std::size_t max_depth = 32;
    std::size_t max_elements = 20000;
    std::size_t max_attributes = 64; // per start tag, declarations included
    std::size_t max_name_bytes = 256;
};

// The limits every caller uses.
inline constexpr XmlLimits kStandardXmlLimits {};

enum class XmlError : std::uint8_t {
    Dtd,
    Malformed,
    TooDeep,
    TooMany,
    Entity,
    Character,
    Namespace,
};

// "dtd", "malformed", "too_deep", "too_many", "entity", "character", "namespace".
std::string_view xml_error_text(XmlError e);

inline constexpr std::string_view kXmlNamespace = "http://www.w3.org/XML/1998/namespace";

// Parses one complete UTF-8 document (a leading byte order mark is skipped).
[[nodiscard]] platform::Result<XmlElement, XmlError> xml_parse_document(std::string_view text,
    const XmlLimits& limits = kStandardXmlLimits);

} // namespace xml
