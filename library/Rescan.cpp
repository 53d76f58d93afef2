/*
 * Compares the files rows with the disk and writes the differences back. A rescan round has three
 * phases: check_files_batch reads a page of rows and queues the files whose size or time differs,
 * refresh_file_presence hashes the queue without the database, and apply_file_hashes checks each
 * item again before it writes. Relocation has the same shape: plan_relocation copies out what is
 * needed, find_moved_files scans and hashes, and apply_relocations checks again and updates. Rows
 * and files may change during the middle phase, so the last phase skips items that no longer fit.
 */
#include "library/Rescan.h"

#include "library/Files.h"
#include "library/FolderScan.h"
#include "library/Library.h"
#include "library/Names.h"

#include <map>

namespace library {

namespace {

LibResult<std::string> journal_mode(sql::Connection& c, const char* sql)
{
    auto v = ZB_TRY(sql::query_text(c, sql));
    return v.value_or("");
}

} // namespace

LibResult<std::string> set_journal_mode_delete(sql::Connection& c) { return journal_mode(c, "PRAGMA journal_mode = DELETE"); }
LibResult<std::string> set_journal_mode_wal(sql::Connection& c) { return journal_mode(c, "PRAGMA journal_mode = WAL"); }

// Pages through the rows by id: after_id itself is excluded, and while more is set the caller
// passes next_id to the following call. limit must be at least 1.
LibResult<FileCheckBatch> check_files_batch(LibraryHandle& h, int64_t after_id, int64_t limit)
{
    ZB_TRY(require_writable(h));
    struct Row {
        int64_t id;
        std::string path;
        int64_t size, mtime;
        std::string sha;
        bool missing;
        std::optional<int64_t> changed_size, changed_mtime;
    };
    // The page is read to its end first, so no SELECT on files is open while the loop below
    // updates that table.
    std::vector<Row> rows;
    {
        auto st = ZB_TRY(h.writer.cached("SELECT id, path, size, mtime_ms, sha256, missing, changed_size, changed_mtime_ms "
                                         "FROM files WHERE id > ?1 ORDER BY id LIMIT ?2"));
        st->bind_all(after_id, limit);
        for (;;) {
            if (!ZB_TRY(st->step()))
                break;
            rows.push_back(Row { st->i64(0), st->text(1), st->i64(2), st->i64(3), st->text(4), st->i64(5) != 0, st->opt_i64(6), st->opt_i64(7) });
        }
    }
    FileCheckBatch b;
    b.library_folder = h.folder;
    // A full page only means that more rows may follow. With 4000 rows and a limit of 2000, a
    // third call reads nothing and ends the scan.
    b.more = static_cast<int64_t>(rows.size()) == limit;
    if (b.more)
        b.next_id = rows.back().id;
    uint64_t bytes = 0;
    ZB_TRY(in_transaction(h.writer, [&]() -> LibResult<void> {
        for (const auto& r : rows) {
            auto full = join_rel_path(h.folder, r.path);
            // A path that cannot be joined to the library folder leaves empty facts and so counts
            // as missing.
            PathFacts f = full ? examine(*full) : PathFacts {};
            if (!f.regular) {
                ++b.missing_seen;
                if (!r.missing) {
                    ZB_TRY(sql::execute(h.writer, "UPDATE files SET missing = 1 WHERE id = ?1", r.id));
                    ++b.newly_missing;
                }
                continue;
            }
            if (r.missing) {
                ZB_TRY(sql::execute(h.writer, "UPDATE files SET missing = 0 WHERE id = ?1", r.id));
                ++b.found_again;
            }
            const int64_t size = static_cast<int64_t>(f.size);
            // This size and time were recorded as changed content by an earlier apply_file_hashes,
            // so the file is not hashed again.
            if (r.changed_size && r.changed_mtime && *r.changed_size == size && *r.changed_mtime == f.mtime_ms) {
                ++b.already_recorded;
                continue;
            }
            if (size == r.size && f.mtime_ms == r.mtime)
                continue;
            bytes += f.size;
            // bytes already includes this file. With 200 MiB queued, a 100 MiB file exceeds the
            // limit, and next_id = id - 1 makes the next page start with it. The first file is
            // queued whatever its size, or the scan could not get past it.
            if (!b.to_hash.empty() && bytes > RESCAN_HASH_BYTES) {
                b.more = true;
                b.next_id = r.id - 1;
                break;
            }
            b.to_hash.push_back(FileHashItem { r.id, r.path, r.size, r.mtime, r.sha, size, f.mtime_ms, {} });
        }
        return {};
    }));
    if (b.newly_missing + b.found_again > 0)
        h.snapshot.due = true;
    return b;
}

// Fills computed_sha256. An item that cannot be joined or read keeps it empty, and
// apply_file_hashes passes over it.
void refresh_file_presence(FileCheckBatch& batch)
{
    for (auto& item : batch.to_hash) {
        auto full = join_rel_path(batch.library_folder, item.rel_path);
        if (!full)
            continue;
        if (auto d = file_sha256(*full))
            item.computed_sha256 = d->sha256;
    }
}

LibResult<FileCheckBatch> apply_file_hashes(LibraryHandle& h, FileCheckBatch batch)
{
    ZB_TRY(require_writable(h));
    uint64_t changed = 0;
    ZB_TRY(in_transaction(h.writer, [&]() -> LibResult<void> {
        for (const auto& item : batch.to_hash) {
            if (item.computed_sha256.empty())
                continue;
            auto st = ZB_TRY(h.writer.cached("SELECT size, mtime_ms, sha256 FROM files WHERE id = ?1"));
            st->bind(1, item.id);
            if (!ZB_TRY(st->step()))
                continue;
            // The hash holds only for the row and file as they were when queued. If either has
            // changed since, the result is dropped and nothing is written.
            bool row_same = st->i64(0) == item.size && st->i64(1) == item.mtime_ms && st->text(2) == item.sha256;
            auto full = join_rel_path(h.folder, item.rel_path);
            PathFacts f = full ? examine(*full) : PathFacts {};
            bool file_same = f.regular && static_cast<int64_t>(f.size) == item.observed_size && f.mtime_ms == item.observed_mtime_ms;
            if (!row_same || !file_same)
                continue;
            // The row keeps its old hash, size and time; the new size and time go into the
            // changed_ columns, which check_files_batch compares later.
            if (item.computed_sha256 != item.sha256) {
                ZB_TRY(sql::execute(h.writer, "UPDATE files SET changed_size = ?2, changed_mtime_ms = ?3 WHERE id = ?1", item.id,
                    item.observed_size, item.observed_mtime_ms));
                ++changed;
            } else {
                // Equal content under a new time: only the time is taken over, and a recorded
                // change is cleared.
                ZB_TRY(sql::execute(h.writer, "UPDATE files SET mtime_ms = ?2, changed_size = NULL, changed_mtime_ms = NULL WHERE id = ?1",
                    item.id, item.observed_mtime_ms));
            }
        }
        return {};
    }));
    batch.already_recorded += changed;
    batch.to_hash.clear();
    return batch;
}

// Returns how many files are missing in total, not how many changed. The counters travel inside
// the batch through all three phases.
LibResult<uint64_t> rescan_all_files(LibraryHandle& h)
{
    uint64_t total = 0;
    int64_t after = 0;
    for (;;) {
        FileCheckBatch b = ZB_TRY(check_files_batch(h, after, RESCAN_BATCH));
        refresh_file_presence(b);
        FileCheckBatch r = ZB_TRY(apply_file_hashes(h, std::move(b)));
        total += r.missing_seen;
        after = r.next_id;
        if (!r.more)
            return total;
    }
}

// Gives no plan when no row is missing, which spares the caller the folder scan.
LibResult<std::optional<RelocationPlan>> plan_relocation(LibraryHandle& h)
{
    RelocationPlan plan;
    plan.library_folder = h.folder;
    {
        auto st = ZB_TRY(h.writer.cached("SELECT id, size, sha256 FROM files WHERE missing = 1 ORDER BY id"));
        for (;;) {
            if (!ZB_TRY(st->step()))
                break;
            plan.missing.push_back({ st->i64(0), st->i64(1), st->text(2) });
        }
    }
    if (plan.missing.empty())
        return std::optional<RelocationPlan> {};
    auto st = ZB_TRY(h.writer.cached("SELECT path_key FROM files"));
    for (;;) {
        if (!ZB_TRY(st->step()))
            break;
        plan.path_keys.insert(st->text(0));
    }
    return std::optional<RelocationPlan>(std::move(plan));
}

// Size is compared first, so a file is hashed only if some missing row has the same size.
std::vector<FileMove> find_moved_files(const RelocationPlan& plan)
{
    std::multimap<int64_t, const RelocationPlan::Missing*> by_size;
    for (const auto& m : plan.missing)
        by_size.emplace(m.size, &m);
    // Each missing row is used once. Two missing rows with equal content and two such files on
    // disk pair up one to one.
    std::unordered_set<int64_t> paired;
    std::vector<FileMove> moves;
    for (const auto& f : scan_library_folder(plan.library_folder).files) {
        std::size_t slash = f.rel_path.rfind('/');
        std::string name = slash == std::string::npos ? f.rel_path : f.rel_path.substr(slash + 1);
        if (plan.path_keys.count(path_key_of(f.rel_path)) || name.rfind(TEMP_FILE_PREFIX, 0) == 0 || is_system_clutter_name(name))
            continue;
        auto full = join_rel_path(plan.library_folder, f.rel_path);
        if (!full)
            continue;
        PathFacts facts = examine(*full);
        auto range = by_size.equal_range(static_cast<int64_t>(facts.size));
        if (range.first == range.second)
            continue;
        auto digest = file_sha256(*full);
        if (!digest)
            continue;
        for (auto it = range.first; it != range.second; ++it) {
            if (it->second->sha256 == digest->sha256 && paired.insert(it->second->id).second) {
                moves.push_back(FileMove { it->second->id, f.rel_path, static_cast<int64_t>(facts.size), f.mtime_ms });
                break;
            }
        }
    }
    return moves;
}

LibResult<uint64_t> apply_relocations(LibraryHandle& h, const std::vector<FileMove>& moves)
{
    ZB_TRY(require_writable(h));
    uint64_t count = 0;
    ZB_TRY(in_transaction(h.writer, [&]() -> LibResult<void> {
        for (const auto& m : moves) {
            PathKeys keys = stem_key_of_path(m.rel_path);
            // Asked for each move inside the transaction, so it sees the moves before it: a second
            // move to the same path_key is refused.
            auto ok = ZB_TRY(sql::query_i64(h.writer,
                "SELECT EXISTS(SELECT 1 FROM files WHERE id = ?1 AND missing = 1 AND size = ?2) "
                "AND NOT EXISTS(SELECT 1 FROM files WHERE path_key = ?3)",
                m.id, m.size, keys.path_key));
            auto full = join_rel_path(h.folder, m.rel_path);
            PathFacts f = full ? examine(*full) : PathFacts {};
            if (!ok.value_or(0) || !f.regular || static_cast<int64_t>(f.size) != m.size)
                continue;
            ZB_TRY(sql::execute(h.writer,
                "UPDATE files SET path = ?2, path_key = ?3, stem_key = ?4, mtime_ms = ?5, missing = 0 WHERE id = ?1", m.id, m.rel_path,
                keys.path_key, keys.stem_key, m.mtime_ms));
            ++count;
        }
        return {};
    }));
    if (count > 0)
        h.snapshot.due = true;
    return count;
}

// The writable check comes first, so a library that cannot be written fails before the scan and
// hashing.
LibResult<uint64_t> relocate_missing_files(LibraryHandle& h)
{
    ZB_TRY(require_writable(h));
    auto plan = ZB_TRY(plan_relocation(h));
    if (!plan)
        return uint64_t { 0 };
    return apply_relocations(h, find_moved_files(*plan));
}

} // namespace library
