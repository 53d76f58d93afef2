#pragma once
// Walking a library folder for its files, picking out the book files, and
// reading one book file's metadata so that a failing reader cannot stop a
// rebuild of the catalogue.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "library/Book.h"

namespace library {

struct ScannedFile {
    std::string rel_path;
    int64_t mtime_ms = 0;
};

struct FolderScan {
    std::vector<ScannedFile> files; // sorted by rel_path, byte order
    std::vector<std::string> unreadable_names;
};

FolderScan scan_library_folder(const std::filesystem::path& folder);
bool is_book_file_name(std::string_view rel_path);

// What a book is inserted from; the metadata readers fill it.
struct ImportRecord {
    BookMeta meta;
    bool comic = false;
};

// The metadata readers' answer for one file (they live outside this folder).
struct FileMetadataResult {
    ImportRecord record;
    std::vector<std::string> filled_from_name;
    bool comic_reader = false;
    bool rar = false;
    std::optional<bool> comic_rtl;
    std::optional<int64_t> comic_pages;
    bool drm = false;
    bool has_cover = false;
    std::optional<bool> pdf_reflowable;
};
using FileMetadataReader = std::function<FileMetadataResult(const std::filesystem::path& path, std::string_view name, std::string_view rel_path)>;

struct ScannedFileRead {
    ImportRecord record;
    std::vector<std::pair<std::string, ProvenanceSource>> field_sources;
    bool drm = false;
    bool has_cover = false;
    std::optional<bool> pdf_reflowable;
    std::optional<bool> comic_rtl;
    std::optional<int64_t> comic_pages;
    std::optional<std::string> comic_format;
};

ScannedFileRead read_book_file_guarded(const FileMetadataReader& reader, const std::filesystem::path& path, std::string_view rel_path);
ImportRecord metadata_from_file_name(std::string_view rel_path);

} // namespace library
