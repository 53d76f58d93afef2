/*
 * Describes a partial change to one book as a record of separately optional fields, so a
 * default-constructed edit asks for no change. Validation needs only the edit and reports through
 * its result; applying works in place on a BookMeta and returns nothing.
 */
#pragma once
// The one record through which metadata changes reach the library, its
// validation, and how it changes one book's metadata in memory.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/Book.h"
#include "library/Error.h"

namespace library {

// Unset (leave alone), clear, or set.
template <class T>
using Change = std::optional<std::optional<T>>;

inline constexpr double MAX_SERIES_INDEX = 1000000.0;

struct BookEdit {
    std::optional<std::string> title;
    // Assigning plain `std::nullopt` resets the outer optional and so leaves the value alone;
    // clearing needs an outer optional that holds an empty inner one.
    Change<std::string> title_sort, subtitle, description, publisher, published;
    std::optional<std::vector<Contributor>> authors;
    std::optional<std::vector<SeriesRef>> series;
    std::optional<double> renumber_from;
    // A set but empty list differs from an unset one. The add and remove vectors have no unset
    // state: empty just means nothing is listed.
    std::optional<std::vector<std::string>> tags;
    std::vector<std::string> tags_add, tags_remove;
    std::optional<std::vector<std::string>> languages;
    std::optional<std::string> language;
    std::optional<std::vector<Identifier>> identifiers;
    std::vector<Identifier> identifiers_add;
    Change<Original> original;
    Change<uint8_t> rating;
    std::optional<bool> favourite;
    std::optional<ReadingStatus> status;
};

[[nodiscard]] LibResult<void> validate_book_edit(const BookEdit& edit);
void apply_edit_to_meta(const BookEdit& edit, BookMeta& meta, std::size_t position);

enum class CalibreItemCode : uint8_t {
    no_files,
    already_in_library,
    source_missing,
    source_unreadable,
    disk_full,
    library_error,
    internal,
    format_missing,
    format_unreadable,
    format_not_kept,
    cover_unreadable,
    added_to_existing,
};
std::optional<CalibreItemCode> calibre_item_code_str(std::string_view text);
const char* calibre_item_code_text(CalibreItemCode code);

} // namespace library
