/*
 * Writes checked copies of the library database into a folder, names them by kind and UTC time,
 * lists them and deletes surplus ones. Kind, time and counter are parsed back from the file name,
 * so there is no separate index, and a file whose name does not parse is left out. backup_library
 * runs the whole path: pick a free name, write and check a temporary copy, rename it, prune, then
 * read back the new entry. The prefix and word tables are indexed by BackupKind, so the enum and
 * both tables must change together.
 */
#include "library/Backup.h"

#include "library/Counts.h"
#include "library/DbCheck.h"
#include "library/Files.h"
#include "library/KillPoint.h"
#include "library/Library.h"
#include "library/Pool.h"
#include "library/Schema.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <set>
#include <thread>
#include <unistd.h>

namespace library {

namespace fs = std::filesystem;

namespace {

// Indexed by BackupKind, in the order of the enum.
constexpr std::string_view KIND_PREFIX[] = { "daily-", "manual-", "pre-migration-", "pre-restore-", "pre-rebuild-", "pre-update-" };

bool all_digits(std::string_view s)
{
    // Empty text does not count as a number, which also keeps it away from the stoull calls that
    // follow this test.
    if (s.empty())
        return false;
    for (char c : s)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// Counter of a backup name: the number after a "-" that follows the stamp's "Z".
uint32_t name_counter(std::string_view name)
{
    // Seven is the length of ".sqlite". A name without a counter counts as 1, the first of its
    // stamp.
    if (name.size() < 7)
        return 1;
    std::string_view stem = name.substr(0, name.size() - 7);
    std::size_t dash = stem.rfind('-');
    // "manual-20240501T093000Z-3.sqlite" gives 3. Without the "-3" the last dash follows "manual",
    // not a "Z", so the result is 1.
    if (dash == std::string_view::npos || dash == 0 || stem[dash - 1] != 'Z')
        return 1;
    std::string_view digits = stem.substr(dash + 1);
    if (!digits.empty() && digits[0] == '+')
        digits.remove_prefix(1);
    // Ten digits are enough for any uint32_t and cannot overflow stoull; larger values are turned
    // down after the conversion.
    if (!all_digits(digits) || digits.size() > 10)
        return 1;
    uint64_t v = std::stoull(std::string(digits));
    return v > UINT32_MAX ? 1 : static_cast<uint32_t>(v);
}

bool ends_with(std::string_view s, std::string_view suffix)
{
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

} // namespace

const char* backup_kind_word(BackupKind k)
{
    static constexpr const char* words[] = { "daily", "manual", "pre_migration", "pre_restore", "pre_rebuild", "pre_update" };
    return words[static_cast<int>(k)];
}

std::string backup_file_name(uint64_t ticks)
{
    std::string t = format_utc_timestamp(ticks);
    // For "2024-05-01T09:30:00.000Z" y is 4, the position of the first dash, and the pieces join
    // to "20240501T093000Z". Counting from the end keeps the offsets right for longer years.
    std::size_t y = t.size() - 20; // years beyond 9999 have more digits
    return t.substr(0, y) + t.substr(y + 1, 2) + t.substr(y + 4, 2) + "T" + t.substr(y + 7, 2) + t.substr(y + 10, 2)
        + t.substr(y + 13, 2) + "Z";
}

// The name holds the date alone, so a second daily backup on the same UTC day gets the same name.
std::string daily_backup_name(uint64_t ticks) { return "daily-" + format_utc_timestamp(ticks).substr(0, 10) + ".sqlite"; }

std::string unique_backup_name(const fs::path& folder, std::string_view stem)
{
    // Finds the highest counter in use and goes one above it, so gaps are not refilled: with
    // "S.sqlite" and "S-4.sqlite" present, stem "S" gives "S-5.sqlite". An empty or unreadable
    // folder gives the plain name.
    uint64_t highest = 0;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (name == std::string(stem) + ".sqlite") {
            highest = std::max<uint64_t>(highest, 1);
            continue;
        }
        // The 8 is the dash plus ".sqlite"; a longer name has at least one character left for the
        // counter.
        if (name.size() > stem.size() + 8 && name.compare(0, stem.size(), stem) == 0 && name[stem.size()] == '-'
            && ends_with(name, ".sqlite")) {
            std::string_view d = std::string_view(name).substr(stem.size() + 1, name.size() - stem.size() - 8);
            if (all_digits(d) && d.size() <= 10) {
                uint64_t v = std::stoull(std::string(d));
                if (v <= UINT32_MAX)
                    highest = std::max(highest, v);
            }
        }
    }
    // The scan may have stopped early on an error, so each candidate is still tested on disk
    // before it is returned.
    for (uint64_t n = highest + 1;; ++n) {
        std::string candidate = n == 1 ? std::string(stem) + ".sqlite" : std::string(stem) + "-" + std::to_string(n) + ".sqlite";
        if (!examine(folder / candidate, true).exists)
            return candidate;
    }
}

std::optional<ParsedBackupName> parse_backup_name(std::string_view name)
{
    // Separators and a leading dot are refused, so a parsed name is a plain, visible file name
    // within one folder.
    if (!ends_with(name, ".sqlite") || name.find('/') != std::string_view::npos || name.find('\\') != std::string_view::npos
        || (!name.empty() && name[0] == '.'))
        return std::nullopt;
    std::string_view stem = name.substr(0, name.size() - 7);
    if (stem.size() <= 5)
        return std::nullopt;
    if (stem.rfind("daily-", 0) == 0) {
        std::string_view date = stem.substr(6);
        if (!parse_civil_date(date))
            return std::nullopt;
        // A daily name has no time of day, so it counts as midnight UTC and sorts before other
        // backups made later that day.
        return ParsedBackupName { BackupKind::daily, std::string(date) + "T00:00:00.000Z" };
    }
    std::optional<BackupKind> kind;
    std::string_view rest;
    for (int k = 1; k < 6; ++k) {
        if (stem.rfind(KIND_PREFIX[k], 0) == 0) {
            if (k == 2 && stem.size() <= 13)
                return std::nullopt;
            kind = static_cast<BackupKind>(k);
            rest = stem.substr(KIND_PREFIX[k].size());
            break;
        }
    }
    if (!kind)
        return std::nullopt;
    std::size_t dash = rest.rfind('-');
    // Drops a counter such as "-2". The stamp is 16 characters, so a dash before position 16
    // cannot follow one; in a pre-migration name the last dash stands before the stamp, and the
    // "T" and "Z" after it fail the digit test.
    if (dash != std::string_view::npos && dash >= 16 && all_digits(rest.substr(dash + 1)))
        rest = rest.substr(0, dash);
    if (rest.size() < 16)
        return std::nullopt;
    // Reads the stamp from the end, which lets a pre-migration name carry its "v3-v4-" part in
    // front.
    std::string_view s = rest.substr(rest.size() - 16);
    for (std::size_t i = 0; i < 16; ++i) {
        if (i == 8 ? s[i] != 'T' : i == 15 ? s[i] != 'Z' : (s[i] < '0' || s[i] > '9'))
            return std::nullopt;
    }
    std::string t = std::string(s.substr(0, 4)) + "-" + std::string(s.substr(4, 2)) + "-" + std::string(s.substr(6, 2)) + "T"
        + std::string(s.substr(9, 2)) + ":" + std::string(s.substr(11, 2)) + ":" + std::string(s.substr(13, 2)) + ".000Z";
    return ParsedBackupName { *kind, std::move(t) };
}

std::vector<std::string> list_backup_names(const fs::path& folder)
{
    // Names come in directory order, unsorted. Folders and links are skipped, and a read error
    // ends the scan with what was found so far.
    std::vector<std::string> out;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        PathFacts f = examine(it->path());
        if (!f.exists || f.directory || f.link)
            continue;
        std::string name = it->path().filename().string();
        if (parse_backup_name(name))
            out.push_back(std::move(name));
    }
    return out;
}

LibResult<sql::Connection> open_inspection_connection(const fs::path& path)
{
    // The file is opened read-only, query_only refuses writes through SQL, and with trusted_schema
    // off the file's own views and triggers cannot call functions that are not marked harmless.
    auto c = ZB_TRY(open_read_only_connection(path));
    ZB_TRY(set_connection_pragma(c, "query_only", "ON"));
    ZB_TRY(set_connection_pragma(c, "trusted_schema", "OFF"));
    return c;
}

namespace {

BackupInfo info_of(const fs::path& folder, const std::string& name, const ParsedBackupName& p)
{
    BackupInfo b;
    b.name = name;
    b.kind = p.kind;
    b.created_at = p.created_at;
    b.size_bytes = examine(folder / name, true).size;
    // A file that cannot be opened or counted still gets an entry, just without a book count.
    if (auto c = open_inspection_connection(folder / name)) {
        if (auto n = count_all_live_zerez(*c))
            b.book_count = *n;
    }
    return b;
}

bool newer(const BackupInfo& a, const BackupInfo& b)
{
    // Timestamps of one fixed format sort as text. Counters are compared as numbers, since as text
    // "-10" would sort below "-9"; the name settles what is left, so the order is total.
    if (a.created_at != b.created_at)
        return a.created_at > b.created_at;
    uint32_t ca = name_counter(a.name), cb = name_counter(b.name);
    if (ca != cb)
        return ca > cb;
    return a.name > b.name;
}

} // namespace

std::vector<BackupInfo> list_backups(const fs::path& folder)
{
    std::vector<BackupInfo> out;
    for (const auto& name : list_backup_names(folder))
        out.push_back(info_of(folder, name, *parse_backup_name(name)));
    std::sort(out.begin(), out.end(), newer);
    return out;
}

LibResult<BackupInfo> find_backup_info(const fs::path& folder, std::string_view name)
{
    // The name is matched against the listing and not joined to the folder untested, so text with
    // path parts finds nothing.
    for (const auto& n : list_backup_names(folder))
        if (n == name)
            return info_of(folder, n, *parse_backup_name(n));
    return platform::err(LibraryError(ErrorKind::backup_not_found));
}

LibResult<void> remove_file_with_retry(const fs::path& path, bool quick)
{
    // A missing file counts as success. Busy files get up to 40 retries, or 10 when quick; refused
    // permission gets 10 in either case. Other errors return at once.
    for (int attempt = 0;;) {
        if (::unlink(path.c_str()) == 0 || errno == ENOENT)
            return {};
        // Saved at once, because later calls may overwrite errno.
        int e = errno;
        bool sharing = e == EBUSY || e == ETXTBSY;
        bool denied = e == EACCES || e == EPERM;
        if (!sharing && !denied)
            return platform::err(map_io_error(std::error_code(e, std::system_category())));
        ++attempt;
        int limit = sharing && !quick ? 40 : 10;
        if (attempt > limit)
            return platform::err(map_io_error(std::error_code(e, std::system_category())));
        // Waits grow by 5 ms up to 50 ms: ten retries wait 275 ms in all, forty wait 1775 ms.
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(5 * attempt, 50)));
    }
}

fs::path path_with_suffix(const fs::path& path, std::string_view suffix)
{
    // Appends to the file name itself, so "a.sqlite" becomes "a.sqlite-wal" and no new path
    // component is added.
    fs::path p = path;
    p += std::string(suffix);
    return p;
}

LibResult<void> remove_db_companions(const fs::path& path, bool quick)
{
    ZB_TRY(remove_file_with_retry(path_with_suffix(path, "-wal"), quick));
    return remove_file_with_retry(path_with_suffix(path, "-shm"), quick);
}

void prune_backups(const fs::path& folder, const std::optional<std::string>& keep_name, const Clock& clock)
{
    // Collects the names to delete first and unlinks afterwards. Pre-migration backups are in
    // neither selection, so they stay until something else removes them.
    auto names = list_backup_names(folder);
    std::set<std::string> doomed;

    std::vector<std::pair<int64_t, std::string>> daily;
    for (const auto& n : names) {
        if (n.rfind("daily-", 0) == 0)
            if (auto day = parse_civil_date(std::string_view(n).substr(6, n.size() - 13)))
                daily.emplace_back(*day, n);
    }
    std::sort(daily.begin(), daily.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    // Beyond the newest DAILY_KEEP dailies, the newest one of each week is kept for up to
    // WEEKLY_KEEP weeks. If the newest is a Wednesday and no day is missing, the eighth is the
    // Wednesday before; it is kept, and that week's Tuesday and Monday go.
    std::set<int64_t> weeks;
    for (std::size_t i = DAILY_KEEP; i < daily.size(); ++i) {
        int64_t d = daily[i].first;
        // Day 0 is a Thursday, so adding 3 puts the week boundary on Monday: day 3 gives week 0
        // and day 4 gives week 1. The second branch rounds down for negative days, where plain
        // division would round toward zero.
        int64_t week = (d + 3 >= 0 ? (d + 3) / 7 : -(((-(d + 3)) + 6) / 7)); // weeks run Monday to Sunday
        if (weeks.count(week) || weeks.size() >= WEEKLY_KEEP)
            doomed.insert(daily[i].second);
        else
            weeks.insert(week);
    }
    for (BackupKind k : { BackupKind::manual, BackupKind::pre_restore, BackupKind::pre_rebuild, BackupKind::pre_update }) {
        std::vector<BackupInfo> of_kind;
        for (const auto& n : names) {
            auto p = parse_backup_name(n);
            // Size and book count stay unset because the sort reads only time and name; no
            // database is opened here.
            if (p && p->kind == k)
                of_kind.push_back(BackupInfo { n, k, p->created_at, 0, std::nullopt });
        }
        std::sort(of_kind.begin(), of_kind.end(), newer);
        for (std::size_t i = KIND_KEEP; i < of_kind.size(); ++i)
            doomed.insert(of_kind[i].name);
    }
    for (const auto& n : doomed) {
        // The kept name is spared on top of the limits and does not push out another backup.
        if (keep_name && n == *keep_name)
            continue;
        fs::path p = folder / n;
        // The companions go only once the database file itself is gone. Failures are ignored, as
        // the next prune tries again.
        if (::unlink(p.c_str()) == 0 || errno == ENOENT)
            (void)remove_db_companions(p, true);
    }
    // Second pass: removes "-wal" and "-shm" files whose backup no longer exists.
    const int64_t now_ms = ticks_to_unix_ms(clock());
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        PathFacts f = examine(it->path());
        if (!f.exists || f.directory || f.link)
            continue;
        std::string name = it->path().filename().string();
        if (name.size() <= 4 || !(ends_with(name, "-wal") || ends_with(name, "-shm")))
            continue;
        std::string base = name.substr(0, name.size() - 4);
        if (!parse_backup_name(base) || examine(folder / base, true).exists)
            continue;
        // Only files unchanged for an hour go, which leaves recent ones to whoever may still be
        // using them.
        if (f.mtime_ms <= now_ms - 3600 * 1000 && f.mtime_ms <= now_ms)
            (void)remove_file_with_retry(it->path(), true);
    }
}

LibResult<void> quick_check_ok(sql::Connection& c)
{
    // Asks for a single row: it is "ok" for a sound database, otherwise the first problem, which
    // becomes the error text.
    auto rows = ZB_TRY(run_database_check(c, true, 1));
    if (rows.front() == "ok")
        return {};
    return platform::err(LibraryError::corrupt(rows.front()));
}

LibResult<void> vacuum_into(sql::Connection& c, const fs::path& path)
{
    // The caller's query_only setting is lifted for the copy and put back before the result is
    // looked at, so a failed copy restores it too. SQLite refuses VACUUM inside a transaction, so
    // the connection must not have one open.
    const bool query_only = ZB_TRY(sql::query_i64(c, "PRAGMA query_only")).value_or(0) != 0;
    if (query_only)
        ZB_TRY(set_connection_pragma(c, "query_only", "OFF"));
    auto st = c.prepare("VACUUM INTO ?1");
    sql::SqlResult<void> ran = st ? (st->bind(1, path.string()), st->run()) : sql::SqlResult<void>(platform::err(st.error()));
    if (query_only)
        ZB_TRY(set_connection_pragma(c, "query_only", "ON"));
    if (!ran)
        return platform::err(LibraryError(ran.error()));
    return {};
}

LibResult<int32_t> check_library_db_file(const fs::path& path)
{
    auto c = ZB_TRY(open_inspection_connection(path));
    auto app = ZB_TRY(sql::query_i64(c, "PRAGMA application_id"));
    // The application id is compared first, so another program's database is reported as foreign
    // and not as corrupt. On success the result is the schema version stored in user_version.
    if (static_cast<int32_t>(app.value_or(0)) != APPLICATION_ID)
        return platform::err(LibraryError(ErrorKind::foreign));
    ZB_TRY(quick_check_ok(c));
    auto v = ZB_TRY(sql::query_i64(c, "PRAGMA user_version"));
    return static_cast<int32_t>(v.value_or(0));
}

LibResult<fs::path> write_backup(sql::Connection& c, const fs::path& folder, const std::string& file_name)
{
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec)
        return platform::err(map_io_error(ec));
    const fs::path target = folder / file_name;
    // The temporary file lies in the target folder, so the rename stays within one file system.
    const fs::path temp = folder / temp_file_name();
    TempFileGuard guard(temp);
    ZB_TRY(vacuum_into(c, temp));
    kill_point("backup.written");
    ZB_TRY(check_library_db_file(temp));
    // The contents must reach the disk before the rename; otherwise a crash could leave the final
    // name on an incomplete file.
    if (auto s = sync_file_to_disk(temp); !s)
        return platform::err(map_io_error(s.error()));
    // A "-wal" left from an earlier file of this name could be taken by SQLite as belonging to the
    // new one, so companions go before the rename.
    ZB_TRY(remove_db_companions(target, false));
    if (auto r = rename_with_retry(temp, target); !r)
        return platform::err(map_io_error(r.error()));
    // Called only after the rename, so each earlier error return leaves the guard in charge of the
    // temporary file.
    guard.keep();
    (void)sync_folder(folder);
    return target;
}

LibResult<void> backup_before_migration(sql::Connection& c, const fs::path& data, int64_t found, const Clock& clock)
{
    const fs::path folder = data / "backups";
    // Going from version 3 to 4, for example, gives "pre-migration-v3-v4-" and the stamp.
    std::string stem = "pre-migration-v" + std::to_string(found) + "-v" + std::to_string(SCHEMA_VERSION) + "-"
        + backup_file_name(clock());
    ZB_TRY(write_backup(c, folder, unique_backup_name(folder, stem)));
    return {};
}

LibResult<BackupInfo> backup_library(LibraryHandle& h, BackupKind kind, const std::optional<std::string>& keep_name, const Clock& clock)
{
    ZB_TRY(require_writable(h));
    // Daily and pre-migration names are built differently from prefix plus stamp, so these kinds
    // are refused here.
    if (kind == BackupKind::daily || kind == BackupKind::pre_migration)
        return platform::err(LibraryError::invalid("backup kind"));
    const fs::path folder = h.data_folder() / "backups";
    std::string stem = std::string(KIND_PREFIX[static_cast<int>(kind)]) + backup_file_name(clock());
    std::string name = unique_backup_name(folder, stem);
    ZB_TRY(write_backup(h.writer, folder, name));
    // Pruning follows a successful write, so a failed backup never costs an older one.
    prune_backups(folder, keep_name, clock);
    return find_backup_info(folder, name);
}

} // namespace library
