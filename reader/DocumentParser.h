#pragma once
// The lenient parser of book documents (XHTML, SVG, NCX, package XML). A
// repair pass rewrites the text into something close to well-formed XML
// (removing declarations, comments, document type declarations and forbidden
// characters, normalising references, escaping every '<' that begins no
// recognisable markup); the pull reader then reads it and a tree builder
// closes and ignores tags as needed, restarting after errors. Malformed markup
// never fails the parse; an exceeded limit or the absence of any element does.

#include "reader/Bytes.h"
#include "reader/DocElement.h"
#include "reader/Error.h"
#include "reader/Limits.h"

#include <cstdint>
#include <functional>
#include <string_view>

namespace reader {

struct DocumentLimits {
    std::uint64_t max_depth = 256;                  // the document element is level 1
    std::uint64_t max_elements = 2000000;
    std::uint64_t max_attributes_per_element = 256; // counted before any is dropped
    std::uint64_t max_attributes_total = 500000;    // attributes kept
    std::uint64_t max_bytes = 167772160;            // budget of the tree's byte accounting
    // Offered each attribute's local name, ASCII lower-cased; namespace
    // declarations always stay. Empty: every attribute stays.
    std::function<bool(std::string_view)> attribute_filter;
};

// The five document limits of a ReaderLimits, without an attribute filter.
DocumentLimits document_limits(const ReaderLimits& limits);

// The document element, or too_large (a limit) or corrupt (no element).
// html_mode closes head at body and treats void elements as empty.
[[nodiscard]] ReaderResult<DocElement> sanitize_document(std::string_view text, const DocumentLimits& limits,
    bool html_mode);

// For the package-level files of an EPUB (container, package document,
// encryption list): refuses more than max_document_bytes, decodes the bytes
// and parses them in XML mode without an attribute filter.
[[nodiscard]] ReaderResult<DocElement> parse_book_xml(ByteView bytes, const ReaderLimits& limits);

} // namespace reader
