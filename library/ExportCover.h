#pragma once
// A book's stored cover picture for the export job, or nothing, in which
// case the job makes a picture of its own. Never an error.

#include <filesystem>
#include <optional>
#include <string>

#include "library/Book.h"

namespace library {

struct CoverPicture {
    std::string bytes;
    std::string mime; // "image/png", "image/jpeg" or "image/webp"
};

std::optional<CoverPicture> read_export_cover(const std::filesystem::path& library_folder, const BookRecord& book);

} // namespace library
