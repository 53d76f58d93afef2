/*
 * Finds the package document's path by parsing the container XML, choosing one rootfile element
 * and resolving its full-path attribute as a book path.
 */
#include "reader/Container.h"

#include "reader/BookPath.h"
#include "reader/DocumentParser.h"
#include "reader/Text.h"

namespace reader {

ReaderResult<std::string> parse_container_xml(ByteView bytes, const ReaderLimits& limits)
{
    DocElement root = ZB_TRY(parse_book_xml(bytes, limits));
    auto rootfiles = collect_elements(root, "rootfile");
    if (rootfiles.empty())
        return platform::err(ReaderError::corrupt);
    // The first rootfile stands in until one with the wanted media type replaces it.
    const DocElement* chosen = rootfiles.front();
    for (const DocElement* r : rootfiles) {
        const std::string* type = r->attribute("media-type");
        if (type && equals_ascii_nocase(trim_space(*type), "application/oebps-package+xml")) {
            chosen = r;
            break;
        }
    }
    const std::string* fullPath = chosen->attribute("full-path");
    if (!fullPath)
        return platform::err(ReaderError::corrupt);
    // The empty folder makes the path relative to the archive root. Trimming comes first so that
    // outer spaces do not become part of the path.
    auto path = resolve_href("", href_strip_fragment(trim_space(*fullPath)));
    if (!path || path->size() > limits.max_path_bytes)
        return platform::err(ReaderError::corrupt);
    return std::move(*path);
}

} // namespace reader
