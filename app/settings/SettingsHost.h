#pragma once
// What the settings commands reach through the application handle: the
// folders, the shell's window services and the library state. Registered once
// at start-up (states().manage) before any settings command runs.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/ipc/AppHandle.h"
#include "app/ipc/IpcError.h"
#include "app/settings/AppSettings.h"
#include "app/settings/WindowControl.h"
#include "platform/Json.h"

namespace app::settings {

struct LibraryStatusView {
    bool open = false; // the status phase is "open"
    std::optional<Path> folder;
    std::optional<std::string> uid;
    bool read_only = false;
    // Only with read_only: the library's read-only error as an IpcError.
    std::optional<ipc::IpcError> read_only_error;
};

struct LanguageCount {
    std::string code;
    std::int64_t books = 0;
};

class SettingsLibrary {
public:
    virtual ~SettingsLibrary() = default;
    // A copy of the library status taken under its lock.
    virtual LibraryStatusView status() = 0;
    // The same snapshot as the LibraryStatus writer writes it.
    virtual platform::Json status_json() = 0;
    // Sets the move job's cancel flag, then answers the move status record.
    virtual platform::Json cancel_move() = 0;
    // Whether the shared read-aloud engine host is there (started when none
    // runs yet); fails only when starting it ended abnormally.
    virtual platform::Result<bool, ipc::IpcError> read_aloud_available() = 0;
    // The languages facet for books (not comics, not in the Trash), ordered by
    // code, on a pooled read transaction; "no library is open" when none is.
    virtual platform::Result<std::vector<LanguageCount>, ipc::IpcError> book_language_counts() = 0;
};

// The main window's last outer position, so that its moves carry the settings
// window along.
class MainWindowPosition {
public:
    std::optional<PhysicalPoint> get() const
    {
        std::lock_guard lock(m_mutex);
        return m_value;
    }
    std::optional<PhysicalPoint> exchange(std::optional<PhysicalPoint> v)
    {
        std::lock_guard lock(m_mutex);
        auto old = m_value;
        m_value = v;
        return old;
    }

private:
    mutable std::mutex m_mutex;
    std::optional<PhysicalPoint> m_value;
};

struct SettingsHost {
    Path data_dir;
    Path cache_dir;
    Path default_library_dir;
    std::shared_ptr<WindowControl> windows;
    std::shared_ptr<SettingsLibrary> library;
    // Brings the assistant server in line with the settings; may be empty.
    std::function<void(ipc::AppHandle&)> mcp_refresh;
    MainWindowPosition main_window_position;
};

SettingsHost& settings_host(ipc::AppHandle& app);

} // namespace app::settings
