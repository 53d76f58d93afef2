#pragma once
// One book file turned into what an import records: the metadata its reader
// finds (comics completed by guesses from the file and folder names) and the
// book record with the fields that were only guessed.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/Book.h"
#include "library/FolderScan.h"
#include "library/Insert.h"
#include "meta/FileMetadata.h"

namespace app::lib_open {

struct ImportFileMetadata {
    meta::FileMetadata metadata;
    bool comic = false;
    std::optional<bool> comic_rtl; // unknown for books
    std::optional<uint64_t> page_count;
};

// Never fails: problems are in metadata.problem.
ImportFileMetadata read_file_metadata(const std::filesystem::path& path, std::string_view file_name, std::string_view origin);

struct ImportBookRecord {
    library::BookMeta book;
    std::vector<library::FieldSource> field_sources;
};
ImportBookRecord import_record_from_meta(const meta::FileMetadata& metadata, std::string_view file_name);

// The first number of a name ("Saga #012 (2019)" gives 12).
std::optional<double> issue_number(std::string_view text);

// A comic without a series gets one from its file name or folder.
void guess_comic_series(meta::FileMetadata& metadata, std::string_view file_name, std::string_view origin);

// The metadata readers as the catalogue rebuild from a folder's files asks them.
library::FileMetadataResult scanned_file_metadata(const std::filesystem::path& path, std::string_view name,
    std::string_view rel_path);

} // namespace app::lib_open
