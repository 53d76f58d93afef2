#pragma once
// Brings a notes folder up to date with the library: one Markdown file per
// live book with annotations, named after its first author and title, found
// again by the book's uid when the name changes, and never written into a
// file that belongs to the user or to another book.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "library/Error.h"

namespace library {

// Larger Markdown files are never read: they are left alone and reported.
inline constexpr uint64_t MAX_NOTES_FILE_BYTES = 32ULL * 1024 * 1024;
inline constexpr std::size_t NOTES_SCAN_ENTRIES = 5000;
inline constexpr std::size_t NOTES_AUTHOR_FOLDERS = 1000;
inline constexpr std::size_t NOTES_TITLE_BYTES = 180;
inline constexpr std::size_t NOTES_AUTHOR_BYTES = 120;

struct NotesOptions {
    bool frontmatter = true;
    bool group_by_author = false;
    bool wikilinks = false;
};

struct NotesSyncCounts {
    uint64_t synced = 0;      // files written in this run
    uint64_t unchanged = 0;   // files that already held the new text
    uint64_t total_notes = 0; // annotations of every book loaded
    // Files left alone: over the size limit, or behind an author folder that
    // leads outside the notes folder.
    std::vector<std::filesystem::path> skipped;
};

// The folder must be a directory; a link to one is followed.
[[nodiscard]] LibResult<NotesSyncCounts> write_notes_files(sql::Connection& c, const std::filesystem::path& folder,
    const NotesOptions& options);

// One file-name part: reserved characters as spaces, single spaced, no dots or
// spaces at the ends, cut to `limit` bytes; the fallback when nothing is left.
std::string file_name_part(std::string_view text, std::string_view fallback, std::size_t limit);
// The longest prefix of at most `limit` bytes on a character boundary, without
// trailing dots and spaces.
std::string cut_name_bytes(std::string_view text, std::size_t limit);
// Components lower-cased and joined by "/": names collide whatever their case.
std::string notes_path_key(const std::filesystem::path& p);
bool paths_equal(const std::filesystem::path& a, const std::filesystem::path& b);

} // namespace library
