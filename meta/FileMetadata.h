/*
 * Plain value types that carry what is known about one book, with lists for what may occur several
 * times and optionals for what may be absent.
 */
#pragma once
// What one book file says about itself.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace meta {

enum class PersonRole : std::uint8_t {
    author = 0,
    translator = 1,
    editor = 2,
    illustrator = 3,
};

struct MetaPerson {
    std::string name;
    std::optional<std::string> sort; // "Last, First"
    // Defaults to author, so a person added without a role keeps fill_from_file_name from adding
    // authors of its own.
    PersonRole role = PersonRole::author;
    bool operator==(const MetaPerson&) const = default;
};

struct MetaSeries {
    // A double, so a volume such as 2.5 fits; unset when the number is not known.
    std::optional<double> index;
    std::string name;
    bool operator==(const MetaSeries&) const = default;
};

struct MetaIdentifier {
    std::string scheme; // lower case: "isbn", "asin", "uuid", "doi" or the package's own
    std::string value;
    bool operator==(const MetaIdentifier&) const = default;
};

struct MetaCover {
    std::vector<std::uint8_t> bytes;
    std::string mime; // "image/png", "image/jpeg", "image/gif" or "image/webp"
};

enum class ReadProblem : std::uint8_t {
    unreadable = 0,
    too_large = 1,
    suspicious_archive = 2,
    unsupported = 3,
};

// The vectors do not enforce these limits; the code that builds a list applies them, as
// authors_from does with kMaxPeople.
inline constexpr std::size_t kMaxPeople = 50;
inline constexpr std::size_t kMaxSeries = 10;
inline constexpr std::size_t kMaxIdentifiers = 20;
inline constexpr std::size_t kMaxTags = 50;

struct FileMetadata {
    std::vector<MetaPerson> people;
    std::vector<MetaSeries> series;
    std::vector<std::string> languages;
    std::vector<MetaIdentifier> identifiers;
    std::vector<std::string> tags;
    // Lets a reader tell guesses from what the file itself states.
    std::vector<std::string> filled_from_name; // "title", "authors", "series"
    std::optional<std::string> title;
    std::optional<std::string> subtitle;
    std::optional<std::string> publisher;
    std::optional<std::string> published;
    std::optional<std::string> description;
    std::optional<MetaCover> cover;
    bool is_protected = false; // the file carries DRM
    // Three states: unset is different from false.
    std::optional<bool> pdf_reflowable;
    std::optional<ReadProblem> problem;
};

} // namespace meta
