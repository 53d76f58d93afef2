#pragma once
// Where a book file lies inside the library folder: under its author (or
// "Comics"), its series and a name from its title, made unique against the
// files of other books and against anything already on disk.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "library/Book.h"
#include "library/Error.h"
#include "library/Names.h"

namespace library {

inline constexpr int MAX_NAME_TRIES = 10000;

struct CurrentFile {
    int64_t id = 0;
    std::string path;
};

// A free relative path "<folders>/<stem>[ (n)].<extension>". A file whose
// current path has the key of a candidate keeps that candidate (letter case
// may change); stems of other books' files, paths of other files and names on
// disk (in any letter case) are passed over.
[[nodiscard]] LibResult<std::string> plan_file_path(sql::Connection& c, const std::filesystem::path& library_folder,
    int64_t book_id, const std::optional<CurrentFile>& current, const std::vector<std::string>& folder_parts,
    const std::string& stem, const std::string& format_word);

// Where one stored file belongs now by its book's metadata; its current path
// when no place can be planned.
[[nodiscard]] LibResult<std::string> plan_existing_file_path(sql::Connection& c, const std::filesystem::path& library_folder,
    const std::optional<Placeholders>& names, const FileRecord& file);

// The extension of a format word: "kepub" is written "kepub.epub".
std::string extension_for_format(const std::string& format_word);

// Something exists at the relative path, in this letter case or another.
bool exists_in_any_case(const std::filesystem::path& library_folder, const std::string& rel_path);

} // namespace library
