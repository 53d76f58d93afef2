#pragma once
// One book's notes file: an optional YAML front matter block, the user's own
// text, and the app region between the zolvabooks markers, which the program
// owns and replaces on every write. The rules here build a fresh file and
// rewrite an edited one without losing what the user wrote outside the
// region or under keys of their own.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/Book.h"

namespace library {

inline constexpr std::string_view REGION_START = "<!-- zolvabooks:start -->";
inline constexpr std::string_view REGION_END = "<!-- zolvabooks:end -->";
inline constexpr std::string_view UID_MARKER = "<!-- zolvabooks:uid=";

struct FrontMatterValues {
    std::string title;
    std::vector<std::string> authors; // display forms, in stored order
    std::optional<std::string> series;
    std::optional<double> series_index;
    std::optional<std::string> isbn;
    std::vector<std::string> tags;
    std::optional<std::string> status;
    std::optional<int64_t> rating;
    uint64_t highlights = 0;
    int64_t book_id = 0;
    std::string uid;
};

// The values of a book as load_book gives it.
FrontMatterValues front_matter_values(const BookRecord& book, uint64_t annotation_count);
// The display names of the book's people with the author role.
std::vector<std::string> author_display_names(const BookMeta& meta);

std::string yaml_quote(std::string_view text);
std::string wikilink(std::string_view text);
// None when nothing survives the cleaning.
std::optional<std::string> front_matter_tag(std::string_view tag);
std::string format_series_index(double index);

// "---", the app keys, the user's surviving lines, "---" and an empty line.
std::string render_front_matter(const FrontMatterValues& v, bool wikilinks, std::string_view user_lines);
// The region around a body that ends with one LF; with front matter off it
// carries the uid marker.
std::string render_app_region(std::string_view uid, std::string_view body, bool frontmatter);

std::optional<std::string> read_notes_owner_uid(std::string_view text);
// A file with an owner uid or a region start marker.
bool is_app_notes_file(std::string_view text);

// The region of `text` replaced by `region`, or the region appended after a blank line.
std::string merge_region(std::string_view text, std::string_view region);
// The lines of a front matter block that are not the app's own keys.
std::string surviving_front_matter_lines(std::string_view lines);
// The new text of an existing file. `values` and `wikilinks` rebuild the
// front matter when it is on.
std::string rewrite_notes_file(std::string_view existing, std::string_view region, const FrontMatterValues& values, bool frontmatter,
    bool wikilinks);
// A file that does not exist yet.
std::string fresh_notes_file(std::string_view region, const FrontMatterValues& values, bool frontmatter, bool wikilinks);

} // namespace library
