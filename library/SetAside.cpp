/*
 * Moves files to temporary names beside their own, so that a delete or replace can still be
 * undone. set_file_aside compares the file with its record, writes a note row, renames the file
 * and adds it to the set. The caller then ends with aside_commit, which unlinks the temporary
 * files, or aside_rollback, which renames them back. Both empty the set first, which leaves its
 * destructor nothing to put back.
 */
#include "library/SetAside.h"

#include "library/Files.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace library {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t ASIDE_RANDOM_BYTES = 6;
constexpr std::string_view PARTIAL_SUFFIX = ".partial";

// ENOTDIR counts too: when a parent folder has become a plain file, nothing can exist at the path.
bool gone(const std::error_code& e) { return e == std::errc::no_such_file_or_directory || e == std::errc::not_a_directory; }

// A failed delete is ignored; the note then stays, as those of a dropped set do.
void drop_note(sql::Connection& c, const std::string& temp_rel) { (void)sql::execute(c, "DELETE FROM aside WHERE temp = ?1", temp_rel); }

} // namespace

std::string aside_temp_name()
{
    return std::string(ASIDE_PREFIX) + std::to_string(::getpid()) + "-" + random_hex(ASIDE_RANDOM_BYTES) + std::string(PARTIAL_SUFFIX);
}

std::string aside_temp_rel(std::string_view rel_path)
{
    std::size_t slash = rel_path.rfind('/');
    // The slash is kept so the name can be appended directly: "a/b.epub" gives "a/", and "b.epub"
    // gives an empty folder.
    std::string folder = slash == std::string_view::npos ? std::string() : std::string(rel_path.substr(0, slash + 1));
    return folder + aside_temp_name();
}

bool valid_aside_note(std::string_view temp_rel, std::string_view rel_path)
{
    std::size_t ts = temp_rel.rfind('/'), ps = rel_path.rfind('/');
    std::string_view temp_folder = ts == std::string_view::npos ? std::string_view() : temp_rel.substr(0, ts);
    std::string_view path_folder = ps == std::string_view::npos ? std::string_view() : rel_path.substr(0, ps);
    std::string_view name = ts == std::string_view::npos ? temp_rel : temp_rel.substr(ts + 1);
    // Comparing the two npos tests tells "x" from "/x", whose folder parts are both empty. The
    // strict size test keeps prefix and suffix from overlapping and asks for at least one
    // character between them.
    return (ts == std::string_view::npos) == (ps == std::string_view::npos) && temp_folder == path_folder
        && name.size() > ASIDE_PREFIX.size() + PARTIAL_SUFFIX.size() && name.substr(0, ASIDE_PREFIX.size()) == ASIDE_PREFIX
        && name.substr(name.size() - PARTIAL_SUFFIX.size()) == PARTIAL_SUFFIX;
}

LibResult<bool> file_hash_matches(const fs::path& path, const std::string& sha256)
{
    auto d = file_sha256(path);
    if (!d) {
        if (gone(d.error()))
            return false;
        return platform::err(map_io_error(d.error()));
    }
    return d->sha256 == sha256;
}

LibResult<bool> file_matches_record(const fs::path& path, int64_t size, int64_t mtime_ms, const std::string& sha256)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        auto e = last_os_error();
        if (gone(e))
            return false;
        return platform::err(map_io_error(e));
    }
    if (!S_ISREG(st.st_mode) || st.st_size != size)
        return false;
    // The time is cut to whole milliseconds, so 1 s and 500000000 ns give 1500; times before 1970
    // become 0.
    const int64_t ms = st.st_mtim.tv_sec < 0 ? 0 : static_cast<int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
    // Equal size and time are accepted without reading the file. Only a differing time costs a
    // full hash, so a file that was merely touched still matches.
    if (ms == mtime_ms)
        return true;
    return file_hash_matches(path, sha256);
}

AsideSet::~AsideSet()
{
    // An operation that ended early: its files go back, the notes stay for
    // the next open, which drops them once it finds no temporary file.
    for (const auto& e : entries)
        (void)rename_no_replace(e.temp, e.path);
    entries.clear();
}

LibResult<AsideOutcome> set_file_aside(AsideSet& set, sql::Connection& c, const std::string& rel_path, int64_t size,
    int64_t mtime_ms, const std::string& sha256)
{
    auto full = join_rel_path(set.folder, rel_path);
    if (!full)
        return AsideOutcome::altered; // a stored path that could lead outside is never touched
    // False covers a missing file as well as a changed one, so a second lstat tells the two apart.
    if (!ZB_TRY(file_matches_record(*full, size, mtime_ms, sha256))) {
        struct stat st {};
        if (::lstat(full->c_str(), &st) != 0 && gone(last_os_error()))
            return AsideOutcome::absent;
        return AsideOutcome::altered;
    }
    AsideEntry entry;
    entry.path = *full;
    entry.temp_rel = aside_temp_rel(rel_path);
    entry.temp = full->parent_path() / fs::path(entry.temp_rel).filename();
    // The note must come before the rename. A stop between them leaves a note without a temporary
    // file, while the other order could leave a moved file that no note names.
    ZB_TRY(sql::execute(c, "INSERT INTO aside(temp, path) VALUES (?1, ?2)", entry.temp_rel, rel_path));
    if (auto moved = rename_no_replace(entry.path, entry.temp); !moved) {
        drop_note(c, entry.temp_rel);
        return platform::err(map_io_error(moved.error()));
    }
    set.entries.push_back(std::move(entry));
    return AsideOutcome::moved_aside;
}

void aside_commit(AsideSet& set, sql::Connection& c)
{
    std::vector<AsideEntry> entries = std::move(set.entries);
    set.entries.clear();
    for (const auto& e : entries) {
        // A temporary file that is already gone counts as removed. After another failure the note
        // stays, so the leftover file is still on record.
        if (::unlink(e.temp.c_str()) == 0 || gone(last_os_error()))
            drop_note(c, e.temp_rel);
    }
}

void aside_rollback(AsideSet& set, sql::Connection& c)
{
    std::vector<AsideEntry> entries = std::move(set.entries);
    set.entries.clear();
    for (const auto& e : entries) {
        // Never over something that took the file's place meanwhile.
        if (rename_no_replace(e.temp, e.path))
            drop_note(c, e.temp_rel);
    }
}

} // namespace library
