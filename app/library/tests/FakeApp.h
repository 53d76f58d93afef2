/*
 * Takes the place of the application shell: code under test calls the ipc::AppHandle overrides,
 * and the test reads back what they recorded. Emitted events, opened paths and revealed paths are
 * written under one mutex. Events are handed out as copies, so a test can look at them while a
 * background thread goes on emitting. The opened and revealed lists are plain fields, so read them
 * only once the threads that fill them are done.
 */
#pragma once
// A shell that records events, openings and reveals; safe to use from
// background threads.

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/ipc/AppHandle.h"

namespace app::lib_open::fake {

class FakeApp : public ipc::AppHandle {
public:
    struct Emit {
        std::string event;
        platform::Json payload;
    };

    std::vector<Emit> taken()
    {
        std::lock_guard g(m_mutex);
        return m_emits;
    }
    // An empty name selects every recorded event; order of emission is kept.
    std::vector<Emit> events(std::string_view name = {})
    {
        std::lock_guard g(m_mutex);
        std::vector<Emit> out;
        for (auto& e : m_emits)
            if (name.empty() || e.event == name)
                out.push_back(e);
        return out;
    }
    void forget_events()
    {
        std::lock_guard g(m_mutex);
        m_emits.clear();
    }
    std::size_t count(std::string_view event)
    {
        std::lock_guard g(m_mutex);
        std::size_t n = 0;
        for (auto& e : m_emits)
            n += e.event == event;
        return n;
    }

    ipc::StateRegistry& states() override { return m_states; }
    platform::Result<void, std::string> emit_to(std::string_view label, std::string_view event, const platform::Json& payload) override
    {
        // Emits to other windows succeed but leave no record, so counts cover the main window
        // alone.
        if (label != "main")
            return {};
        std::lock_guard g(m_mutex);
        m_emits.push_back({ std::string(event), payload });
        return {};
    }
    void eval_script(std::string_view, std::string) override { }
    // The job runs at once on the calling thread. The mutex is not held here, so the job may emit
    // events itself.
    void run_on_main(std::function<void()> job) override { job(); }
    void exit(int) override { }
    std::vector<std::string> window_labels() override { return { "main" }; }
    void show_main_window() override { }
    platform::Result<std::optional<std::string>, std::string> pick_folder(std::string_view) override
    {
        // A success holding no value: no folder was picked, which is different from an error.
        return std::optional<std::string> {};
    }
    std::vector<std::string> opened, revealed;
    std::optional<std::string> shell_failure; // what opening and revealing answer, when set

    platform::Result<void, std::string> open_with_system(std::string_view path) override
    {
        std::lock_guard g(m_mutex);
        // Recorded before the failure is answered, so a test sees the attempt even when
        // shell_failure is set.
        opened.emplace_back(path);
        if (shell_failure)
            return platform::err(*shell_failure);
        return {};
    }
    platform::Result<void, std::string> reveal(std::string_view path) override
    {
        std::lock_guard g(m_mutex);
        revealed.emplace_back(path);
        if (shell_failure)
            return platform::err(*shell_failure);
        return {};
    }

private:
    std::mutex m_mutex;
    std::vector<Emit> m_emits;
    ipc::StateRegistry m_states;
};

} // namespace app::lib_open::fake
