#pragma once
// What commands, jobs and background threads may ask of the desktop shell.
// The real shell lives in platform/desktop; tests use a fake.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/ipc/StateRegistry.h"
#include "platform/Json.h"
#include "platform/Result.h"

namespace app::ipc {

class AppHandle {
public:
    virtual ~AppHandle() = default;

    virtual StateRegistry& states() = 0;

    // Sends an event to the listeners that the page of one window registered.
    // A label with no open window receives nothing, which is no error. Never
    // waits for the main thread.
    virtual platform::Result<void, std::string> emit_to(
        std::string_view label, std::string_view event, const platform::Json& payload)
        = 0;
    // The same, addressed to that one window's own listeners (window-caption).
    virtual platform::Result<void, std::string> emit_to_window(
        std::string_view label, std::string_view event, const platform::Json& payload)
    {
        return emit_to(label, event, payload);
    }
    // Runs a short script in one window; nothing happens when it is not open.
    virtual void eval_script(std::string_view label, std::string script) = 0;

    virtual void run_on_main(std::function<void()> job) = 0;
    virtual void exit(int code) = 0;

    virtual std::vector<std::string> window_labels() = 0;

    struct WindowFlags {
        bool maximized = false;
        bool active = true;
    };
    // What the shell reports of a window; nothing when it cannot tell.
    virtual std::optional<WindowFlags> window_flags(std::string_view label) { return std::nullopt; }
    virtual void show_main_window() = 0;

    // Blocking native dialogs; call from a worker, never from the main thread.
    // Nothing means the user cancelled.
    virtual platform::Result<std::optional<std::string>, std::string> pick_folder(std::string_view owner_label) = 0;
    // Opens a path or address with the system's default application.
    virtual platform::Result<void, std::string> open_with_system(std::string_view path_or_uri) = 0;
    // Shows a file in the file manager, selected.
    virtual platform::Result<void, std::string> reveal(std::string_view path) = 0;
};

} // namespace app::ipc
