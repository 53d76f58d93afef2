#pragma once
// PDF metadata, the reflow class and a rendered cover, through the PDF
// engine in a child process so that a malformed file cannot end the caller.

#include "meta/FileMetadata.h"

#include <filesystem>

namespace meta {

[[nodiscard]] FileMetadata read_pdf_metadata(const std::filesystem::path& path);

} // namespace meta
