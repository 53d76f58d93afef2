/*
 * Brings the stored file records in line with the disk, then looks for files that have moved. The
 * batches follow a cursor, and each database step goes through library_step, which opens the
 * library anew and compares its folder with the one noted at the start. A library switch, a
 * read-only library or a metadata embedding job therefore ends the pass early. The disk work sits
 * between two such steps, and moved files are looked for only after a full pass.
 */
#include "app/library/Rescan.h"

#include "app/jobs/ExclusiveJobGate.h"
#include "app/library/LibraryState.h"
#include "app/library/Open.h"
#include "library/Rescan.h"

namespace app::lib_open {

namespace {

// With no gate registered, this answers false and the rescan may run.
bool embedding(ipc::AppHandle& app)
{
    auto* g = app.states().try_state<jobs::ExclusiveJobGate>();
    return g && g->snapshot().job == jobs::ExclusiveJobKind::EmbedMetadata;
}

// Runs one database step when the library that the rescan began with is still
// open and writable; none otherwise.
template <class F>
auto library_step(ipc::AppHandle& app, LibraryState& s, const std::filesystem::path& folder, F&& step)
    -> std::optional<decltype(step(std::declval<library::LibraryHandle&>()))>
{
    if (embedding(app))
        return std::nullopt;
    auto lib = s.open_library();
    if (!lib)
        return std::nullopt;
    std::optional<decltype(step(lib->handle))> r;
    {
        // The inner scope lets the writer go before s.main is taken below, so the two locks are
        // not nested here.
        auto w = hold_writer(*lib);
        if (!w || lib->handle.folder != folder || lib->handle.read_only())
            return std::nullopt;
        r.emplace(step(lib->handle));
    }
    std::lock_guard g(s.main);
    build_library_status(s);
    return r;
}

} // namespace

void rescan_library_files(ipc::AppHandle& app)
{
    if (embedding(app))
        return;
    auto& s = library_state(app);
    // The exchange tests and claims the flag in one step, so of two callers only one goes on.
    if (s.rescan_running.exchange(true))
        return;
    std::optional<std::filesystem::path> noted;
    {
        std::lock_guard g(s.main);
        if (s.current.open)
            noted = s.current.open->handle.folder;
    }
    if (noted) {
        const auto folder = *noted;
        int64_t cursor = 0;
        bool complete = true;
        for (;;) {
            auto batch = library_step(app, s, folder,
                [&](library::LibraryHandle& h) { return library::check_files_batch(h, cursor, RESCAN_BATCH_SIZE); });
            // The outer optional is empty when the step did not run, the inner result when it ran
            // and failed; either one stops the pass.
            if (!batch || !*batch) {
                complete = false;
                break;
            }
            auto b = std::move(**batch);
            library::refresh_file_presence(b);
            // Both values are read before b is moved into the next step.
            bool more = b.more;
            cursor = b.next_id;
            auto applied = library_step(app, s, folder,
                [&](library::LibraryHandle& h) { return library::apply_file_hashes(h, std::move(b)); });
            if (!applied || !*applied) {
                complete = false;
                break;
            }
            if (!more)
                break;
        }
        if (complete) {
            auto plan = library_step(app, s, folder, [](library::LibraryHandle& h) { return library::plan_relocation(h); });
            // Three layers are tested: the step ran, it gave no error, and there is a plan to
            // follow.
            if (plan && *plan && **plan) {
                auto moves = library::find_moved_files(***plan);
                if (!moves.empty())
                    (void)library_step(app, s, folder,
                        [&](library::LibraryHandle& h) { return library::apply_relocations(h, moves); });
            }
        }
    }
    {
        // The timer restarts at the end of the run, even an incomplete one. Until then upkeep
        // still finds the rescan due: during a 90 s run, ticks every 30 s start calls that return
        // at the rescan_running test.
        std::lock_guard g(s.main);
        s.upkeep.last_rescan_at = Steady::now();
        build_library_status(s);
    }
    s.rescan_running.store(false);
    emit_library_status(app, s);
}

} // namespace app::lib_open
