/*
 * Decides whether a folder can hold a library, reads facts from the database of one, and deletes
 * what a library leaves behind. The questions rest on examine, told in each case whether to follow
 * links, and on canonical paths where a link could hide the true location. open_or_create_library
 * finishes its checks before it creates the data folder and hands over to open_library_db.
 * Deletion comes in two kinds: remove_library_data and remove_empty_folders_under ignore errors,
 * while the others stop at the first one and return it.
 */
#include "library/Folders.h"

#include "library/Files.h"
#include "library/Names.h"
#include "textkey/Text.h"

#include <cerrno>
#include <chrono>
#include <thread>
#include <unistd.h>

namespace library {

namespace fs = std::filesystem;

bool folder_has_library(const fs::path& folder)
{
    // Examined twice on purpose: following links shows whether a regular file is there, and not
    // following them rules out a database that is itself a link.
    PathFacts f = examine(folder / DATA_FOLDER / "library.sqlite", true);
    return f.regular && !examine(folder / DATA_FOLDER / "library.sqlite").link;
}

namespace {

bool any_ancestor_has_calibre(fs::path p)
{
    for (;;) {
        PathFacts f = examine(p / "metadata.db", true);
        if (f.regular)
            return true;
        fs::path parent = p.parent_path();
        // The root is its own parent, and a relative path runs out into an empty one; either ends
        // the climb.
        if (parent == p || parent.empty())
            return false;
        p = parent;
    }
}

} // namespace

bool inside_calibre_library(const fs::path& folder)
{
    if (any_ancestor_has_calibre(folder))
        return true;
    // The spelled path showed nothing, but a link in it may lead into a calibre library. canonical
    // fails on a path that does not exist yet, so this climbs to the nearest ancestor it can
    // resolve and searches upwards from there.
    for (fs::path p = folder;;) {
        std::error_code ec;
        fs::path real = fs::canonical(p, ec);
        if (!ec)
            return any_ancestor_has_calibre(real);
        fs::path parent = p.parent_path();
        if (parent == p || parent.empty())
            return false;
        p = parent;
    }
}

bool folder_is_empty_for_library(const fs::path& folder)
{
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    // A folder that does not exist counts as empty, since it can be created; one that exists but
    // cannot be listed does not.
    if (ec)
        return !examine(folder, true).exists;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        std::string name = it->path().filename().string();
        if (name == DATA_FOLDER || is_system_clutter_name(name))
            continue;
        return false;
    }
    return true;
}

// Resolves the part of the path that exists, puts the missing names back and lower-cases the
// result, so two spellings of one place compare equal. If "/data/Books" links to "/mnt/b" and
// "New/Lib" below it does not exist, "/data/Books/New/Lib" becomes "/mnt/b/new/lib". The key is
// for comparing, not for opening files.
std::string path_compare_key(const fs::path& path)
{
    fs::path existing = path;
    std::vector<fs::path> passed;
    while (!examine(existing, true).exists) {
        if (!existing.has_filename() || !existing.has_parent_path() || existing.parent_path() == existing)
            break;
        passed.push_back(existing.filename());
        existing = existing.parent_path();
    }
    std::error_code ec;
    fs::path real = fs::canonical(existing, ec);
    if (ec)
        real = existing;
    // The names were collected from the last one upwards, so they go back in reverse.
    for (auto it = passed.rbegin(); it != passed.rend(); ++it)
        real /= *it;
    return textkey::lower_full(real.lexically_normal().string());
}

DestinationCheck check_library_destination(const fs::path& current, const fs::path& candidate)
{
    if (!candidate.is_absolute())
        return DestinationCheck::invalid_path;
    for (const auto& part : candidate)
        if (part == "..")
            return DestinationCheck::invalid_path;
    auto components = [](const std::string& key) {
        std::vector<std::string> parts;
        for (const auto& p : fs::path(key))
            if (!p.empty() && p != "/")
                parts.push_back(p.string());
        return parts;
    };
    auto a = components(path_compare_key(current)), b = components(path_compare_key(candidate));
    std::size_t n = std::min(a.size(), b.size());
    // Equal over the shorter length means the same folder or one inside the other, in either
    // direction. Whole components are compared, so "/a/books" overlaps "/a/books/new" but not
    // "/a/books2".
    if (std::equal(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(n), b.begin()))
        return DestinationCheck::overlaps;
    if (examine(candidate, true).exists) {
        PathFacts f = examine(candidate, true);
        if (!f.directory)
            return DestinationCheck::not_a_folder;
    }
    return folder_is_empty_for_library(candidate) ? DestinationCheck::usable : DestinationCheck::not_empty;
}

LibResult<LibraryHandle> open_or_create_library(const fs::path& folder, const std::string& app_version, OpenMode mode,
    const std::optional<LibraryNames>& names, bool allow_nonempty)
{
    PathFacts f = examine(folder, true);
    if (f.exists && !f.directory)
        return platform::err(LibraryError::invalid("not a folder"));
    // Refused before the steps below, which create folders.
    if (mode == OpenMode::read_only)
        return platform::err(LibraryError(ErrorKind::read_only));
    if (!allow_nonempty && !folder_has_library(folder) && !folder_is_empty_for_library(folder))
        return platform::err(LibraryError(ErrorKind::not_empty));
    std::error_code ec;
    fs::create_directories(folder / DATA_FOLDER / "backups", ec);
    if (ec)
        return platform::err(map_io_error(ec));
    // Linux has no hidden attribute: the leading dot already hides the data folder.
    return open_library_db(folder, app_version, mode, names);
}

void remove_library_data(const fs::path& folder, bool keep_data_folder, bool keep_backups_folder, bool keep_snapshot)
{
    const fs::path data = folder / DATA_FOLDER;
    for (const char* n : { "library.sqlite", "library.sqlite-wal", "library.sqlite-shm", "library.sqlite-journal", "library.lock" })
        ::unlink((data / n).c_str());
    if (!keep_snapshot)
        ::unlink((data / "metadata.json.gz").c_str());
    // rmdir removes only an empty folder, so backups that are still there survive, and so does a
    // data folder with anything left in it.
    if (!keep_backups_folder)
        ::rmdir((data / "backups").c_str());
    if (!keep_data_folder)
        ::rmdir(data.c_str());
}

namespace {

LibResult<sql::Connection> open_plain(const fs::path& folder)
{
    auto c = ZB_TRY(sql::Connection::open((folder / DATA_FOLDER / "library.sqlite").string(), SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX));
    ZB_TRY(set_busy_timeout(c, BUSY_TIMEOUT_MS));
    return c;
}

} // namespace

LibResult<std::optional<std::string>> folder_library_uid(const fs::path& folder)
{
    if (!folder_has_library(folder))
        return std::optional<std::string> {};
    auto c = ZB_TRY(open_plain(folder));
    auto v = ZB_TRY(sql::query_text(c, "SELECT value FROM meta WHERE key = 'library_uid'"));
    // The folder does hold a library here, so a missing uid row is an error and not the empty
    // answer given above.
    if (!v)
        return platform::err(LibraryError(sql::no_row_error()));
    return v;
}

LibResult<std::map<std::string, FileFacts>> load_file_facts(const fs::path& folder)
{
    auto c = ZB_TRY(open_plain(folder));
    auto st = ZB_TRY(c.prepare("SELECT path, size, mtime_ms, sha256 FROM files"));
    std::map<std::string, FileFacts> out;
    for (;;) {
        if (!ZB_TRY(st.step()))
            break;
        std::string path = ZB_TRY(st.req_text(0));
        if (!textkey::is_valid_utf8(path))
            return platform::err(LibraryError::internal("path is not valid text"));
        // Keys use "/" whichever separator was stored, so facts from two libraries can be compared
        // by path.
        for (char& ch : path)
            if (ch == '\\')
                ch = '/';
        out[path] = FileFacts { ZB_TRY(st.req_i64(1)), ZB_TRY(st.req_i64(2)), st.opt_text(3) };
    }
    return out;
}

LibResult<void> remove_path_with_retry(const fs::path& path, bool is_folder)
{
    for (int n = 0;; ++n) {
        int rc = is_folder ? ::rmdir(path.c_str()) : ::unlink(path.c_str());
        if (rc == 0 || errno == ENOENT)
            return {};
        int e = errno;
        bool retry = e == EACCES || e == EPERM || e == EBUSY || e == ETXTBSY;
        // Eleven attempts with pauses of 5, 10, up to 50 ms between them: at most 275 ms of
        // waiting before the error is returned.
        if (!retry || n >= 10)
            return platform::err(map_io_error(std::error_code(e, std::system_category())));
        std::this_thread::sleep_for(std::chrono::milliseconds(5 * (n + 1)));
    }
}

LibResult<void> clear_folder_tree(const fs::path& folder, bool keep_database_files)
{
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec)
        return platform::err(map_io_error(ec));
    // The listing is finished before the first deletion, because removing entries while a folder
    // is being read can affect what the iterator returns.
    std::vector<fs::path> entries;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            return platform::err(map_io_error(ec));
        entries.push_back(it->path());
    }
    for (const auto& p : entries) {
        PathFacts f = examine(p);
        // A link to a folder is not entered; it falls through to unlink, which removes the link
        // and leaves its target alone.
        if (f.directory && !f.link) {
            ZB_TRY(clear_folder_tree(p, false));
            ZB_TRY(remove_path_with_retry(p, true));
            continue;
        }
        std::string name = p.filename().string();
        // "library.sqlite" has 14 characters, and the prefix test also covers its -wal, -shm and
        // -journal companions. The flag is not passed down, so it protects only files directly in
        // the folder.
        if (keep_database_files && name.size() >= 14 && name.rfind("library.sqlite", 0) == 0)
            continue;
        ZB_TRY(remove_path_with_retry(p, false));
    }
    return {};
}

LibResult<void> remove_data_folder(const fs::path& data)
{
    ZB_TRY(clear_folder_tree(data, true));
    // The database itself goes last, so if an earlier removal fails, folder_has_library still
    // finds the library.
    for (const char* n : { "library.sqlite-wal", "library.sqlite-shm", "library.sqlite-journal", "library.sqlite" })
        if (examine(data / n).exists)
            ZB_TRY(remove_path_with_retry(data / n, false));
    return remove_path_with_retry(data, true);
}

void remove_empty_folders_under(const fs::path& folder)
{
    std::error_code ec;
    std::vector<fs::path> subs;
    for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        PathFacts f = examine(it->path());
        if (f.directory && !f.link)
            subs.push_back(it->path());
    }
    // Children go first, so a folder holding only empty folders is empty by the time its own rmdir
    // runs. That call fails on a folder with files in it, which is what spares them.
    for (const auto& s : subs)
        remove_empty_folders_under(s);
    ::rmdir(folder.c_str());
}

} // namespace library
