/*
 * Gives the notes-sync tests a temporary folder, an app handle and a library that the test
 * controls by hand. FakeApp answers the folder dialog from picked and records which windows asked
 * and which paths were revealed, while FakeLibrary hands out what set last stored. Its gate can
 * hold a run inside pool(): a test closes the gate, starts the run, waits with
 * wait_for_pool_calls, makes its changes and opens the gate again.
 */
#pragma once
// A fake shell and a fake library state for the notes-sync tests.

#include <condition_variable>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <stdlib.h>

#include "app/ipc/AppHandle.h"
#include "app/ipc/Call.h"
#include "app/ipc/Router.h"
#include "app/ipc/tests/Dispatch.h"
#include "app/notes_sync/NotesSyncHost.h"
#include "library/Library.h"

namespace app::notes_sync::testing {

class TempDir {
public:
    TempDir()
    {
        // mkdtemp overwrites the X characters in place, so the template has to be a writable
        // string.
        std::string tmpl = (std::filesystem::temp_directory_path() / "zb-notes-XXXXXX").string();
        char* made = ::mkdtemp(tmpl.data());
        m_path = made ? made : tmpl;
    }
    ~TempDir()
    {
        // With an error_code a failed removal does not throw out of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(const std::string& p) const { return m_path / p; }

private:
    std::filesystem::path m_path;
};

struct FakeApp : ipc::AppHandle {
    ipc::StateRegistry registry;
    // Guards revealed and picks.
    std::mutex m;
    std::vector<std::string> revealed;
    std::vector<std::string> picks; // labels of the windows that asked
    // What the folder dialog answers; a hook runs while it is open.
    std::optional<std::string> picked;
    std::function<void()> while_picking;
    std::optional<std::string> reveal_failure;

    ipc::StateRegistry& states() override { return registry; }
    platform::Result<void, std::string> emit_to(std::string_view, std::string_view, const platform::Json&) override { return {}; }
    void eval_script(std::string_view, std::string) override { }
    // Runs the job at once on the calling thread, so tests need no main loop.
    void run_on_main(std::function<void()> job) override { job(); }
    void exit(int) override { }
    std::vector<std::string> window_labels() override { return {}; }
    void show_main_window() override { }
    platform::Result<std::optional<std::string>, std::string> pick_folder(std::string_view owner) override
    {
        {
            std::lock_guard lock(m);
            picks.emplace_back(owner);
        }
        // Called with m released, and before picked is read, so the hook can still change the
        // answer.
        if (while_picking)
            while_picking();
        return picked;
    }
    platform::Result<void, std::string> open_with_system(std::string_view) override { return {}; }
    platform::Result<void, std::string> reveal(std::string_view path) override
    {
        std::lock_guard lock(m);
        // Recorded before the failure is considered, so a reveal that fails is listed too.
        revealed.emplace_back(path);
        if (reveal_failure)
            return platform::err(*reveal_failure);
        return {};
    }
};

// The open library as notes sync sees it; the test opens and switches it.
struct FakeLibrary : NotesSyncLibrary {
    std::mutex m;
    std::optional<std::string> open_uid;
    std::optional<std::filesystem::path> open_folder;
    std::shared_ptr<library::LibraryPool> open_pool;
    // A gate the pool look-up waits at, to hold a run in the middle.
    std::mutex gate_m;
    std::condition_variable gate_cv;
    bool gate_closed = false;
    int pool_calls = 0;

    std::optional<std::string> uid() override
    {
        std::lock_guard lock(m);
        return open_uid;
    }
    std::optional<std::filesystem::path> folder() override
    {
        std::lock_guard lock(m);
        return open_folder;
    }
    std::shared_ptr<library::LibraryPool> pool() override
    {
        {
            std::unique_lock lock(gate_m);
            ++pool_calls;
            // Wakes wait_for_pool_calls, which shares gate_cv. The count rises before the wait, so
            // a call held at the gate is already counted.
            gate_cv.notify_all();
            gate_cv.wait(lock, [&] { return !gate_closed; });
        }
        // Read after the gate, so a set() made while the run was held decides which pool it gets.
        std::lock_guard lock(m);
        return open_pool;
    }
    void set(std::optional<std::string> uid, std::optional<std::filesystem::path> folder, std::shared_ptr<library::LibraryPool> pool)
    {
        // One lock covers the three values, so no getter sees a half-finished switch. Separate
        // getter calls can still fall on either side of one.
        std::lock_guard lock(m);
        open_uid = std::move(uid);
        open_folder = std::move(folder);
        open_pool = std::move(pool);
    }
    void close_gate()
    {
        std::lock_guard lock(gate_m);
        gate_closed = true;
    }
    void open_gate()
    {
        std::lock_guard lock(gate_m);
        gate_closed = false;
        // Held pool calls and wait_for_pool_calls wait on the same variable, so all are woken and
        // each tests its own condition.
        gate_cv.notify_all();
    }
    void wait_for_pool_calls(int n)
    {
        std::unique_lock lock(gate_m);
        gate_cv.wait(lock, [&] { return pool_calls >= n; });
    }
    int calls()
    {
        std::lock_guard lock(gate_m);
        return pool_calls;
    }
};

using ipc::testing::dispatch;

// Puts success and failure into one string, so a test compares either with a single literal such
// as "ok:null".
inline std::string answer_text(const ipc::Answer& a)
{
    return a.ok() ? "ok:" + a.value().written() : "err:" + platform::json_write(a.error().json());
}

} // namespace app::notes_sync::testing
