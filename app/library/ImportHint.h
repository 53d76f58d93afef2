#pragma once
// The metadata an add-on leaves beside a file it hands to the import, read
// with every value checked and laid over the record built from the file: it
// fills gaps and replaces guesses, never what the file itself says.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/ImportRecord.h"
#include "library/ImportSideFiles.h"
#include "meta/FileMetadata.h"

namespace app::lib_open {

inline constexpr std::size_t HINT_FILE_LIMIT = 65536;

bool valid_addon_id(std::string_view id);
std::optional<std::string> clean_hint_text(std::string_view text, std::size_t limit);
// Nothing for malformed JSON, a duplicate key or a value of the wrong type.
std::optional<library::ImportHint> parse_import_hint(std::string_view text);

// Reads the hint beside `origin` and lays it over `book`; the applied hint
// only when it names a valid add-on.
std::optional<library::AppliedHint> apply_import_hint(const std::filesystem::path& origin, const meta::FileMetadata& metadata,
    library::BookMeta& book, std::vector<library::FieldSource>& field_sources);
std::optional<library::AppliedHint> apply_hint(const library::ImportHint& hint, const meta::FileMetadata& metadata,
    library::BookMeta& book, std::vector<library::FieldSource>& field_sources);

// The bytes of a small plain file (1 to `limit` bytes); nothing otherwise.
std::optional<std::vector<uint8_t>> read_small_file(const std::filesystem::path& path, std::size_t limit);

} // namespace app::lib_open
