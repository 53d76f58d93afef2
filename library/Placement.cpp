/*
 * Plans a file's relative path by building numbered candidates from folders, stem and extension
 * and returning the first that passes the database checks and then the disk check.
 * plan_existing_file_path feeds it the folders and stem derived from the book's metadata, along
 * with the file's present path. Keys from path_key_of are what make letter case irrelevant in
 * these checks. Nothing is reserved or written here, so an answer holds only until another file
 * takes the name.
 */
#include "library/Placement.h"

#include "library/BookReader.h"
#include "library/Files.h"
#include "library/Location.h"

#include <system_error>

namespace library {

namespace fs = std::filesystem;

std::string extension_for_format(const std::string& format_word)
{
    return format_word == "kepub" ? std::string("kepub.epub") : format_word;
}

bool exists_in_any_case(const fs::path& library_folder, const std::string& rel_path)
{
    auto full = join_rel_path(library_folder, rel_path);
    if (!full)
        return true; // never offered as free
    if (examine(*full).exists)
        return true;
    // The file system tells letter case apart; the library does not, so a
    // name that differs only in case counts as taken.
    fs::path at = library_folder;
    std::size_t start = 0;
    for (;;) {
        std::size_t slash = rel_path.find('/', start);
        const std::string piece = rel_path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        const std::string key = path_key_of(piece);
        std::optional<fs::path> found;
        // Each piece is looked up by exact name first; only when that fails is the folder scanned
        // for an entry with the same key. The walk goes on in the entry found, so "comics/a.epub"
        // is matched through a folder named "Comics".
        if (examine(at / piece).exists) {
            found = at / piece;
        } else {
            std::error_code ec;
            for (fs::directory_iterator it(at, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
                if (path_key_of(it->path().filename().string()) == key) {
                    found = it->path();
                    break;
                }
        }
        if (!found)
            return false;
        if (slash == std::string::npos)
            return true;
        at = *found;
        start = slash + 1;
    }
}

LibResult<std::string> plan_file_path(sql::Connection& c, const fs::path& library_folder, int64_t book_id,
    const std::optional<CurrentFile>& current, const std::vector<std::string>& folder_parts, const std::string& stem,
    const std::string& format_word)
{
    std::string folder;
    for (const auto& part : folder_parts)
        folder += part + "/";
    const std::string extension = extension_for_format(format_word);
    const std::string current_key = current ? path_key_of(current->path) : std::string();
    // With no current file, -1 serves as an id no stored file is expected to have, so the id test
    // below excludes nothing.
    const int64_t current_id = current ? current->id : -1;
    for (int n = 1; n <= MAX_NAME_TRIES; ++n) {
        std::string name = stem;
        if (n >= 2) {
            // The suffix is taken off both limits before the stem is cut, so the number survives:
            // at n = 12, " (12)" costs 5 characters and 5 bytes. Trimming comes before the suffix
            // is added, since the cut may leave a space or dot at the end.
            const std::string suffix = " (" + std::to_string(n) + ")";
            name = trim_trailing_space_and_dots(
                       truncate_to_limits(stem, NAME_PART_MAX_CHARS - suffix.size(), NAME_PART_MAX_BYTES - suffix.size()))
                + suffix;
        }
        const std::string rel_stem = folder + name;
        const std::string candidate = rel_stem + "." + extension;
        const std::string path_key = path_key_of(candidate);
        // This must come before the checks below: the file itself lies on disk and would make its
        // own name look taken.
        if (current && path_key == current_key)
            return candidate;
        // Stems are compared without extension and only against other books, so two formats of one
        // book can share a stem, as in "Title.epub" and "Title.pdf".
        auto stem_taken = ZB_TRY(sql::query_i64(c, "SELECT EXISTS(SELECT 1 FROM files WHERE stem_key = ?1 AND book_id != ?2)",
            path_key_of(rel_stem), book_id));
        if (stem_taken.value_or(0))
            continue;
        // Catches what the stem test lets through: another file of the same book with the same
        // extension.
        auto path_taken = ZB_TRY(
            sql::query_i64(c, "SELECT EXISTS(SELECT 1 FROM files WHERE path_key = ?1 AND id != ?2)", path_key, current_id));
        if (path_taken.value_or(0))
            continue;
        if (exists_in_any_case(library_folder, candidate))
            continue;
        return candidate;
    }
    return platform::err(LibraryError::invalid("no free name"));
}

LibResult<std::string> plan_existing_file_path(sql::Connection& c, const fs::path& library_folder,
    const std::optional<Placeholders>& names, const FileRecord& file)
{
    const BookMeta meta = ZB_TRY(load_book_meta(c, file.book_id));
    auto plan = book_location_plan(meta, names);
    if (!plan)
        return file.path;
    return plan_file_path(c, library_folder, file.book_id, CurrentFile { file.id, file.path }, plan->folders, plan->stem,
        normalize_extension(file.format));
}

} // namespace library
