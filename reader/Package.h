#pragma once
// The EPUB package document: identifiers, metadata, manifest, spine and guide.
// Elements are matched by their local name exactly, attributes by their full
// name as written, and of several equal attributes the first counts. Broken
// entries are left out one by one; only an unreadable document fails.

#include "reader/Bytes.h"
#include "reader/DocElement.h"
#include "reader/Error.h"
#include "reader/Limits.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace reader {

struct ManifestItem {
    std::string path; // the book path its href resolves to
    std::optional<std::string> id;
    std::string media_type; // empty when missing
    std::optional<std::string> properties;
};

struct SpineItemRef {
    std::string idref;
    std::optional<std::string> id;
    std::optional<std::string> linear;
    std::optional<std::string> properties;
};

struct GuideReference {
    std::string path;
    std::optional<std::string> type;
    std::optional<std::string> title;
    std::optional<std::string> fragment; // after the first '#'; absent without one
};

struct PackageDocument {
    std::vector<std::string> identifiers; // every identifier's text, trimmed, in document order
    std::optional<std::string> unique_identifier;
    std::vector<DocAttribute> attributes; // dir, prefix, version, xml:lang, unique-identifier
    // A copy of the metadata element with the package element's namespace
    // declarations added where it lacks them.
    std::optional<DocElement> metadata;
    std::vector<ManifestItem> manifest;
    std::optional<std::string> spine_toc;
    std::optional<std::string> page_progression_direction;
    std::vector<SpineItemRef> spine;
    std::vector<GuideReference> guide;
};

// References resolve against the folder of package_path (a book path).
[[nodiscard]] ReaderResult<PackageDocument> parse_package_document(ByteView bytes, std::string_view package_path,
    const ReaderLimits& limits);

} // namespace reader
