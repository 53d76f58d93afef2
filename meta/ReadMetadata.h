#pragma once
// The one entry through which a book file's own metadata is read. It never
// fails: problems are reported inside the record, and the file name fills
// what the file left open.

#include "meta/FileMetadata.h"

#include "reader/Limits.h"

#include <filesystem>
#include <string_view>

namespace meta {

// The archive limits of the EPUB route.
reader::ReaderLimits epub_read_limits();

// `name` chooses the route and feeds the file-name fallback; it may differ
// from the file's own name (a staged copy).
[[nodiscard]] FileMetadata read_book_metadata(const std::filesystem::path& path, std::string_view name);

// EPUB and KEPUB: container, protection markers, package metadata and cover.
[[nodiscard]] FileMetadata read_epub_metadata(const std::filesystem::path& path);

} // namespace meta
