/*
 * Job commands run here in-process, through a real router, against a shell without windows. The
 * constructor fills the state registry and installs the commands; a call then passes the shell
 * itself along as the application, so handlers find their states in it and send their events back
 * into its record. Each shell has its own registry, so a new one starts with fresh states. The
 * audiobook job is the exception: its state is global and has to be reset separately.
 */
#pragma once
// A shell that records every event sent, with the job states registered
// and the job commands installed behind a real router.

#include <optional>
#include <string>
#include <vector>

#include "app/ipc/AppHandle.h"
#include "app/ipc/Router.h"
#include "app/jobs/JobCommands.h"
#include "platform/Json.h"

namespace app::jobs::testing {

inline constexpr const char* kReaderLabel = "reader-0123456789abcdef0123456789abcdef";

class FakeShell : public ipc::AppHandle {
public:
    // Holds its own copies of the label and event name, since the shell receives them only as
    // views. The defaulted comparison covers the payload too, so tests can compare whole lists of
    // events.
    struct Emit {
        std::string label;
        std::string event;
        platform::Json payload;
        bool operator==(const Emit&) const = default;
    };

    // Kept in sending order and not cleared between calls.
    std::vector<Emit> emits;
    ipc::Router router;

    FakeShell()
    {
        register_job_states(m_states);
        register_job_commands(router);
    }

    ipc::StateRegistry& states() override { return m_states; }
    platform::Result<void, std::string> emit_to(
        std::string_view label, std::string_view event, const platform::Json& payload) override
    {
        emits.push_back({ std::string(label), std::string(event), payload });
        return {};
    }
    void eval_script(std::string_view, std::string) override { }
    // Runs the job at once on the calling thread, so its effects are visible when the call
    // returns.
    void run_on_main(std::function<void()> job) override { job(); }
    void exit(int) override { }
    std::vector<std::string> window_labels() override { return { "main", "settings" }; }
    void show_main_window() override { }
    platform::Result<std::optional<std::string>, std::string> pick_folder(std::string_view) override
    {
        // A success without a value, meaning that no folder was picked, as opposed to an error.
        return std::optional<std::string> {};
    }
    platform::Result<void, std::string> open_with_system(std::string_view) override { return {}; }
    platform::Result<void, std::string> reveal(std::string_view) override { return {}; }

    template <class T>
    T& state()
    {
        // Returns the registry's own object, so what a test changes here is what the commands see.
        return m_states.state<T>();
    }

    // Calls a command through the router; the answer's written text, or the
    // failure's JSON text.
    std::string call(std::string command, std::string label = "main",
        platform::Json args = platform::Json::object())
    {
        ipc::Call c;
        c.command = std::move(command);
        c.label = std::move(label);
        c.arguments = std::move(args);
        c.app = this;
        std::optional<std::string> text;
        // The callback writes to a local variable, so a handler has to answer before dispatch
        // returns. One that does not yields "<no answer>", which differs from an unknown command.
        bool routed = router.dispatch_command({ std::move(c), [&](ipc::Answer a) {
                                                   text = a.ok() ? a.value().written()
                                                                 : platform::json_write(a.error().json());
                                               } });
        if (!routed)
            return "<no such command>";
        return text.value_or("<no answer>");
    }

private:
    ipc::StateRegistry m_states;
};

// The two windows every application event reaches, with an empty payload.
inline std::vector<FakeShell::Emit> empty_app_event(const std::string& event)
{
    // The null pointer becomes a JSON null payload. Main comes first because event lists are
    // compared in order.
    return { { "main", event, nullptr }, { "settings", event, nullptr } };
}

} // namespace app::jobs::testing
