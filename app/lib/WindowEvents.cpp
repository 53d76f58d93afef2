/*
 * Turns window and page events into actions on the windows, through WindowControl and AppHandle,
 * and on other subsystems, through the functions in WindowServices. Windows come on screen when
 * their page finishes loading, and delayed fallbacks show a settings or reader window that is
 * still hidden after the wait. Moves of the main window carry the settings window along, measured
 * from a last position kept under a mutex. Dropped files go to the importer through spawn, and a
 * close request is held while device jobs run.
 */
#include "app/lib/WindowEvents.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "app/events/AppEvent.h"
#include "app/ipc/Call.h"
#include "platform/Utf8.h"

namespace app::lib {

// Looks for the last dot within the last '/'-separated component, so "a.b/c" has no extension and
// "x.tar.gz" gives "gz". A leading dot does not count, as in ".png", while "x." gives an empty
// string rather than nothing.
std::optional<std::string> extension_of(std::string_view path)
{
    auto slash = path.find_last_of('/');
    std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    // Without this test the last dot of ".." sits at index 1 and would yield an empty extension.
    if (last == "..")
        return std::nullopt;
    auto dot = last.find_last_of('.');
    if (dot == std::string_view::npos || dot == 0)
        return std::nullopt;
    auto ext = last.substr(dot + 1);
    if (!platform::is_valid_utf8(ext))
        return std::nullopt;
    return std::string(ext);
}

// An empty list gives true, so a caller that needs at least one file must test for that itself.
bool only_pictures(const std::vector<std::string>& paths)
{
    static constexpr std::string_view kPictures[] = { "avif", "heic", "heif", "jpeg", "tiff", "webp", "bmp", "gif", "tif",
        "jpg", "png" };
    for (const auto& p : paths) {
        auto ext = extension_of(p);
        if (!ext)
            return false;
        std::string lower = *ext;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) {
            return c < 0x80 ? static_cast<char>(std::tolower(c)) : static_cast<char>(c);
        });
        if (std::find(std::begin(kPictures), std::end(kPictures), lower) == std::end(kPictures))
            return false;
    }
    return true;
}

WindowEvents::WindowEvents(settings::WindowControl& windows, ipc::AppHandle& app, WindowServices services)
    : m_windows(windows)
    , m_app(app)
    , m_services(std::move(services))
{
    // With these defaults the other methods call spawn and sleep without testing them; the work
    // then runs in place and without delay.
    if (!m_services.spawn)
        m_services.spawn = [](std::function<void()> f) { f(); };
    if (!m_services.sleep)
        m_services.sleep = [](int) {};
}

void WindowEvents::on_page_load(const std::string& label, bool started)
{
    if (started) {
        if (label == "main" && m_services.forget_device_page)
            m_services.forget_device_page();
        else if (label == "settings" && m_services.stop_all_speech)
            m_services.stop_all_speech();
        return;
    }
    if (label == "settings") {
        (void)m_windows.show(label);
        (void)m_windows.focus(label);
    } else if (label == "main") {
        // An unknown state does not equal false, so it leaves the window alone, just as a visible
        // one is left alone.
        if (m_windows.is_visible(label) == std::optional<bool>(false))
            m_app.show_main_window();
    } else if (ipc::is_reader_window_label(label)) {
        if (m_windows.is_visible(label) == std::optional<bool>(false))
            show_reader_window(label);
    }
}

void WindowEvents::show_reader_window(const std::string& label)
{
    if (m_windows.exists(label) && m_services.install_caption_strip)
        m_services.install_caption_strip(label);
    std::size_t n = m_services.reader_session_count ? m_services.reader_session_count() : 0;
    // The first window stays put, the second moves one step and the ninth starts over. Zero
    // sessions is handled apart because n - 1 would wrap around in the unsigned type.
    int k = n == 0 ? 0 : static_cast<int>((n - 1) % kCascadeCycle);
    if (k != 0) {
        auto pos = m_windows.outer_position(label);
        auto scale = m_windows.scale_factor(label);
        if (pos && scale) {
            // Logical steps become physical pixels: two sessions at scale 1.5 give 28 * 1 * 1.5 =
            // 42.
            double d = std::round(kCascadeStep * k * *scale);
            std::int32_t step = 0;
            // Converting a NaN or an out-of-range double to an integer is undefined, hence this
            // test and the clamp.
            if (!std::isnan(d))
                step = static_cast<std::int32_t>(std::clamp<double>(d, std::numeric_limits<std::int32_t>::min(),
                    std::numeric_limits<std::int32_t>::max()));
            (void)m_windows.set_outer_position(label, { pos->x + step, pos->y + step });
        }
    }
    (void)m_windows.show(label);
    (void)m_windows.focus(label);
}

void WindowEvents::show_settings_later()
{
    m_services.spawn([this] {
        m_services.sleep(kFallbackDelayMs);
        if (!m_windows.exists("settings"))
            return;
        if (m_windows.is_visible("settings") == std::optional<bool>(false))
            (void)m_windows.show("settings");
    });
}

void WindowEvents::show_reader_later(const std::string& label)
{
    // The label is copied because the caller's string may be gone when the body runs; the object
    // itself must outlive the wait.
    m_services.spawn([this, label] {
        m_services.sleep(kFallbackDelayMs);
        m_app.run_on_main([this, label] {
            if (!m_windows.exists(label))
                return;
            if (m_windows.is_visible(label) == std::optional<bool>(false))
                show_reader_window(label);
        });
    });
}

void WindowEvents::on_moved(const std::string& label, int x, int y)
{
    if (label != "main")
        return;
    // Returning before the position is recorded keeps m_last_main at the last normal place, so the
    // settings window is not dragged along by maximizing.
    if (m_windows.is_minimized(label).value_or(false) || m_windows.is_maximized(label).value_or(false))
        return;
    std::optional<settings::PhysicalPoint> old;
    {
        // The lock covers just the exchange of old and new position; the window calls below run
        // without it.
        std::lock_guard lock(m_position_mutex);
        old = m_last_main;
        m_last_main = settings::PhysicalPoint { x, y };
    }
    if (!old || !m_windows.exists("settings"))
        return;
    if (m_windows.is_visible("settings") != std::optional<bool>(true))
        return;
    if (m_windows.is_minimized("settings").value_or(false))
        return;
    auto s = m_windows.outer_position("settings");
    if (!s)
        return;
    (void)m_windows.set_outer_position("settings", { s->x + x - old->x, s->y + y - old->y });
}

void WindowEvents::on_files_dropped(const std::string& label, std::vector<std::string> paths)
{
    if (label != "main" || paths.empty() || only_pictures(paths))
        return;
    auto start = m_services.start_import;
    // The body captures the function and the paths but not this object, and import errors end up
    // on stderr because the handler has nobody to return them to.
    m_services.spawn([start, paths = std::move(paths)] {
        if (!start) {
            std::fprintf(stderr, "import of dropped files: importing is not available yet\n");
            return;
        }
        if (auto r = start(paths); !r.ok())
            std::fprintf(stderr, "import of dropped files: %s\n", r.error().c_str());
    });
}

bool WindowEvents::on_close_requested(const std::string& label)
{
    if (label != "main" || !m_services.device_jobs_running)
        return true;
    auto running = m_services.device_jobs_running();
    if (!running)
        return true;
    events::emit_app_event(m_app, events::SendQuitAskedEvent { *running });
    return false;
}

void WindowEvents::on_destroyed(const std::string& label)
{
    if (label == "settings" && m_services.stop_all_speech)
        m_services.stop_all_speech();
}

} // namespace app::lib
