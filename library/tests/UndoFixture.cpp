/*
 * Turns a library into one text, so that a test can compare two moments with a plain string
 * comparison, and plants cover files for the cover tests. The text has one line for each query,
 * followed by the sorted relative paths of the files outside the data folder. Rows and paths are
 * put in a fixed order first, so the order in which they were written makes no difference.
 */
#include "UndoFixture.h"

#include <algorithm>
#include <filesystem>
#include <vector>

namespace fs = std::filesystem;

namespace library::test {

// Names that no book uses any more stay behind an undo, as after an edit.
std::string library_state(Shelf& s)
{
    // The subqueries sort the rows before group_concat joins them. Nullable columns go through
    // ifnull because joining with NULL gives NULL, and group_concat skips such rows: a book
    // without a subtitle would vanish from the text. A column has to be listed here for a change
    // in it to show.
    static const char* const QUERIES[] = {
        "SELECT group_concat(id || '|' || title || '|' || ifnull(subtitle, '-') || '|' || ifnull(cover, '-') || '|' || "
        "ifnull(trashed_at, '-') || '|' || favourite, ';') FROM (SELECT * FROM books ORDER BY id)",
        "SELECT group_concat(book_id || ':' || author_id || ':' || role || ':' || position, ';') FROM "
        "(SELECT * FROM book_authors ORDER BY book_id, position)",
        "SELECT group_concat(id || ':' || name || ':' || name_key, ';') FROM (SELECT * FROM authors WHERE id IN (SELECT author_id FROM book_authors) ORDER BY id)",
        "SELECT group_concat(id || ':' || name || ':' || name_key, ';') FROM (SELECT * FROM tags WHERE id IN (SELECT tag_id FROM book_tags) ORDER BY id)",
        "SELECT group_concat(book_id || ':' || tag_id, ';') FROM (SELECT * FROM book_tags ORDER BY book_id, tag_id)",
        "SELECT group_concat(id || ':' || name || ':' || name_key, ';') FROM (SELECT * FROM series WHERE id IN (SELECT series_id FROM book_series) ORDER BY id)",
        "SELECT group_concat(book_id || ':' || series_id || ':' || ifnull(idx, '-'), ';') FROM "
        "(SELECT * FROM book_series ORDER BY book_id, series_id)",
        "SELECT group_concat(id || ':' || uid || ':' || name || ':' || kind, ';') FROM (SELECT * FROM collections ORDER BY id)",
        "SELECT group_concat(collection_id || ':' || book_id, ';') FROM (SELECT * FROM collection_zerez ORDER BY 1, 2)",
        "SELECT group_concat(id || ':' || book_id || ':' || path || ':' || ifnull(derived_from, '-'), ';') FROM "
        "(SELECT * FROM files ORDER BY id)",
        "SELECT group_concat(file_id || ':' || locator, ';') FROM (SELECT * FROM file_positions ORDER BY file_id)",
        "SELECT group_concat(id || ':' || book_id || ':' || text_excerpt || ':' || note || ':' || color, ';') FROM "
        "(SELECT * FROM annotations ORDER BY id)",
        "SELECT group_concat(book_id || ':' || status || ':' || ifnull(progress, '-'), ';') FROM "
        "(SELECT * FROM reading_state ORDER BY book_id)",
        "SELECT group_concat(book_id || ':' || field || ':' || source || ':' || ifnull(source_id, '-'), ';') FROM "
        "(SELECT * FROM provenance ORDER BY 1, 2)",
        "SELECT group_concat(day || ':' || book_id || ':' || kind || ':' || origin || ':' || seconds || ':' || events, ';') FROM "
        "(SELECT * FROM reading_activity ORDER BY 1, 2, 3, 4)",
        "SELECT group_concat(author_id || ':' || name || ':' || name_key, ';') FROM (SELECT * FROM author_names ORDER BY 1, 3)",
        "SELECT group_concat(book_a || ':' || book_b, ';') FROM (SELECT * FROM not_duplicates ORDER BY 1, 2)",
    };
    std::string out;
    for (const char* q : QUERIES)
        out += s.q(q) + "\n";
    std::vector<std::string> files;
    for (auto it = fs::recursive_directory_iterator(s.h.folder); it != fs::recursive_directory_iterator(); ++it) {
        if (it->path().filename() == DATA_FOLDER) {
            // Keeps the iterator from descending into the data folder; continue alone would skip
            // just the folder's own entry.
            it.disable_recursion_pending();
            continue;
        }
        if (it->is_regular_file())
            files.push_back(fs::relative(it->path(), s.h.folder).string());
    }
    // Directory order is unspecified, so without sorting two equal libraries could give different
    // texts. Paths are compared here, not file contents.
    std::sort(files.begin(), files.end());
    for (const auto& f : files)
        out += f + ",";
    return out;
}

fs::path put_cover(Shelf& s, char c)
{
    const std::string key(64, c);
    // The first two characters of the key name the subfolder, so 'c' gives covers/cc/ followed by
    // 64 x 'c' and .jpg. The subfolder may not exist yet and is created before the write.
    fs::path p = s.h.data_folder() / "covers" / key.substr(0, 2) / (key + ".jpg");
    fs::create_directories(p.parent_path());
    write_file(p, "jpeg");
    return p;
}

} // namespace library::test
