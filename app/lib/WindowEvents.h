#pragma once
// What the back end does when pages load, windows move, close or are
// destroyed, and files are dropped: windows come on screen once their page
// has loaded, reader windows cascade, the settings window follows the main
// window, and drops are imported.

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/events/DevicePayloads.h"
#include "app/ipc/AppHandle.h"
#include "app/settings/WindowControl.h"

namespace app::lib {

inline constexpr int kCascadeStep = 28; // logical pixels
inline constexpr int kCascadeCycle = 8;
inline constexpr int kFallbackDelayMs = 5000;

// Entry points of other subsystems; an empty one does nothing.
struct WindowServices {
    std::function<void()> stop_all_speech;
    std::function<void()> forget_device_page;
    std::function<platform::Result<void, std::string>(std::vector<std::string>)> start_import;
    std::function<std::optional<events::SendQuitAsked>()> device_jobs_running;
    std::function<std::size_t()> reader_session_count;
    std::function<void(const std::string&)> install_caption_strip;
    // Runs a body on a thread of its own (tests run it at once).
    std::function<void(std::function<void()>)> spawn;
    std::function<void(int ms)> sleep;
};

// True when every path has one of the picture extensions (a drop the page keeps).
bool only_pictures(const std::vector<std::string>& paths);
// The text after the last dot of the last component, or nothing.
std::optional<std::string> extension_of(std::string_view path);

class WindowEvents {
public:
    WindowEvents(settings::WindowControl& windows, ipc::AppHandle& app, WindowServices services);

    void on_page_load(const std::string& label, bool started);
    void on_moved(const std::string& label, int x, int y);
    void on_files_dropped(const std::string& label, std::vector<std::string> paths);
    // False keeps the window open.
    bool on_close_requested(const std::string& label);
    void on_destroyed(const std::string& label);

    void show_reader_window(const std::string& label);
    void show_settings_later();
    void show_reader_later(const std::string& label);

private:
    settings::WindowControl& m_windows;
    ipc::AppHandle& m_app;
    WindowServices m_services;

    std::mutex m_position_mutex;
    std::optional<settings::PhysicalPoint> m_last_main;
};

} // namespace app::lib
