#pragma once
// A shell that records events, openings and reveals, and a library opened
// the way the program opens one, for the command tests.

#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/ipc/AppHandle.h"
#include "app/ipc/Router.h"
#include "app/ipc/tests/Dispatch.h"
#include "app/lib/AppState.h"
#include "app/library/Open.h"
#include "app/library/tests/FakeApp.h"
#include "app/zerez/commands/OpenCommands.h"
#include "library/tests/Fixture.h"

namespace app::zerez::commands::testing {

using FakeApp = lib_open::fake::FakeApp;

inline ipc::Answer dispatch(ipc::Router& router, ipc::AppHandle& app, std::string command, platform::Json args,
    std::string label = "main")
{
    return ipc::testing::dispatch(router, app, std::move(command), std::move(label), std::move(args));
}

inline std::string answer_text(const ipc::Answer& a)
{
    return a.ok() ? "ok:" + a.value().written() : "err:" + platform::json_write(a.error().json());
}

// A library folder with a few books, opened as the current library.
class LibraryCommands {
public:
    library::test::TempDir dir;
    // Background threads of an open may outlive a test: the shell lives on.
    FakeApp* app = new FakeApp;
    ipc::Router router;
    std::filesystem::path folder = dir / "lib";
    bool created = false;

    LibraryCommands()
    {
        auto st = std::make_shared<lib::AppState>();
        st->data_dir = dir / "data";
        st->default_library_dir = folder;
        st->data_dir_ready = true;
        std::filesystem::create_directories(st->data_dir);
        app->states().manage(st);
        register_zerez_open_commands(router);
    }
    ~LibraryCommands() { close(); }

    // The first call creates the library and runs `fill` on it; then the
    // library opens as the current one, without the program's start-up work.
    void open(const std::function<void(library::LibraryHandle&)>& fill = {}, bool read_only = false)
    {
        if (!created) {
            auto h = library::test::new_library(folder);
            if (fill)
                fill(h);
            created = true;
        }
        auto lib = std::make_shared<lib_open::OpenLibrary>();
        auto opened = library::open_library_db(folder, "test", read_only ? library::OpenMode::read_only : library::OpenMode::normal, std::nullopt);
        if (!opened)
            throw std::runtime_error(library::display_library_error(opened.error()));
        lib->handle = std::move(opened).value();
        auto& s = lib_open::library_state(*app);
        std::lock_guard g(s.main);
        s.current.folder = folder;
        s.current.open = std::move(lib);
        s.current.phase = events::LibraryPhase::Open;
        lib_open::build_library_status(s);
    }
    void close()
    {
        auto& s = lib_open::library_state(*app);
        {
            std::lock_guard g(s.main);
            lib_open::close_library(*app, s);
        }
        // A maintenance run the open started must not outlive the test.
        std::lock_guard run(s.maintenance_lock);
    }
    // Statements on the open library's writer, as a test sees the stored rows.
    library::LibraryHandle& handle() { return lib_open::library_state(*app).open_library()->handle; }

    std::string call(const std::string& command, platform::Json args, const std::string& label = "main")
    {
        return answer_text(dispatch(router, *app, command, std::move(args), label));
    }
};

} // namespace app::zerez::commands::testing
