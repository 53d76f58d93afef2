#pragma once
// The open library as the running program sees it: the folder, the handle and
// the phase of the last open attempt, the cached status and a few counters.
// The main lock only guards taking or swapping the handle; database work runs
// on a held copy of the handle under the writer's own mutex, so the book list
// never waits on an import or an open.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/events/LibraryPayloads.h"
#include "app/ipc/AppHandle.h"
#include "app/ipc/IpcError.h"
#include "library/Library.h"

namespace app::lib_open {

struct OpenLibrary {
    library::LibraryHandle handle;
    std::mutex writer; // every write on handle.writer holds it
    bool closed = false; // under `writer`: set at close, the handle is released
    std::optional<std::chrono::steady_clock::time_point> snapshot_prepared_at; // under `writer`
};

struct CurrentLibrary {
    std::optional<std::filesystem::path> folder;
    std::shared_ptr<OpenLibrary> open; // present only while a library is open
    events::LibraryPhase phase = events::LibraryPhase::Opening;
    std::optional<events::LockHolder> holder; // locked
    bool can_create = false;                  // needs_setup
    std::optional<ipc::IpcError> error;       // failed
};

using Steady = std::chrono::steady_clock;

// The upkeep loop's timers, under the main lock.
struct UpkeepTimes {
    Steady::time_point last_maintenance_at = Steady::now();
    Steady::time_point last_rescan_at = Steady::now();
    Steady::time_point last_pickup_at = Steady::now();
    bool pickup_waiting = false;
    std::optional<std::filesystem::path> cover_sweep_folder;
    Steady::time_point cover_swept_at {};
};

class LibraryState {
public:
    std::mutex main; // guards `current`; taken before any other lock of the library side
    CurrentLibrary current;

    std::mutex slot_mutex;
    std::weak_ptr<library::SharedLock> lock_slot;

    // The open library's read pool, for readers that must not wait on the writer.
    std::mutex pool_slot_mutex;
    std::shared_ptr<library::LibraryPool> pool_slot;

    std::mutex status_mutex;
    events::LibraryStatus status;

    std::mutex default_mutex;
    std::filesystem::path default_folder;

    UpkeepTimes upkeep;                 // under `main`
    std::mutex maintenance_lock;        // held for a whole maintenance run
    std::atomic<bool> rescan_running { false };

    std::mutex sort_language_mutex;
    std::string sort_language; // the application's, exactly as last set; empty until then

    std::atomic<std::uint64_t> generation { 0 };
    std::atomic<std::uint64_t> change_seq { 0 }; // the seq of zerez-changed
    std::atomic<std::int64_t> added_watermark { 0 }; // the highest book id announced as added
    std::atomic<std::uint64_t> switch_count { 0 };

    // A copy of the open library, taken under the main lock and released at once.
    std::shared_ptr<OpenLibrary> open_library();
};

// The writer lock of a library that is still open; not owning when it closed
// meanwhile, so a held copy never touches a released handle.
std::unique_lock<std::mutex> hold_writer(OpenLibrary& lib);

void set_lock_slot(LibraryState& s, std::weak_ptr<library::SharedLock> lock);
// Called with the main lock held.
void build_library_status(LibraryState& s);
events::LibraryStatus cached_status(LibraryState& s);
void emit_library_status(ipc::AppHandle& app, LibraryState& s);

// Runs `work` on the open library's writer, or answers library_not_open.
template <class T>
using WriteResult = platform::Result<T, ipc::IpcError>;
ipc::IpcError library_not_open_error();
ipc::IpcError into_ipc_error(const library::LibraryError& e);

template <class F>
auto with_writer(LibraryState& s, F&& work) -> decltype(work(std::declval<library::LibraryHandle&>()))
{
    auto lib = s.open_library();
    if (!lib)
        return platform::err(library::LibraryError(library::ErrorKind::not_found, "no library is open"));
    std::lock_guard w(lib->writer);
    return work(lib->handle);
}

} // namespace app::lib_open
