/*
 * Runs the latest unfinished import job to its end on the calling thread, while worker threads
 * process its files. Pending items are loaded a page at a time; each page gets its own queue,
 * worker threads and result channel, and they all end before the next page starts. Results are
 * gathered into batches that the recorder writes through the library callback, and progress is
 * reported after each write. The gate links the two sides: a pause holds workers before their next
 * file, while a cancel or the runner's own stop flag makes them leave. The worker context, with
 * its known fingerprints, is shared by all workers of a pass.
 */
#include "library/ImportRun.h"

#include "platform/Thread.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <thread>

namespace library {

namespace fs = std::filesystem;

// Notifies all, since every worker of a page may be waiting on the gate at once.
void ImportPauseGate::set(State s)
{
    {
        std::lock_guard g(m_mutex);
        m_state = s;
    }
    m_cv.notify_all();
}

ImportPauseGate::State ImportPauseGate::state() const
{
    std::lock_guard g(m_mutex);
    return m_state;
}

void ImportPauseGate::set_stop(bool on)
{
    {
        std::lock_guard g(m_mutex);
        m_stop = on;
    }
    m_cv.notify_all();
}

bool ImportPauseGate::stopped() const
{
    std::lock_guard g(m_mutex);
    return m_stop;
}

// A cancel ends the wait too, because the state is then no longer paused. Stop wins over pause: a
// paused gate with stop set returns false at once, so a failed write never leaves workers waiting
// for a resume.
bool ImportPauseGate::wait_while_paused()
{
    std::unique_lock g(m_mutex);
    m_cv.wait(g, [&] { return m_state != paused || m_stop; });
    return m_state == run && !m_stop;
}

// hardware_concurrency may answer 0 when the number is unknown; the clamp turns that into 2. With
// 3 cores the answer is 3, with 16 it is 4.
unsigned default_import_workers()
{
    unsigned n = std::thread::hardware_concurrency();
    return std::clamp(n, 2u, 4u);
}

namespace {

// The longest the runner sleeps without a result. It bounds how late a pause, a cancel or a due
// flush is noticed while all workers are busy with long files.
constexpr auto COLLECT_WAIT = std::chrono::milliseconds(100);

// Many workers send, the runner receives; closed once every sender is done.
class ResultChannel {
public:
    // The count must equal the number of threads that will call sender_done, once each; with one
    // call too few, receive never answers closed.
    explicit ResultChannel(unsigned senders)
        : m_senders(senders)
    {
    }
    void send(int64_t id, ImportFileResult r)
    {
        {
            std::lock_guard g(m_mutex);
            m_queue.emplace_back(id, std::move(r));
        }
        m_cv.notify_one();
    }
    void sender_done()
    {
        {
            std::lock_guard g(m_mutex);
            --m_senders;
        }
        m_cv.notify_one();
    }
    enum class Got { result, timeout, closed };
    // The queue is looked at before the sender count, so results left by workers that have already
    // ended are still delivered. On timeout and closed, out is left untouched.
    Got receive(std::pair<int64_t, ImportFileResult>& out, std::chrono::milliseconds wait)
    {
        std::unique_lock g(m_mutex);
        m_cv.wait_for(g, wait, [&] { return !m_queue.empty() || m_senders == 0; });
        if (!m_queue.empty()) {
            out = std::move(m_queue.front());
            m_queue.pop_front();
            return Got::result;
        }
        return m_senders == 0 ? Got::closed : Got::timeout;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<std::pair<int64_t, ImportFileResult>> m_queue;
    unsigned m_senders;
};

void drop_staged(const ImportFileResult& r)
{
    if (!r.ready || !r.staged || r.keep_staged)
        return;
    std::error_code ec;
    fs::remove(*r.staged, ec);
}

// Counts are unsigned, so 0 stays 0 here instead of wrapping to a huge number.
uint64_t dec(uint64_t v) { return v ? v - 1 : 0; }

// What the steps of one pass over a job share. It holds references to the caller's callbacks, and
// context must be set before the first flush.
struct Run {
    const WithLibrary& with_library;
    ImportPauseGate& gate;
    const ImportRecorder& recorder;
    const std::function<void(const ImportRunProgress&)>& report;
    int64_t job = 0;
    std::mutex counts_mutex;
    ImportCounts counts;
    ImportWorkerContext* context = nullptr;

    // The counts are copied under the lock and the callback runs after it is released, so a slow
    // report holds up nobody.
    void send_report(uint8_t state)
    {
        ImportRunProgress p;
        p.job_id = job;
        {
            std::lock_guard g(counts_mutex);
            p.counts = counts;
        }
        p.state = state;
        report(p);
    }

    // 0 written, 1 library not available, 2 not recorded.
    int flush(ImportBatch& batch)
    {
        if (batch.empty())
            return 0;
        // From here on the caller's batch is empty whatever the outcome, and can be filled again
        // straight away.
        ImportBatch taken = std::move(batch);
        batch.clear();
        // Left unset when the library step doesn't run, which keeps "not available" apart from an
        // error given by the recorder.
        std::optional<LibResult<std::vector<ItemOutcome>>> answer;
        bool ran = with_library([&](LibraryHandle& h) { answer.emplace(recorder(h, taken)); });
        if (!ran || !answer) {
            for (auto& [id, r] : taken)
                drop_staged(r);
            return 1;
        }
        if (!*answer) {
            // The recorder's transaction rolled back: the items stay pending and
            // the job is interrupted, so a full disk is not taken as a failed file.
            std::fprintf(stderr, "import: a batch couldn't be recorded: %s\n", display_library_error(answer->error()).c_str());
            return 2;
        }
        std::lock_guard f(context->fingerprint_mutex);
        std::lock_guard g(counts_mutex);
        for (const auto& o : answer->value()) {
            // Each outcome first leaves pending, and one that is still pending is added back
            // below. With 5 pending and outcomes of 3 imported, 1 skipped and 1 pending, pending
            // ends at 1.
            counts.pending = dec(counts.pending);
            switch (o.state) {
            case ImportItemState::imported:
                ++counts.imported;
                // An imported item with a code counts both as imported and as a warning.
                counts.warnings += o.code.has_value();
                counts.probable_duplicates += o.probable_duplicate;
                break;
            case ImportItemState::duplicate: ++counts.duplicates; break;
            case ImportItemState::skipped: ++counts.skipped; break;
            case ImportItemState::failed: ++counts.failed; break;
            case ImportItemState::pending: ++counts.pending; break;
            }
            if (o.sha256)
                context->fingerprints.hashes.insert(*o.sha256);
        }
        return 0;
    }

    // The job's stored counts replace the running ones for the last report; if they can't be read,
    // the running ones are sent.
    void end_report(uint8_t state)
    {
        std::optional<LibResult<ImportCounts>> c;
        with_library([&](LibraryHandle& h) { c.emplace(import_job_counts(h.writer, job)); });
        if (c && *c) {
            std::lock_guard g(counts_mutex);
            counts = c->value();
        }
        send_report(state);
    }
};

} // namespace

// Returns IMPORT_NOTHING_TO_DO, the final state's code, or 2 when a batch or page couldn't go on.
// An error comes back only from the opening step.
LibResult<uint8_t> run_import_batches(const WithLibrary& with_library, ImportPauseGate& gate, const ImportRunOptions& options,
    const ImportFileWorker& worker, const ImportRecorder& recorder, const std::function<void(const ImportRunProgress&)>& report)
{
    for (;;) {
        // A pass that failed leaves the stop flag set, and workers would then quit before their
        // first file.
        gate.set_stop(false);
        Run run { with_library, gate, recorder, report };
        ImportWorkerContext context;
        context.covers_dir = options.covers_dir;
        context.side_file_folder = options.side_file_folder;
        context.substitutes = options.substitutes;
        context.sync_writes = options.sync_writes;
        run.context = &context;

        std::optional<LibResult<std::optional<ImportJobSummary>>> start;
        bool ran = with_library([&](LibraryHandle& h) {
            // The inner lambda returns a LibResult so that ZB_TRY can leave it with an error; the
            // callback around it returns nothing.
            start.emplace([&]() -> LibResult<std::optional<ImportJobSummary>> {
                auto job = ZB_TRY(latest_import_job(h.writer));
                if (!job || !job_unfinished(job->state))
                    return std::optional<ImportJobSummary> {};
                // The gate may already be paused before the run starts; the job is then stored as
                // paused and the workers wait.
                auto state = gate.state() == ImportPauseGate::paused ? ImportJobState::paused : ImportJobState::running;
                ZB_TRY(finish_import_job(h, job->id, state));
                context.staging_dir = import_staging_dir(h.folder);
                std::error_code ec;
                auto canon = fs::canonical(h.folder, ec);
                if (!ec)
                    context.library_root = canon;
                context.fingerprints = ZB_TRY(known_file_fingerprints(h.writer));
                return job;
            }());
        });
        if (!ran || !start)
            return IMPORT_NOTHING_TO_DO;
        if (!*start)
            return platform::err(start->error());
        if (!start->value())
            return IMPORT_NOTHING_TO_DO;
        run.job = start->value()->id;
        run.counts = start->value()->counts;
        bool reported_paused = gate.state() == ImportPauseGate::paused;
        run.send_report(reported_paused ? 1 : 0);

        // While false, the first result is written as soon as it arrives instead of waiting for a
        // full batch or the interval.
        bool written_before = false;
        int64_t cursor = 0;
        int stop = 0;
        bool cancelled = false;
        for (;;) {
            std::vector<PendingImportItem> page;
            std::optional<int64_t> total;
            bool page_ran = with_library([&](LibraryHandle& h) {
                if (auto p = load_pending_import_items(h.writer, run.job, cursor, PENDING_PAGE))
                    page = std::move(p).value();
                if (auto n = sql::query_i64(h.writer, "SELECT count(*) FROM import_items WHERE job_id = ?1", run.job); n && *n)
                    total = **n;
            });
            if (!page_ran)
                return uint8_t(2);
            // Items can be added while the job runs. With a known total of 100 and 130 rows now,
            // both pending and total grow by 30.
            if (total && static_cast<uint64_t>(*total) > run.counts.total) {
                std::lock_guard g(run.counts_mutex);
                run.counts.pending += static_cast<uint64_t>(*total) - run.counts.total;
                run.counts.total = static_cast<uint64_t>(*total);
            }
            if (page.empty())
                break;
            cursor = page.back().id;

            std::mutex queue_mutex;
            std::deque<PendingImportItem> queue(page.begin(), page.end());
            // At least one worker: a channel with no senders would close at once and the page
            // would be passed over unprocessed.
            const unsigned n = std::max(1u, options.workers);
            ResultChannel channel(n);
            std::vector<std::thread> threads;
            for (unsigned i = 0; i < n; ++i) {
                threads.emplace_back([&] {
                    platform::lower_current_thread_priority();
                    for (;;) {
                        // Asked before an item is taken, so a pause or cancel falls between files
                        // and the untaken items keep their pending state.
                        if (!gate.wait_while_paused())
                            break;
                        PendingImportItem item;
                        {
                            std::lock_guard g(queue_mutex);
                            if (queue.empty())
                                break;
                            item = std::move(queue.front());
                            queue.pop_front();
                        }
                        channel.send(item.id, worker(item, context, gate));
                    }
                    channel.sender_done();
                });
            }
            ImportBatch batch;
            auto last_write = std::chrono::steady_clock::now();
            for (;;) {
                std::pair<int64_t, ImportFileResult> got;
                auto what = channel.receive(got, COLLECT_WAIT);
                if (what == ResultChannel::Got::closed)
                    break;
                if (what == ResultChannel::Got::result) {
                    // After a failed write the loop keeps receiving until the channel closes, so
                    // that staged copies from files still in progress are removed too.
                    if (stop) {
                        drop_staged(got.second);
                        continue;
                    }
                    if (got.second.ready) {
                        std::lock_guard f(context.fingerprint_mutex);
                        context.fingerprints.sizes.insert(got.second.size);
                    }
                    batch.push_back(std::move(got));
                }
                if (stop)
                    continue;
                auto state = gate.state();
                // With the default options, 16 results are written at once, while 5 wait until 250
                // ms have passed since the last write. A pause or cancel writes whatever is held.
                bool due = !batch.empty()
                    && (!written_before || batch.size() >= options.batch_size || state != ImportPauseGate::run
                        || std::chrono::steady_clock::now() - last_write >= options.flush_interval);
                if (due) {
                    int code = run.flush(batch);
                    if (code == 0) {
                        last_write = std::chrono::steady_clock::now();
                        written_before = true;
                        reported_paused = state == ImportPauseGate::paused;
                        run.send_report(reported_paused ? 1 : 0);
                    } else {
                        stop = code;
                        // Also wakes workers held by a pause, which the join below would otherwise
                        // wait for.
                        gate.set_stop(true);
                    }
                } else if (state != ImportPauseGate::cancelled && (state == ImportPauseGate::paused) != reported_paused) {
                    // Reached with no write due and a changed pause state. A cancel is left out,
                    // as it is settled after the workers have ended.
                    reported_paused = state == ImportPauseGate::paused;
                    with_library([&](LibraryHandle& h) {
                        (void)finish_import_job(h, run.job, reported_paused ? ImportJobState::paused : ImportJobState::running);
                    });
                    run.send_report(reported_paused ? 1 : 0);
                }
            }
            if (!stop) {
                // Writes the last partial batch, also after a cancel, so files already processed
                // are still recorded.
                if (int code = run.flush(batch); code != 0)
                    stop = code;
            } else {
                for (auto& [id, r] : batch)
                    drop_staged(r);
            }
            // The threads use this page's queue and channel by reference, so they must end before
            // those go out of scope.
            for (auto& t : threads)
                t.join();
            if (stop)
                break;
            if (gate.state() == ImportPauseGate::cancelled) {
                cancelled = true;
                break;
            }
        }
        if (stop) {
            // Only a refused batch is stored as interrupted; with code 1 the library wasn't
            // available to write to.
            if (stop == 2) {
                with_library([&](LibraryHandle& h) { (void)finish_import_job(h, run.job, ImportJobState::interrupted); });
                run.end_report(2);
            }
            return uint8_t(2);
        }
        const auto end = cancelled ? ImportJobState::cancelled : ImportJobState::finished;
        bool again = false;
        with_library([&](LibraryHandle& h) {
            // Looks again from id 0 in the same library step that would finish the job. Items
            // added after the last page start a new pass instead of being left in a finished job.
            if (end == ImportJobState::finished)
                if (auto more = load_pending_import_items(h.writer, run.job, 0, 1); more && !more->empty()) {
                    again = true;
                    return;
                }
            (void)finish_import_job(h, run.job, end);
        });
        if (again)
            continue;
        run.end_report(static_cast<uint8_t>(end));
        return static_cast<uint8_t>(end);
    }
}

} // namespace library
