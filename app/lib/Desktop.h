#pragma once
// The desktop program's side of the shell: the command channel with its access
// check, the page scheme serving the packed front end, and the AppHandle that
// commands and jobs use.

#include <string>
#include <string_view>

#include "app/config/AppContext.h"
#include "app/ipc/AppHandle.h"
#include "app/ipc/Router.h"
#include "platform/desktop/Shell.h"

namespace app::lib {

class DesktopHandle final : public ipc::AppHandle {
public:
    ipc::StateRegistry& states() override { return m_states; }
    platform::Result<void, std::string> emit_to(
        std::string_view label, std::string_view event, const platform::Json& payload) override;
    // The same, delivered only to listeners of that one window (window-caption).
    platform::Result<void, std::string> emit_to_window(
        std::string_view label, std::string_view event, const platform::Json& payload) override;
    std::optional<WindowFlags> window_flags(std::string_view label) override;
    void eval_script(std::string_view label, std::string script) override;
    void run_on_main(std::function<void()> job) override;
    void exit(int code) override;
    std::vector<std::string> window_labels() override;
    void show_main_window() override;
    platform::Result<std::optional<std::string>, std::string> pick_folder(std::string_view owner_label) override;
    platform::Result<void, std::string> open_with_system(std::string_view path_or_uri) override;
    platform::Result<void, std::string> reveal(std::string_view path) override;

private:
    ipc::StateRegistry m_states;
};

// The script that every page of a window gets before its own scripts.
std::string bootstrap_script(std::string_view label);

// One request on the command channel ("ipc://localhost/<name>").
void handle_command_request(platform::desktop::SchemeRequest request, const config::AppContext& ctx,
    ipc::Router& router, DesktopHandle& app);
// One request for the packed front end ("zolva://localhost/...").
void handle_page_request(platform::desktop::SchemeRequest request, const config::AppContext& ctx);

// The desktop application: builds everything and runs the event loop.
int run(int argc, char** argv);

} // namespace app::lib
