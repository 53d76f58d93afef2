#pragma once
// Title, authors and one series read from a file name, for what the file
// itself left empty.

#include "meta/FileMetadata.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace meta {

// Fills title, authors (only when the record has no author at all) and series
// when they are empty, noting each in filled_from_name.
void fill_from_file_name(FileMetadata& record, std::string_view name);

// The name without ".fb2.zip", ".kepub.epub" or its last extension.
[[nodiscard]] std::string file_name_stem(std::string_view name);

// Split at " - ", " – " and " — "; trimmed, empty parts dropped.
[[nodiscard]] std::vector<std::string> split_on_dashes(std::string_view text);

// A series name and its trailing number ("Harbour #2", "Берег, том 2").
// With need_marker set, a volume word or "#"/"№" must precede the number.
[[nodiscard]] std::optional<std::pair<double, std::string>> split_trailing_number(std::string_view text,
    bool need_marker);

// A decimal number in [0, 100000); "," reads as ".".
[[nodiscard]] std::optional<double> parse_series_number(std::string_view text);

// Made only of numbers and numbering words ("Vol. 3", "ch 12").
[[nodiscard]] bool is_numbering_only(std::string_view text);

// "Title (2020) [scan]" -> "Title".
[[nodiscard]] std::string strip_trailing_brackets(std::string_view text);

[[nodiscard]] bool has_number(std::string_view text);

} // namespace meta
