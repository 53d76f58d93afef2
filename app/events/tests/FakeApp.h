/*
 * Implements ipc::AppHandle for tests without opening a window. emit_to checks failing first and
 * appends to emits only when the label is not listed, so a refused event leaves no record.
 */
#pragma once
// A shell that records what is emitted and can refuse chosen labels.

#include <set>
#include <string>
#include <vector>

#include "app/ipc/AppHandle.h"

namespace app::events::testing {

class FakeApp : public ipc::AppHandle {
public:
    struct Emit {
        std::string label;
        std::string event;
        platform::Json payload;
    };

    // Holds the accepted events in call order. There is no lock, so a test must not emit from
    // several threads at once.
    std::vector<Emit> emits;
    std::set<std::string> failing;

    ipc::StateRegistry& states() override { return m_states; }
    platform::Result<void, std::string> emit_to(
        std::string_view label, std::string_view event, const platform::Json& payload) override
    {
        // The refusal text contains a line break, so callers that handle it meet a message of two
        // lines.
        if (failing.count(std::string(label)))
            return platform::err(std::string("window ") + std::string(label) + " refused\nthe event");
        emits.push_back({ std::string(label), std::string(event), payload });
        return {};
    }
    void eval_script(std::string_view, std::string) override { }
    // Runs the job before returning, so its effects can be checked straight after the call.
    void run_on_main(std::function<void()> job) override { job(); }
    void exit(int) override { }
    std::vector<std::string> window_labels() override { return { "main", "settings" }; }
    void show_main_window() override { }
    platform::Result<std::optional<std::string>, std::string> pick_folder(std::string_view) override
    {
        // Success without a folder, which differs from an error result.
        return std::optional<std::string> {};
    }
    platform::Result<void, std::string> open_with_system(std::string_view) override { return {}; }
    platform::Result<void, std::string> reveal(std::string_view) override { return {}; }

private:
    ipc::StateRegistry m_states;
};

} // namespace app::events::testing
