#pragma once
// META-INF/container.xml: where an EPUB's package document is.

#include "reader/Bytes.h"
#include "reader/Error.h"
#include "reader/Limits.h"

#include <string>

namespace reader {

// The book path of the package document: the first rootfile whose media type
// is "application/oebps-package+xml" (any letter case), else the first
// rootfile. No usable rootfile or full-path, a refused path or one longer
// than max_path_bytes: corrupt.
[[nodiscard]] ReaderResult<std::string> parse_container_xml(ByteView bytes, const ReaderLimits& limits);

} // namespace reader
