/*
 * Carries book files to their planned names through jobs stored in the database. A pass collects
 * the due job ids, then plans each target, stores it in the job, renames the file and finally
 * updates the file row and deletes the job in one transaction. Disk and database cannot change
 * together, so move_job_file also recognises a rename whose commit never happened. Jobs that fail
 * are put off with a growing delay.
 */
#include "library/Journal.h"

#include "library/BookReader.h"
#include "library/BookWrite.h"
#include "library/Files.h"
#include "library/KillPoint.h"
#include "library/Library.h"
#include "library/Names.h"
#include "library/Placement.h"

#include <sys/stat.h>
#include <unistd.h>

namespace library {

namespace fs = std::filesystem;

// The delay doubles from 30 seconds: 0 attempts give 30, 3 give 240 and 6 give 1920. From 7 on, 30
// << 7 = 3840 is cut to 3600. Clamping keeps the shift valid for negative or huge counts.
int64_t rename_retry_delay_seconds(int64_t attempts)
{
    int64_t shift = std::min<int64_t>(std::max<int64_t>(attempts, 0), 7);
    return std::min<int64_t>(30LL << shift, 3600);
}

LibResult<int64_t> count_rename_jobs(sql::Connection& c)
{
    return ZB_TRY(sql::query_i64(c, "SELECT count(*) FROM rename_jobs")).value_or(0);
}

// A job that no longer exists gives an empty optional, but a job whose file row is gone is an
// error.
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
    // A cached statement left on a row would keep its read open, so it is reset before the next
    // query.
    st->reset();
    auto files = ZB_TRY(query_files_with_fallback(c, "WHERE id = ?1"));
    auto rows = ZB_TRY(collect_file_rows(*files, job.file_id));
    if (rows.empty())
        return platform::err(LibraryError(sql::no_row_error()));
    job.file = std::move(rows.front());
    return std::optional<RenameJob>(std::move(job));
}

// For "a/b/c.epub" this tries "a/b", then "a", and stops when no slash is left. rmdir refuses a
// folder that still has entries, which ends the climb.
void remove_empty_parent_folders(const fs::path& library_folder, const std::string& rel_path)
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

// The delay uses the attempt count from before this failure, so the first failure waits 30
// seconds. With clear_target the stored target is dropped and the next try plans a new one;
// otherwise the same target is tried again.
LibResult<RenameOutcome> defer_rename_job(LibraryHandle& h, const RenameJob& job, const std::string& error, bool clear_target,
    const Clock& clock)
{
    uint64_t next = clock() + static_cast<uint64_t>(rename_retry_delay_seconds(job.attempts)) * TICKS_PER_SECOND;
    ZB_TRY(sql::execute(h.writer,
        "UPDATE rename_jobs SET attempts = attempts + 1, last_error = ?2, next_try_at = ?3, "
        "to_path = CASE WHEN ?4 THEN NULL ELSE to_path END WHERE id = ?1",
        job.id, error, format_utc_timestamp(next), clear_target));
    return RenameOutcome::deferred;
}

// Call only once the file is at the target. The new path and the job's deletion share a
// transaction, so a crash leaves either both or neither. If the target cannot be examined, the old
// modification time is kept.
LibResult<RenameOutcome> commit_moved_file(LibraryHandle& h, const RenameJob& job, const std::string& to_path, const fs::path& target)
{
    PathKeys keys = stem_key_of_path(to_path);
    PathFacts facts = examine(target);
    const int64_t mtime_ms = facts.exists ? facts.mtime_ms : job.file.mtime_ms;
    ZB_TRY(in_transaction(h.writer, [&]() -> LibResult<void> {
        ZB_TRY(sql::execute(h.writer,
            "UPDATE files SET path = ?2, path_key = ?3, stem_key = ?4, mtime_ms = ?5, missing = 0 WHERE id = ?1", job.file_id,
            to_path, keys.path_key, keys.stem_key, mtime_ms));
        ZB_TRY(sql::execute(h.writer, "DELETE FROM rename_jobs WHERE id = ?1", job.id));
        return {};
    }));
    // Old folders go only after the commit, and only when the file really left its path.
    if (job.file.path != to_path)
        remove_empty_parent_folders(h.folder, job.file.path);
    return RenameOutcome::moved;
}

// The file row stays, flagged as missing, while the job goes, so nothing retries a move without a
// source.
LibResult<RenameOutcome> mark_job_file_missing(LibraryHandle& h, const RenameJob& job)
{
    ZB_TRY(in_transaction(h.writer, [&]() -> LibResult<void> {
        ZB_TRY(sql::execute(h.writer, "UPDATE files SET missing = 1 WHERE id = ?1", job.file_id));
        ZB_TRY(sql::execute(h.writer, "DELETE FROM rename_jobs WHERE id = ?1", job.id));
        return {};
    }));
    return RenameOutcome::missing;
}

// Compares device and inode without following links, so a symbolic link to the file does not pass
// for the file itself.
bool same_file(const fs::path& a, const fs::path& b)
{
    struct stat sa {}, sb {};
    return ::lstat(a.c_str(), &sa) == 0 && ::lstat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

} // namespace

LibResult<RenameOutcome> move_job_file(LibraryHandle& h, const RenameJob& job, const std::string& to_path, const Clock& clock)
{
    auto from = join_rel_path(h.folder, job.file.path);
    auto to = join_rel_path(h.folder, to_path);
    if (!from || !to) // a stored path that could lead outside the library is never acted on
        return defer_rename_job(h, job, "invalid path", true, clock);
    const bool source = examine(*from).exists;
    const bool target = examine(*to).exists;
    // Equal keys mean both paths may name the same file, so something found at the target is not
    // yet a conflict. The same_file test further down decides that.
    const bool same_key = path_key_of(job.file.path) == path_key_of(to_path);

    bool move = false;
    // With different keys, a source alone is moved and a source with an occupied target is
    // deferred. A target alone may be a finished move, and neither means the file is missing.
    if (!same_key) {
        if (source && !target) {
            move = true;
        } else if (source && target) {
            return defer_rename_job(h, job, "target exists", true, clock);
        } else if (target) {
            // The move happened before the row was updated, if the target is the file.
            PathFacts t = examine(*to);
            // Size is compared before the hash, to avoid reading a file that cannot match. If
            // either differs, the target belongs to something else and is left alone.
            if (t.regular && static_cast<int64_t>(t.size) == job.file.size) {
                auto digest = file_sha256(*to);
                if (digest && digest->sha256 == job.file.sha256)
                    return commit_moved_file(h, job, to_path, *to);
            }
            return mark_job_file_missing(h, job);
        } else {
            return mark_job_file_missing(h, job);
        }
    } else {
        if (!source)
            return mark_job_file_missing(h, job);
        move = true;
    }

    // If the paths are identical, nothing moves on disk, but the commit below still refreshes the
    // row and ends the job.
    if (move && job.file.path != to_path) {
        std::error_code ec;
        fs::create_directories(to->parent_path(), ec);
        if (ec)
            return defer_rename_job(h, job, ec.message(), false, clock);
        // A letter-case change on a file system that ignores case finds the
        // file itself at the target; anything else there is never replaced.
        const bool itself = target && same_file(*from, *to);
        // rename_no_replace also covers a file that appears at the target after the checks above.
        // Then the target is cleared, while other errors keep it for the next try.
        auto moved = itself ? rename_with_retry(*from, *to) : rename_no_replace(*from, *to);
        if (!moved) {
            if (moved.error() == std::errc::file_exists)
                return defer_rename_job(h, job, "target exists", true, clock);
            return defer_rename_job(h, job, moved.error().message(), false, clock);
        }
        // Stopping here leaves the file at its new name under the old row, which is the case the
        // target-only branch above completes.
        kill_point("rename.moved");
    }
    return commit_moved_file(h, job, to_path, *to);
}

LibResult<void> queue_rename_if_misplaced(LibraryHandle& h, int64_t file_id, const Clock& clock)
{
    auto files = ZB_TRY(query_files_with_fallback(h.writer, "WHERE id = ?1"));
    auto rows = ZB_TRY(collect_file_rows(*files, file_id));
    if (rows.empty())
        return platform::err(LibraryError(sql::no_row_error()));
    if (!ZB_TRY(read_keep_in_order(h)))
        return {};
    const std::string planned = ZB_TRY(plan_existing_file_path(h.writer, h.folder, h.placeholders, rows.front()));
    // OR IGNORE leaves a conflicting job already in the table untouched, with its target and
    // attempts.
    if (planned != rows.front().path)
        ZB_TRY(sql::execute(h.writer, "INSERT OR IGNORE INTO rename_jobs(file_id, created_at) VALUES (?1, ?2)", file_id, now_text(clock)));
    return {};
}

LibResult<RenameRunSummary> run_rename_jobs(LibraryHandle& h, const Clock& clock)
{
    ZB_TRY(require_writable(h));
    // The ids are read completely before any work, because the loop below changes the same table.
    // Jobs queued meanwhile wait for a later pass.
    std::vector<int64_t> ids;
    {
        auto st = ZB_TRY(h.writer.cached(
            "SELECT id FROM rename_jobs WHERE next_try_at IS NULL OR next_try_at <= ?1 ORDER BY id LIMIT ?2"));
        st->bind(1, now_text(clock)).bind(2, RENAME_BATCH);
        for (;;) {
            if (!ZB_TRY(st->step()))
                break;
            ids.push_back(st->i64(0));
        }
    }
    RenameRunSummary summary;
    for (int64_t id : ids) {
        auto job = ZB_TRY(load_rename_job(h.writer, id));
        RenameOutcome outcome = RenameOutcome::settled;
        if (!job) {
            outcome = RenameOutcome::settled;
        } else if (job->to_path) {
            // A stored target is used without planning again, since an earlier pass may already
            // have moved the file there.
            outcome = ZB_TRY(move_job_file(h, *job, *job->to_path, clock));
        } else if (job->file.missing) {
            ZB_TRY(sql::execute(h.writer, "DELETE FROM rename_jobs WHERE id = ?1", id));
        } else {
            auto planned = plan_existing_file_path(h.writer, h.folder, h.placeholders, job->file);
            // book_not_found means there is no book left to name the file after, so the job is
            // dropped as settled. Another error ends the pass.
            if (!planned && planned.error().kind != ErrorKind::book_not_found)
                return platform::err(std::move(planned).error());
            if (!planned || *planned == job->file.path) {
                ZB_TRY(sql::execute(h.writer, "DELETE FROM rename_jobs WHERE id = ?1", id));
            } else {
                // The target must be stored before the rename. Without it, a later pass could not
                // tell where an interrupted move had put the file.
                ZB_TRY(sql::execute(h.writer, "UPDATE rename_jobs SET to_path = ?2 WHERE id = ?1", id, *planned));
                kill_point("rename.planned");
                outcome = ZB_TRY(move_job_file(h, *job, *planned, clock));
            }
        }
        // The stored target may be older than the book's present details, so the moved file is
        // checked again and gets a new job if its place differs.
        if (outcome == RenameOutcome::moved)
            ZB_TRY(queue_rename_if_misplaced(h, job->file_id, clock));
        switch (outcome) {
        case RenameOutcome::moved:
            ++summary.moved;
            break;
        case RenameOutcome::settled:
            ++summary.settled;
            break;
        case RenameOutcome::deferred:
            ++summary.deferred;
            break;
        case RenameOutcome::missing:
            ++summary.missing;
            break;
        }
    }
    // Counts the whole table, including deferred jobs and those beyond this batch.
    summary.remaining = static_cast<uint64_t>(ZB_TRY(count_rename_jobs(h.writer)));
    return summary;
}

} // namespace library
