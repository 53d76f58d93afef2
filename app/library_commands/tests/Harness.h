#pragma once
// A program without windows for the library command tests: the recording
// shell, its data and default library folders, and the job gate.

#include <filesystem>
#include <memory>
#include <string>
#include <variant>

#include "app/ipc/Call.h"
#include "app/jobs/ExclusiveJobGate.h"
#include "app/lib/AppState.h"
#include "app/library/Open.h"
#include "app/library/tests/FakeApp.h"
#include "library/tests/Fixture.h"

namespace app::library_commands::harness {

class Harness {
public:
    library::test::TempDir dir;
    // Background threads of an open may outlive a test: the shell lives on.
    lib_open::fake::FakeApp* shell = new lib_open::fake::FakeApp;
    std::shared_ptr<jobs::ExclusiveJobGate> gate = std::make_shared<jobs::ExclusiveJobGate>();
    std::shared_ptr<lib::AppState> app_state = std::make_shared<lib::AppState>();

    Harness()
    {
        app_state->data_dir = dir / "data";
        app_state->default_library_dir = dir / "ZolvaZerez";
        app_state->data_dir_ready = true;
        std::filesystem::create_directories(app_state->data_dir);
        shell->states().manage(app_state);
        shell->states().manage(gate);
        auto& s = lib_open::library_state(*shell);
        std::lock_guard d(s.default_mutex);
        s.default_folder = app_state->default_library_dir;
    }
    ~Harness()
    {
        auto& s = lib_open::library_state(*shell);
        {
            std::lock_guard g(s.main);
            lib_open::close_library(*shell, s);
        }
        // A maintenance run the open started must not outlive the test.
        std::lock_guard run(s.maintenance_lock);
    }

    ipc::Call call(std::string command, platform::Json args = platform::Json::object(), std::string label = "main")
    {
        ipc::Call c;
        c.command = std::move(command);
        c.arguments = std::move(args);
        c.label = std::move(label);
        c.app = shell;
        return c;
    }
};

inline platform::Json names_json(std::string author = "Unknown", std::string title = "Untitled")
{
    return platform::Json { { "unknownAuthor", author }, { "untitled", title } };
}

// The refusal's IpcError, or a record that matches no expectation.
inline ipc::IpcError ipc_refusal(const ipc::Answer& a)
{
    if (a.ok())
        return { ipc::IpcErrorKind::Internal, "answered " + a.value().written(), std::nullopt };
    if (const auto* e = std::get_if<ipc::IpcError>(&a.error().value))
        return *e;
    return { ipc::IpcErrorKind::Internal, "plain text: " + std::get<std::string>(a.error().value), std::nullopt };
}

inline std::string text_refusal(const ipc::Answer& a)
{
    if (a.ok() || !std::holds_alternative<std::string>(a.error().value))
        return "(no plain-text refusal)";
    return std::get<std::string>(a.error().value);
}

} // namespace app::library_commands::harness
