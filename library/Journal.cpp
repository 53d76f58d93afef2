#include "library/Journal.h"

#include "library/BookReader.h"
#include "library/Files.h"
#include "library/KillPoint.h"
#include "library/Library.h"
#include "library/Location.h"
#include "library/Names.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace library {

namespace fs = std::filesystem;

int64_t rename_retry_delay_seconds(int64_t attempts)
{
    int64_t shift = std::min<int64_t>(std::max<int64_t>(attempts, 0), 7);
    return std::min<int64_t>(30LL << shift, 3600);
}

LibResult<std::optional<RenameJob>> load_rename_job(sql::Connection& c, int64_t job_id)
{
    auto st = ZB_TRY(c.cached("SELECT file_id, to_path, attempts FROM rename_jobs WHERE id = ?1"));
    st->bind(1, job_id);
    if (!ZB_TRY(st->step()))
        return std::optional<RenameJob> {};
    RenameJob job;
    job.id = job_id;
    job.file_id = st->i64(0);
    job.to_path = st->opt_text(1);
    job.attempts = st->i64(2);
    st->reset();
    auto files = ZB_TRY(query_files_with_fallback(c, "WHERE id = ?1"));
    auto rows = ZB_TRY(collect_file_rows(*files, job.file_id));
    if (rows.empty())
        return std::optional<RenameJob> {};
    job.file = std::move(rows.front());
    return std::optional<RenameJob>(std::move(job));
}

void remove_emptied_folders(const fs::path& library_folder, const std::string& rel_path)
{
    std::string rel = rel_path;
    for (;;) {
        std::size_t slash = rel.rfind('/');
        if (slash == std::string::npos)
            return;
        rel.resize(slash);
        auto dir = join_rel_path(library_folder, rel);
        if (!dir || ::rmdir(dir->c_str()) != 0)
            return;
    }
}

namespace {

LibResult<void> record_attempt(LibraryHandle& h, const RenameJob& job, const std::string& error, bool clear_target, const Clock& clock)
{
    uint64_t next = clock() + static_cast<uint64_t>(rename_retry_delay_seconds(job.attempts)) * TICKS_PER_SECOND;
    ZB_TRY(sql::execute(h.writer,
        "UPDATE rename_jobs SET attempts = attempts + 1, last_error = ?2, next_try_at = ?3, "
        "to_path = CASE WHEN ?4 THEN NULL ELSE to_path END WHERE id = ?1",
        job.id, error, format_utc_timestamp(next), clear_target));
    return {};
}

LibResult<void> finish_move(LibraryHandle& h, const RenameJob& job, const std::string& to_path, int64_t mtime_ms)
{
    PathKeys keys = stem_key_of_path(to_path);
    ZB_TRY(in_transaction(h.writer, [&]() -> LibResult<void> {
        ZB_TRY(sql::execute(h.writer,
            "UPDATE files SET path = ?2, path_key = ?3, stem_key = ?4, mtime_ms = ?5, missing = 0 WHERE id = ?1", job.file_id,
            to_path, keys.path_key, keys.stem_key, mtime_ms));
        ZB_TRY(sql::execute(h.writer, "DELETE FROM rename_jobs WHERE id = ?1", job.id));
        return {};
    }));
    remove_emptied_folders(h.folder, job.file.path);
    return {};
}

bool same_inode(const fs::path& a, const fs::path& b)
{
    struct stat sa {}, sb {};
    return ::lstat(a.c_str(), &sa) == 0 && ::lstat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

} // namespace

LibResult<SettleOutcome> settle_interrupted_rename(LibraryHandle& h, const RenameJob& job, const std::string& to_path, const Clock& clock)
{
    auto from = join_rel_path(h.folder, job.file.path);
    auto to = join_rel_path(h.folder, to_path);
    if (!from || !to) {
        // A stored path that could lead outside the library is never acted on.
        ZB_TRY(record_attempt(h, job, "invalid path", true, clock));
        return SettleOutcome::failed;
    }
    PathFacts old_facts = examine(*from);
    PathFacts target = examine(*to);
    const bool case_only = job.file.path != to_path && path_key_of(job.file.path) == path_key_of(to_path);
    const bool target_is_same_file = target.exists && old_facts.exists && same_inode(*from, *to);

    if (old_facts.regular && (!target.exists || (case_only && target_is_same_file))) {
        std::error_code ec;
        fs::create_directories(to->parent_path(), ec);
        if (ec) {
            ZB_TRY(record_attempt(h, job, display_library_error(map_io_error(ec)), false, clock));
            return SettleOutcome::failed;
        }
        auto moved = target_is_same_file ? rename_with_retry(*from, *to) : rename_no_replace(*from, *to);
        if (!moved) {
            if (moved.error() == std::errc::file_exists) {
                ZB_TRY(record_attempt(h, job, "target exists", true, clock));
                return SettleOutcome::failed;
            }
            ZB_TRY(record_attempt(h, job, display_library_error(map_io_error(moved.error())), false, clock));
            return SettleOutcome::failed;
        }
        kill_point("rename.moved");
        ZB_TRY(finish_move(h, job, to_path, examine(*to).mtime_ms));
        return SettleOutcome::moved;
    }
    if (!old_facts.exists && target.regular && static_cast<int64_t>(target.size) == job.file.size) {
        auto digest = file_sha256(*to);
        if (digest && digest->sha256 == job.file.sha256) {
            ZB_TRY(finish_move(h, job, to_path, target.mtime_ms));
            return SettleOutcome::moved;
        }
    }
    if (old_facts.exists && target.exists) {
        ZB_TRY(record_attempt(h, job, "target exists", true, clock));
        return SettleOutcome::failed;
    }
    ZB_TRY(in_transaction(h.writer, [&]() -> LibResult<void> {
        ZB_TRY(sql::execute(h.writer, "UPDATE files SET missing = 1 WHERE id = ?1", job.file_id));
        ZB_TRY(sql::execute(h.writer, "DELETE FROM rename_jobs WHERE id = ?1", job.id));
        return {};
    }));
    return SettleOutcome::missing;
}

LibResult<void> queue_rename_if_misplaced(LibraryHandle& h, int64_t file_id, const Clock& clock)
{
    auto keep = ZB_TRY(sql::query_text(h.writer, "SELECT value FROM settings WHERE key = 'keep_in_order'"));
    if (keep && *keep == "0")
        return {};
    auto files = ZB_TRY(query_files_with_fallback(h.writer, "WHERE id = ?1"));
    auto rows = ZB_TRY(collect_file_rows(*files, file_id));
    if (rows.empty())
        return {};
    const FileRecord& f = rows.front();
    BookMeta meta = ZB_TRY(load_book_meta(h.writer, f.book_id));
    auto plan = book_location_plan(meta, h.placeholders);
    if (!plan)
        return {};
    std::size_t slash = f.path.rfind('/');
    std::string name = slash == std::string::npos ? f.path : f.path.substr(slash + 1);
    std::string stem = strip_book_extension(name);
    std::string ext = name.substr(stem.size());
    std::string folder;
    for (const auto& part : plan->folders)
        folder += part + "/";
    std::string planned = folder + plan->stem + ext;
    std::string current_folder = slash == std::string::npos ? std::string() : f.path.substr(0, slash + 1);
    // A name made unique with a counter (" (2)") still counts as in place.
    bool in_place = path_key_of(planned) == path_key_of(f.path)
        || (path_key_of(current_folder) == path_key_of(folder) && stem.rfind(plan->stem + " (", 0) == 0 && !stem.empty()
            && stem.back() == ')');
    if (in_place)
        return {};
    ZB_TRY(sql::execute(h.writer, "INSERT OR IGNORE INTO rename_jobs(file_id, created_at) VALUES (?1, ?2)", file_id, now_text(clock)));
    return {};
}

LibResult<std::size_t> run_rename_jobs(LibraryHandle& h, const Clock& clock)
{
    ZB_TRY(require_writable(h));
    std::vector<int64_t> ids;
    {
        auto st = ZB_TRY(h.writer.cached("SELECT id FROM rename_jobs WHERE next_try_at IS NULL OR next_try_at <= ?1 ORDER BY id"));
        st->bind(1, now_text(clock));
        for (;;) {
            if (!ZB_TRY(st->step()))
                break;
            ids.push_back(st->i64(0));
        }
    }
    std::size_t moved = 0;
    for (int64_t id : ids) {
        auto job = ZB_TRY(load_rename_job(h.writer, id));
        if (!job)
            continue;
        if (!job->to_path) {
            BookMeta meta = ZB_TRY(load_book_meta(h.writer, job->file.book_id));
            auto plan = book_location_plan(meta, h.placeholders);
            const std::string& path = job->file.path;
            std::size_t slash = path.rfind('/');
            std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
            std::string ext = name.substr(strip_book_extension(name).size());
            std::string base;
            if (plan)
                for (const auto& part : plan->folders)
                    base += part + "/";
            std::string target;
            if (plan) {
                base += plan->stem;
                for (int n = 1; n < 1000 && target.empty(); ++n) {
                    std::string candidate = n == 1 ? base + ext : base + " (" + std::to_string(n) + ")" + ext;
                    if (path_key_of(candidate) == path_key_of(path)) {
                        target = candidate;
                        break;
                    }
                    auto taken = ZB_TRY(sql::query_i64(h.writer, "SELECT EXISTS(SELECT 1 FROM files WHERE path_key = ?1)", path_key_of(candidate)));
                    auto full = join_rel_path(h.folder, candidate);
                    if (full && !taken.value_or(0) && !examine(*full).exists)
                        target = candidate;
                }
            }
            if (target.empty() || target == path) {
                ZB_TRY(sql::execute(h.writer, "DELETE FROM rename_jobs WHERE id = ?1", id));
                continue;
            }
            ZB_TRY(sql::execute(h.writer, "UPDATE rename_jobs SET to_path = ?2 WHERE id = ?1", id, target));
            kill_point("rename.planned");
            job->to_path = target;
        }
        if (ZB_TRY(settle_interrupted_rename(h, *job, *job->to_path, clock)) == SettleOutcome::moved)
            ++moved;
    }
    return moved;
}

LibResult<bool> file_matches_row(const fs::path& path, int64_t size, int64_t mtime_ms, const std::string& sha256)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return false;
        return platform::err(map_io_error(last_os_error()));
    }
    if (!S_ISREG(st.st_mode) || st.st_size != size)
        return false;
    if (examine(path).mtime_ms == mtime_ms)
        return true;
    auto d = file_sha256(path);
    if (!d)
        return platform::err(map_io_error(d.error()));
    return d->sha256 == sha256;
}

AsideSet::~AsideSet() { restore_aside_entries(*this); }

LibResult<AsideOutcome> set_file_aside(AsideSet& set, sql::Connection& c, const std::string& rel_path, int64_t size,
    int64_t mtime_ms, const std::string& sha256)
{
    auto full = join_rel_path(set.folder, rel_path);
    if (!full)
        return AsideOutcome::missing;
    if (!ZB_TRY(file_matches_row(*full, size, mtime_ms, sha256)))
        return examine(*full).exists ? AsideOutcome::changed : AsideOutcome::missing;
    std::size_t slash = rel_path.rfind('/');
    std::string temp = (slash == std::string::npos ? std::string() : rel_path.substr(0, slash + 1)) + std::string(ASIDE_PREFIX)
        + std::to_string(::getpid()) + "-" + random_hex(8) + ".partial";
    ZB_TRY(sql::execute(c, "INSERT INTO aside(temp, path) VALUES (?1, ?2)", temp, rel_path));
    auto moved = rename_no_replace(*full, *join_rel_path(set.folder, temp));
    if (!moved) {
        (void)sql::execute(c, "DELETE FROM aside WHERE temp = ?1", temp);
        return platform::err(map_io_error(moved.error()));
    }
    set.entries.push_back(AsideEntry { temp, rel_path });
    return AsideOutcome::set_aside;
}

void aside_commit(AsideSet& set, sql::Connection& c)
{
    for (const auto& e : set.entries) {
        if (auto p = join_rel_path(set.folder, e.temp))
            ::unlink(p->c_str());
        (void)sql::execute(c, "DELETE FROM aside WHERE temp = ?1", e.temp);
    }
    set.entries.clear();
}

void aside_rollback(AsideSet& set, sql::Connection& c)
{
    for (const auto& e : set.entries) {
        auto t = join_rel_path(set.folder, e.temp);
        auto p = join_rel_path(set.folder, e.path);
        if (t && p)
            (void)rename_no_replace(*t, *p);
        (void)sql::execute(c, "DELETE FROM aside WHERE temp = ?1", e.temp);
    }
    set.entries.clear();
}

void restore_aside_entries(AsideSet& set)
{
    for (const auto& e : set.entries) {
        auto t = join_rel_path(set.folder, e.temp);
        auto p = join_rel_path(set.folder, e.path);
        if (t && p)
            (void)rename_no_replace(*t, *p);
    }
    set.entries.clear();
}

} // namespace library
