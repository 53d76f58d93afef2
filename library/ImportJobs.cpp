/*
 * Keeps an import's progress in two tables and turns their state words into enums and back.
 * queue_import_items picks or creates the job and adds its items, load_pending_import_items hands
 * the pending ones out page by page, and finish_import_job stores the state the job ends in. The
 * other queries only read, on the connection they are given, while the writers first check that
 * the library may be written to.
 */
#include "library/ImportJobs.h"

#include <array>

namespace library {

namespace {

// The index of a word must equal its enum value, as with "cancelled" at index 3. The words are
// also what the tables store, so renaming one here changes how existing rows read.
constexpr std::array<std::string_view, 5> JOB_WORDS { "running", "paused", "interrupted", "cancelled", "finished" };
constexpr std::array<std::string_view, 5> ITEM_WORDS { "pending", "imported", "duplicate", "skipped", "failed" };
constexpr std::array<std::string_view, IMPORT_OUTCOME_COUNT> OUTCOME_WORDS { "unsupported_format", "cloud_placeholder",
    "source_missing", "source_unreadable", "empty_file", "too_large", "suspicious_archive", "disk_full", "library_error",
    "internal", "already_in_library", "metadata_unreadable", "metadata_too_large", "drm" };

template <std::size_t N>
std::optional<std::size_t> find_word(const std::array<std::string_view, N>& words, std::string_view w)
{
    for (std::size_t i = 0; i < N; ++i)
        if (words[i] == w)
            return i;
    return std::nullopt;
}

} // namespace

std::string_view job_state_word(ImportJobState s) { return JOB_WORDS.at(static_cast<std::size_t>(s)); }
std::string_view item_state_word(ImportItemState s) { return ITEM_WORDS.at(static_cast<std::size_t>(s)); }
std::string_view outcome_word(ImportOutcome o) { return OUTCOME_WORDS.at(static_cast<std::size_t>(o)); }

// The fallback is a state that job_unfinished accepts, so a job with an unknown word is not taken
// for a finished one.
ImportJobState parse_job_state(std::string_view word)
{
    auto i = find_word(JOB_WORDS, word);
    return i ? static_cast<ImportJobState>(*i) : ImportJobState::interrupted;
}

ImportItemState parse_item_state(std::string_view word)
{
    auto i = find_word(ITEM_WORDS, word);
    return i ? static_cast<ImportItemState>(*i) : ImportItemState::pending;
}

std::optional<ImportOutcome> parse_outcome(std::string_view word)
{
    auto i = find_word(OUTCOME_WORDS, word);
    if (!i)
        return std::nullopt;
    return static_cast<ImportOutcome>(*i);
}

LibResult<int64_t> queue_import_items(LibraryHandle& h, const std::vector<NewImportItem>& items, const Clock& clock)
{
    ZB_TRY(require_writable(h));
    auto& c = h.writer;
    return in_transaction(c, [&]() -> LibResult<int64_t> {
        auto open = ZB_TRY(sql::query_i64(c,
            "SELECT id FROM import_jobs WHERE state IN ('running', 'paused', 'interrupted') ORDER BY id DESC LIMIT 1"));
        int64_t job = 0;
        if (open) {
            job = *open;
            ZB_TRY(sql::execute(c, "UPDATE import_jobs SET state = 'running' WHERE id = ?1", job));
        } else {
            // The table has no AUTOINCREMENT: without the explicit id an emptied
            // table would hand the replaced job's id to the new one.
            auto last = ZB_TRY(sql::query_i64(c, "SELECT max(id) FROM import_jobs")).value_or(0);
            // Has to follow the max(id) query, which would find nothing afterwards. With 7 as the
            // highest id the new job gets 8; a table that was already empty gives 1.
            ZB_TRY(c.exec("DELETE FROM import_jobs"));
            ZB_TRY(sql::execute(c, "INSERT INTO import_jobs(id, state, created_at) VALUES (?1, 'running', ?2)", last + 1,
                now_text(clock)));
            job = last + 1;
        }
        auto ins = ZB_TRY(c.cached("INSERT INTO import_items(job_id, path, state, code) VALUES (?1, ?2, ?3, ?4)"));
        for (const auto& it : items) {
            std::string_view state = "pending";
            std::optional<std::string> code;
            // A preset item starts in its given state, for example "skipped" with
            // "unsupported_format", and load_pending_import_items passes it over. Without a preset
            // it is pending and its code stays NULL.
            if (it.preset) {
                state = item_state_word(it.preset->state);
                code = std::string(outcome_word(it.preset->code));
            }
            ins->reset();
            ins->bind_all(job, it.path, state, code);
            ZB_TRY(ins->run());
        }
        return job;
    });
}

// Counts in SQL by state and two flags, then adds the groups up. Groups of 5 plain imported items
// and 3 with a code give imported 8 and warnings 3. Warnings and probable duplicates are thus
// subsets of imported, and one item can be in both, while the five state counts add up to total.
LibResult<ImportCounts> import_job_counts(sql::Connection& c, int64_t job_id)
{
    auto st = ZB_TRY(c.cached("SELECT state, (code IS NOT NULL AND state = 'imported'), "
                              "(other_book_id IS NOT NULL AND state = 'imported'), count(*) "
                              "FROM import_items WHERE job_id = ?1 GROUP BY 1, 2, 3"));
    st->bind_all(job_id);
    ImportCounts n;
    while (ZB_TRY(st->step())) {
        auto count = static_cast<uint64_t>(st->i64(3));
        n.total += count;
        switch (parse_item_state(st->text(0))) {
        case ImportItemState::imported: n.imported += count; break;
        case ImportItemState::duplicate: n.duplicates += count; break;
        case ImportItemState::skipped: n.skipped += count; break;
        case ImportItemState::failed: n.failed += count; break;
        case ImportItemState::pending: n.pending += count; break;
        }
        if (st->i64(1))
            n.warnings += count;
        if (st->i64(2))
            n.probable_duplicates += count;
    }
    return n;
}

LibResult<std::optional<ImportJobSummary>> latest_import_job(sql::Connection& c)
{
    auto st = ZB_TRY(c.prepare("SELECT id, state, created_at, finished_at FROM import_jobs ORDER BY id DESC LIMIT 1"));
    if (!ZB_TRY(st.step()))
        return std::optional<ImportJobSummary> {};
    ImportJobSummary s;
    s.id = st.i64(0);
    s.state = parse_job_state(st.text(1));
    s.created_at = st.text(2);
    s.finished_at = st.opt_text(3);
    // Ends the job query before the count query runs on the same connection; the row's texts have
    // been taken by then.
    st.reset();
    s.counts = ZB_TRY(import_job_counts(c, s.id));
    return std::optional<ImportJobSummary>(std::move(s));
}

// Stores a finish time only for cancelled and finished; an unfinished state such as paused sets
// finished_at back to NULL.
LibResult<void> finish_import_job(LibraryHandle& h, int64_t job_id, ImportJobState state, const Clock& clock)
{
    ZB_TRY(require_writable(h));
    ZB_TRY(sql::execute(h.writer,
        "UPDATE import_jobs SET state = ?2, finished_at = CASE WHEN ?3 THEN ?4 ELSE NULL END WHERE id = ?1", job_id,
        job_state_word(state), !job_unfinished(state), now_text(clock)));
    return {};
}

// Pages by id, not by offset: items leave the pending state while a job runs, so an offset would
// jump over some. If a page ends with id 256, the next call passes 256 as after_id. An empty
// result means that no pending item follows.
LibResult<std::vector<PendingImportItem>> load_pending_import_items(sql::Connection& c, int64_t job_id, int64_t after_id,
    int64_t limit)
{
    auto st = ZB_TRY(c.cached(
        "SELECT id, path FROM import_items WHERE job_id = ?1 AND state = 'pending' AND id > ?2 ORDER BY id LIMIT ?3"));
    st->bind_all(job_id, after_id, limit);
    std::vector<PendingImportItem> out;
    while (ZB_TRY(st->step()))
        out.push_back({ st->i64(0), st->text(1) });
    return out;
}

LibResult<std::unordered_set<std::string>> imported_source_paths(sql::Connection& c)
{
    auto st = ZB_TRY(c.prepare("SELECT i.path FROM import_items i JOIN import_jobs j ON j.id = i.job_id "
                               "WHERE i.state = 'pending' AND j.state IN ('running', 'paused', 'interrupted')"));
    std::unordered_set<std::string> out;
    while (ZB_TRY(st.step()))
        out.insert(st.text(0));
    return out;
}

// `imported` ignores the limit and the join, so it can be larger than the file list: 500 imported
// items with limit 100 give 500 and at most 100 files. An item without a matching row in files is
// counted but not listed.
LibResult<LastImportResults> last_import_results(sql::Connection& c, int64_t limit)
{
    LastImportResults r;
    auto job = ZB_TRY(latest_import_job(c));
    if (!job)
        return r;
    r.imported = static_cast<uint64_t>(ZB_TRY(sql::query_i64(c,
        "SELECT count(*) FROM import_items WHERE job_id = ?1 AND state = 'imported'", job->id)).value_or(0));
    auto st = ZB_TRY(c.prepare("SELECT i.path, i.book_id, f.path, f.size, f.sha256, f.drm "
                               "FROM import_items i JOIN files f ON f.book_id = i.book_id AND f.origin_path = i.path "
                               "WHERE i.job_id = ?1 AND i.state = 'imported' ORDER BY i.id LIMIT ?2"));
    st.bind_all(job->id, limit);
    while (ZB_TRY(st.step())) {
        // A negative size would turn into a huge number in the cast, so it reads as 0.
        int64_t size = st.i64(3);
        r.files.push_back({ st.text(0), st.i64(1), st.text(2), size < 0 ? 0 : static_cast<uint64_t>(size), st.text(4),
            st.i64(5) != 0 });
    }
    return r;
}

ImportItemRow read_import_item_row(const sql::Statement& row)
{
    ImportItemRow r;
    r.path = row.text(0);
    r.state = parse_item_state(row.text(1));
    if (auto w = row.opt_text(2))
        r.code = parse_outcome(*w);
    r.book_id = row.opt_i64(3);
    r.other_book_id = row.opt_i64(4);
    return r;
}

// The two sets are independent: a size and a hash found in them may belong to different files. A
// size that is absent shows that no recorded file has it.
LibResult<FileFingerprints> known_file_fingerprints(sql::Connection& c)
{
    auto st = ZB_TRY(c.prepare("SELECT size, sha256 FROM files"));
    FileFingerprints f;
    while (ZB_TRY(st.step())) {
        f.sizes.insert(static_cast<uint64_t>(st.i64(0)));
        f.hashes.insert(st.text(1));
    }
    return f;
}

std::filesystem::path import_staging_dir(const std::filesystem::path& library_folder)
{
    return library_folder / DATA_FOLDER / "import";
}

} // namespace library
