/*
 * Compares an open library with its database in both directions: stored rows against the disk,
 * then the disk against the rows. Findings go into one IntegrityReport. A writable handle is also
 * repaired on the way: the search index is rebuilt, missing flags are corrected and temporary
 * files are swept. If the database stays damaged, the handle turns read-only midway and the
 * remaining steps only report.
 */
#include "library/Integrity.h"

#include "library/DbCheck.h"
#include "library/Files.h"
#include "library/FolderScan.h"
#include "library/Library.h"
#include "library/Names.h"
#include "library/Store.h"
#include "textkey/Text.h"

#include <algorithm>
#include <set>
#include <unordered_set>

namespace library {

namespace fs = std::filesystem;

LibResult<IntegrityReport> check_library_integrity(LibraryHandle& h, bool hash)
{
    IntegrityReport report;
    report.hashed = hash;
    sql::Connection& c = h.writer;
    const int64_t version = ZB_TRY(sql::query_i64(c, "PRAGMA user_version")).value_or(0);
    // Asked anew before each write step, because switch_to_read_only below or a takeover by
    // another session can change the answer during the check.
    auto writable = [&] { return !h.read_only(); };

    if (version >= 10) {
        // UNION drops duplicates, so a path found in both tables is reported once.
        auto st = ZB_TRY(c.cached("SELECT path FROM aside UNION SELECT f.path FROM stray_copies s JOIN files f ON f.id = s.file_id ORDER BY 1"));
        for (;;) {
            if (!ZB_TRY(st->step()))
                break;
            report.copies_waiting.push_back(st->text(0));
        }
    }

    // Corruption is a finding and goes into the report, whether it comes as an error or as result
    // rows. An error of another kind ends the check.
    if (auto rows = run_database_check(c, false, 100); !rows) {
        LibraryError e = map_sqlite_error(rows.error());
        if (e.kind != ErrorKind::corrupt)
            return platform::err(std::move(e));
        report.problems.push_back(e.message);
    } else if (rows->size() == 1 && rows->front() == "ok") {
        report.index_ok = true;
    } else {
        report.problems = std::move(*rows);
    }

    // FTS5 takes its commands as INSERTs, so this needs a writable connection. Rank 1 makes it
    // compare the index with the content table as well. It runs only once the database itself has
    // passed.
    if (report.index_ok && writable() && version >= 4) {
        auto check = c.exec("INSERT INTO zerez_search(zerez_search, rank) VALUES ('integrity-check', 1)");
        if (!check) {
            std::optional<LibraryError> failure;
            // The index can be derived again from its content, so corruption here is first
            // answered with a rebuild. If that works, index_ok stays true.
            if (check.error().primary() == SQLITE_CORRUPT) {
                auto rebuild = c.exec("INSERT INTO zerez_search(zerez_search) VALUES ('rebuild')");
                if (rebuild)
                    report.search_rebuilt = true;
                else
                    failure = map_sqlite_error(rebuild.error());
            } else {
                failure = map_sqlite_error(check.error());
            }
            if (failure) {
                if (failure->kind != ErrorKind::corrupt)
                    return platform::err(std::move(*failure));
                report.index_ok = false;
                report.problems.push_back("search index: " + failure->message);
            }
        }
    }

    if (!report.index_ok && writable()) {
        std::string reason;
        // Problems "a" and "b" give the reason "a; b".
        for (std::size_t i = 0; i < report.problems.size(); ++i)
            reason += (i ? "; " : "") + report.problems[i];
        switch_to_read_only(h, reason);
    }

    auto files = ZB_TRY(load_all_files(h));
    // Ids are collected first and written in one short transaction later, so no write lock is held
    // while files are hashed.
    std::vector<int64_t> mark_missing, mark_present;
    std::unordered_set<std::string> known;
    for (const auto& f : files) {
        ++report.files_examined;
        // Lower-cased on both sides, so a file whose name differs only in letter case is not
        // listed as unknown.
        known.insert(textkey::lower_full(f.path));
        auto full = join_rel_path(h.folder, f.path);
        // A path that join_rel_path refuses gets empty facts and so counts as missing.
        PathFacts facts = full ? examine(*full, true) : PathFacts {};
        if (!facts.regular) {
            report.missing.push_back({ f.path, f.id, f.book_id });
            if (!f.missing)
                mark_missing.push_back(f.id);
            continue;
        }
        if (f.missing)
            mark_present.push_back(f.id);
        // A different size already proves a change, so the costly hash is taken only when sizes
        // agree. A file whose digest cannot be computed is listed as changed too.
        if (static_cast<int64_t>(facts.size) != f.size) {
            report.size_changed.push_back({ f.path, f.id, f.book_id });
        } else if (hash) {
            auto d = file_sha256(*full);
            if (!d || d->sha256 != f.sha256)
                report.hash_changed.push_back({ f.path, f.id, f.book_id });
        }
    }
    report.found_again = mark_present.size();

    if (writable() && (!mark_missing.empty() || !mark_present.empty())) {
        ZB_TRY(in_transaction(c, [&]() -> LibResult<void> {
            for (int64_t id : mark_missing)
                ZB_TRY(sql::execute(c, "UPDATE files SET missing = 1 WHERE id = ?1", id));
            for (int64_t id : mark_present)
                ZB_TRY(sql::execute(c, "UPDATE files SET missing = 0 WHERE id = ?1", id));
            return {};
        }));
        h.snapshot.due = true;
    }

    FolderScan scan = scan_library_folder(h.folder);
    std::set<std::string> swept_folders;
    for (const auto& f : scan.files) {
        std::size_t slash = f.rel_path.rfind('/');
        std::string name = slash == std::string::npos ? f.rel_path : f.rel_path.substr(slash + 1);
        // Temporary files are never listed as unknown. The first one met in a folder sweeps that
        // whole folder, and the set prevents a second sweep. An empty folder name stands for the
        // library folder itself.
        if (name.rfind(TEMP_FILE_PREFIX, 0) == 0) {
            std::string folder = slash == std::string::npos ? std::string() : f.rel_path.substr(0, slash);
            if (writable() && swept_folders.insert(folder).second) {
                auto dir = folder.empty() ? std::optional<fs::path>(h.folder) : join_rel_path(h.folder, folder);
                if (dir)
                    report.temp_files_removed += sweep_library_temp_files(*dir, 0);
            }
            continue;
        }
        if (is_system_clutter_name(name) || known.count(textkey::lower_full(f.rel_path)))
            continue;
        report.unlisted_files.push_back(f.rel_path);
    }
    report.unlisted_files.insert(report.unlisted_files.end(), scan.unreadable_names.begin(), scan.unreadable_names.end());
    // std::unique drops only neighbouring duplicates, so the list must be sorted first.
    std::sort(report.unlisted_files.begin(), report.unlisted_files.end());
    report.unlisted_files.erase(std::unique(report.unlisted_files.begin(), report.unlisted_files.end()), report.unlisted_files.end());
    return report;
}

} // namespace library
