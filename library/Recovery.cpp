/*
 * Brings the database and the disk back into agreement after file work that was cut short. Each
 * function first reads a list of what was pending (rename jobs, a placing list, aside notes, stray
 * copies, undo steps) and only then moves or deletes files, so the changes never disturb the
 * reading. The files table decides a file's fate in most of them, while the trash sweep goes by
 * the undo history instead. A list or note is dropped only after the work it describes, so a
 * failure part way leaves it for another run.
 */
#include "library/Recovery.h"
#include "library/TrashNames.h"

#include "library/Files.h"
#include "library/Journal.h"
#include "library/Library.h"
#include "library/Names.h"

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <unistd.h>

namespace library {

namespace fs = std::filesystem;

LibResult<std::size_t> finish_interrupted_renames(LibraryHandle& h, const Clock& clock)
{
    // Ids are gathered before any job runs, because running jobs can change rename_jobs while the
    // query would still be stepping through it.
    std::vector<int64_t> ids;
    {
        auto st = ZB_TRY(h.writer.cached("SELECT id FROM rename_jobs WHERE to_path IS NOT NULL ORDER BY id"));
        for (;;) {
            if (!ZB_TRY(st->step()))
                break;
            ids.push_back(st->i64(0));
        }
    }
    for (int64_t id : ids) {
        // Only the id was kept, so the job is loaded afresh; one that has gone or lost its target
        // since the listing is skipped.
        auto job = ZB_TRY(load_rename_job(h.writer, id));
        if (!job || !job->to_path)
            continue;
        auto outcome = ZB_TRY(move_job_file(h, *job, *job->to_path, clock));
        // A job newly queued here is not in ids, so this loop does not run it.
        if (outcome == RenameOutcome::moved)
            ZB_TRY(queue_rename_if_misplaced(h, job->file_id, clock));
    }
    // Counts the jobs listed at the start, including those skipped or not moved.
    return ids.size();
}

namespace {

// A line of the placing list that may name a file inside the library, never
// anything outside it or in the data folder.
bool acceptable_placing_line(std::string_view line)
{
    // Walks the line piece by piece between slashes. "a/b.epub" gives "a", then "b.epub" with no
    // slash after it, and passes; "a/../b" stops at "..", and "a/" stops at the empty last piece.
    // DATA_FOLDER is refused only as the first piece, since deeper down it is an ordinary name.
    if (line.empty() || line[0] == '/' || line.find('\\') != std::string_view::npos || line.find(':') != std::string_view::npos)
        return false;
    std::size_t start = 0;
    bool first = true;
    for (;;) {
        std::size_t slash = line.find('/', start);
        std::string_view piece = line.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (piece.empty() || piece == "." || piece == ".." || (first && piece == DATA_FOLDER))
            return false;
        first = false;
        if (slash == std::string_view::npos)
            return true;
        start = slash + 1;
    }
}

} // namespace

LibResult<void> mark_jobs_interrupted(LibraryHandle& h)
{
    if (h.read_only())
        return {};
    const fs::path staging = h.data_folder() / "import";
    sweep_library_temp_files(staging, 0);
    ZB_TRY(sql::execute(h.writer, "UPDATE import_jobs SET state = 'interrupted' WHERE state IN ('running', 'paused')"));
    // The table may not exist in this library, and updating a missing table would turn the whole
    // call into an error.
    auto has = ZB_TRY(sql::query_i64(h.writer, "SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'calibre_jobs')"));
    if (!has.value_or(0))
        return {};
    ZB_TRY(sql::execute(h.writer, "UPDATE calibre_jobs SET state = 'interrupted' WHERE state IN ('running', 'paused')"));
    const fs::path list = staging / "calibre-placing.txt";
    std::ifstream in(list, std::ios::binary);
    if (!in)
        return {};
    std::stringstream buf;
    buf << in.rdbuf();
    std::string text = buf.str();
    // Splits on newlines and also takes a last line that has none: for "a\nb" start goes 0, 2, 3,
    // giving "a" and "b".
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t nl = text.find('\n', start);
        std::string line = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
        start = nl == std::string::npos ? text.size() : nl + 1;
        // The stream is binary, so a carriage return before the newline is still there and would
        // spoil the path.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!acceptable_placing_line(line))
            continue;
        // A file that has a row was placed completely and stays; only one that reached the disk
        // without its row is deleted. The comparison uses the path key, not the raw text.
        auto owned = ZB_TRY(sql::query_i64(h.writer, "SELECT EXISTS(SELECT 1 FROM files WHERE path_key = ?1)", path_key_of(line)));
        if (owned.value_or(0))
            continue;
        auto full = join_rel_path(h.folder, line);
        if (full && examine(*full).regular)
            ::unlink(full->c_str());
    }
    ::unlink(list.c_str());
    return {};
}

LibResult<void> recover_aside_files(sql::Connection& c, const fs::path& folder)
{
    // Notes are copied out first, because the loop below deletes from the same table.
    std::vector<std::pair<std::string, std::string>> notes;
    {
        auto st = ZB_TRY(c.cached("SELECT temp, path FROM aside"));
        for (;;) {
            if (!ZB_TRY(st->step()))
                break;
            notes.emplace_back(st->text(0), st->text(1));
        }
    }
    auto drop_note = [&](const std::string& temp) -> LibResult<void> {
        ZB_TRY(sql::execute(c, "DELETE FROM aside WHERE temp = ?1", temp));
        return {};
    };
    for (const auto& [temp, path] : notes) {
        // Only a temporary name of the aside form beside the file it stands
        // for is ever deleted or moved; any other note is left alone.
        auto t = join_rel_path(folder, temp);
        auto p = join_rel_path(folder, path);
        if (!t || !p || !valid_aside_note(temp, path))
            continue;
        // With no temporary file left there is nothing to settle, so the note alone goes.
        if (!examine(*t).exists) {
            ZB_TRY(drop_note(temp));
            continue;
        }
        auto st = ZB_TRY(c.cached("SELECT size, mtime_ms, sha256 FROM files WHERE path = ?1"));
        st->bind(1, path);
        const bool has_row = ZB_TRY(st->step());
        const int64_t size = has_row ? st->i64(0) : 0, mtime = has_row ? st->i64(1) : 0;
        const std::string sha = has_row ? st->text(2) : std::string();
        // The values are copied out before the reset, which ends the read so the cached statement
        // does not stay open during the writes below.
        st->reset();
        // No row means the removal of the record went through, so the temporary file is deleted
        // too. If unlink fails the note stays, and the next run can try again.
        if (!has_row) {
            if (::unlink(t->c_str()) == 0)
                ZB_TRY(drop_note(temp));
            continue;
        }
        // An error here means the comparison could not be made, so both file and note are left as
        // they are.
        auto matches = file_matches_record(*t, size, mtime, sha);
        if (!matches)
            continue;
        // The row describes other content than the temporary file holds, so this is not the file
        // the row stands for and it is not put back.
        if (!*matches) {
            if (::unlink(t->c_str()) == 0)
                ZB_TRY(drop_note(temp));
            continue;
        }
        // Puts the file back only where nothing stands at its path; otherwise the file and its
        // note both remain.
        if (!examine(*p).exists && rename_no_replace(*t, *p))
            ZB_TRY(drop_note(temp));
    }
    return {};
}

void clean_stray_copies(LibraryHandle& h, const Clock& clock)
{
    struct Copy {
        int64_t id, book_id;
        std::string path;
        int64_t size, mtime_ms;
        std::string sha;
    };
    std::vector<Copy> copies;
    // A lambda gives ZB_TRY a result to return from, since the enclosing function returns void and
    // reports failures only on stderr.
    auto read = [&]() -> LibResult<void> {
        auto st = ZB_TRY(h.writer.cached("SELECT f.id, f.book_id, f.path, f.size, f.mtime_ms, f.sha256 FROM stray_copies s "
                                         "JOIN files f ON f.id = s.file_id"));
        for (;;) {
            if (!ZB_TRY(st->step()))
                break;
            copies.push_back(Copy { st->i64(0), st->i64(1), st->text(2), st->i64(3), st->i64(4), st->text(5) });
        }
        return {};
    };
    std::optional<LibraryError> stopped;
    if (auto r = read(); !r)
        stopped = r.error();
    for (const auto& copy : copies) {
        if (stopped)
            break;
        // One set per copy, so rolling back one leaves the copies already finished untouched.
        AsideSet set(h.folder);
        auto outcome = set_file_aside(set, h.writer, copy.path, copy.size, copy.mtime_ms, copy.sha);
        if (!outcome || *outcome == AsideOutcome::altered)
            continue; // the set puts the file back
        auto work = [&]() -> LibResult<void> {
            ZB_TRY(h.writer.exec("BEGIN DEFERRED"));
            ZB_TRY(sql::execute(h.writer, "DELETE FROM files WHERE id = ?1", copy.id));
            ZB_TRY(sql::execute(h.writer, "UPDATE books SET modified_at = ?2, revision = revision + 1 WHERE id = ?1",
                copy.book_id, now_text(clock)));
            return {};
        };
        // An error inside the transaction ends the whole pass, while a failed COMMIT below gives
        // up only this copy. Both close the transaction before the file is put back.
        if (auto r = work(); !r) {
            h.writer.rollback_if_open();
            aside_rollback(set, h.writer);
            stopped = r.error();
            break;
        }
        if (auto cm = h.writer.exec("COMMIT"); !cm) {
            h.writer.rollback_if_open();
            aside_rollback(set, h.writer);
            continue;
        }
        // Must follow the COMMIT: until then the row could still come back and need its file.
        aside_commit(set, h.writer);
        h.snapshot.due = true;
    }
    if (stopped)
        std::fprintf(stderr, "stray converted copies: %s\n", display_library_error(*stopped).c_str());
}

void sweep_trash_folder(LibraryHandle& h)
{
    // Names still needed by undo steps. The history must be in place before this runs, because
    // with no steps nothing is kept and every file in the folder would be unlinked.
    std::set<std::string> keep;
    for (const auto& step : h.undo.undo) {
        if (step.trash_entry)
            keep.insert(*step.trash_entry);
        collect_trash_names(keep, step.side_records);
    }
    const fs::path trash = h.data_folder() / "trash";
    std::error_code ec;
    fs::directory_iterator it(trash, ec);
    if (ec)
        return;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        std::string name = it->path().filename().string();
        if (keep.count(name))
            continue;
        ::unlink(it->path().c_str());
    }
    ::rmdir(trash.c_str());
}

} // namespace library
