/*
 * Brings the library up at program start and clears staging folders left by earlier runs. The
 * order in run_library_startup matters: the library is opened first, so that the import activity
 * read next can tell the sweeps which library is open and whether an import is busy, and the files
 * named at start are imported after the sweeps. The endless loops come last, on detached threads.
 * Both staging sweeps judge a folder by the age of its marker and by the library uid written in
 * it.
 */
#include "app/library/Startup.h"

#include <fstream>
#include <thread>

#include "app/library/LibraryState.h"
#include "app/library/Open.h"
#include "app/library/StartImport.h"
#include "app/library/Upkeep.h"
#include "app/library/InboxWatch.h"
#include "library/Heartbeat.h"
#include "platform/Utf8.h"

namespace app::lib_open {

namespace fs = std::filesystem;

namespace {

constexpr auto CATALOGUE_MARKER_AGE = std::chrono::hours(24 * 30);
constexpr auto COMIC_MARKER_AGE = std::chrono::hours(24 * 7);
constexpr auto COMIC_UNMARKED_GRACE = std::chrono::hours(2);
// One byte more than the longest marker allowed, so a text of 129 bytes can be told from one of
// 128 and refused.
constexpr std::size_t MARKER_READ = 129;

// Errors are dropped; whatever could not be deleted is still there for a later sweep.
void remove_tree(const fs::path& p)
{
    std::error_code ec;
    fs::remove_all(p, ec);
}

// A folder marked for the open library is a leftover when no import is busy. With no library open
// there is no uid, so the answer is false.
bool names_open_library(const std::optional<std::string>& marker, const ImportActivity& a)
{
    return marker && a.uid && *marker == *a.uid && !a.busy;
}

std::optional<SysTime> write_time(const fs::path& p)
{
    std::error_code ec;
    auto t = fs::last_write_time(p, ec);
    if (ec)
        return std::nullopt;
    return t;
}

// A link to a folder does not count, so the sweeps neither read markers through it nor treat its
// target as staging.
bool is_real_folder(const fs::directory_entry& e)
{
    std::error_code ec;
    auto st = e.symlink_status(ec);
    return !ec && fs::is_directory(st) && !fs::is_symlink(st);
}

// Held in the app's states, which keeps the heartbeat alive after start-up has returned.
struct ProcessLong {
    std::unique_ptr<library::LockHeartbeat> heartbeat;
};

} // namespace

bool is_hex_id16(std::string_view t)
{
    if (t.size() != 16)
        return false;
    for (char c : t)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    return true;
}

std::optional<std::string> read_staging_marker(const fs::path& marker)
{
    std::ifstream in(marker, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string bytes(MARKER_READ, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A marker shorter than the buffer sets the fail and end flags, which is normal here; only
    // bad() means a read error. gcount then gives the true length.
    if (in.bad())
        return std::nullopt;
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    if (!platform::is_valid_utf8(bytes))
        return std::nullopt;
    auto b = bytes.find_first_not_of(" \t\r\n\f\v");
    if (b == std::string::npos)
        return std::nullopt;
    auto e = bytes.find_last_not_of(" \t\r\n\f\v");
    std::string text = bytes.substr(b, e - b + 1);
    if (text.empty() || text.size() > 128)
        return std::nullopt;
    return text;
}

void sweep_catalogue_staging(const fs::path& folder, const ImportActivity& a, SysTime now)
{
    std::error_code ec;
    // The error code forms of the iterator do not throw; a failed open or step ends the loop.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().native();
        if (!platform::is_valid_utf8(name) || !is_hex_id16(name) || !is_real_folder(*it))
            continue;
        const fs::path marker_path = it->path() / ".library";
        auto marker = read_staging_marker(marker_path);
        bool remove = false;
        if (!marker) {
            remove = !a.busy;
        } else if (auto t = write_time(marker_path); t && *t <= now) {
            remove = now - *t > CATALOGUE_MARKER_AGE || names_open_library(marker, a);
        } else {
            remove = names_open_library(marker, a);
        }
        if (remove)
            remove_tree(it->path());
    }
}

void sweep_comic_staging(const fs::path& folder, const ImportActivity& a, SysTime now)
{
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().native();
        if (!platform::is_valid_utf8(name))
            continue;
        if (!is_real_folder(*it)) {
            // Loose files and links with these prefixes are removed without an age test.
            // fs::remove deletes a link itself, not what it points to.
            if ((name.size() > 10 && name.starts_with("azw3-stage-")) || (name.size() > 15 && name.starts_with(".zolvabooks-tmp-"))) {
                std::error_code rec;
                fs::remove(it->path(), rec);
            }
            continue;
        }
        if (!(name.size() > 3 && name.starts_with("job-")))
            continue;
        const fs::path marker_path = it->path() / ".received-by";
        auto marker = read_staging_marker(marker_path);
        bool remove = false;
        if (!marker) {
            auto t = write_time(it->path());
            // A folder without a marker may have just been made, so it gets 2 hours from its last
            // write: after 1 h 50 min it stays, after 2 h 10 min it goes if no import is busy. An
            // unreadable or future time keeps it.
            remove = !a.busy && t && *t <= now && now - *t > COMIC_UNMARKED_GRACE;
        } else if (auto t = write_time(marker_path); t && *t <= now && now - *t > COMIC_MARKER_AGE) {
            remove = true;
        } else {
            remove = names_open_library(marker, a);
        }
        if (remove)
            remove_tree(it->path());
    }
}

void start_lock_heartbeat(ipc::AppHandle& app)
{
    app.states().try_manage(std::make_shared<ProcessLong>());
    auto& p = app.states().state<ProcessLong>();
    // A second call finds the heartbeat running and leaves it as it is.
    if (p.heartbeat)
        return;
    auto& s = library_state(app);
    // Only a weak pointer is copied under slot_mutex, so the heartbeat does not keep the lock of a
    // closed library alive; once that lock is gone, the callback gives null.
    p.heartbeat = std::make_unique<library::LockHeartbeat>([&s]() -> std::shared_ptr<library::SharedLock> {
        std::weak_ptr<library::SharedLock> w;
        {
            std::lock_guard g(s.slot_mutex);
            w = s.lock_slot;
        }
        return w.lock();
    });
}

void run_library_startup(ipc::AppHandle& app, const std::vector<std::string>& args, const fs::path& cwd)
{
    open_library_from_settings(app);
    auto* hooks = app.states().try_state<StartupHooks>();
    if (hooks && hooks->apply_local_catalog_settings)
        hooks->apply_local_catalog_settings(app, true);
    auto activity = import_activity(app);
    if (hooks && hooks->sweep_catalogue)
        hooks->sweep_catalogue(app, activity);
    if (hooks && hooks->sweep_temp_files)
        hooks->sweep_temp_files(app);
    import_opened_files(app, args, cwd);
    start_lock_heartbeat(app);
    std::function<void(ipc::AppHandle&)> upkeep = [](ipc::AppHandle& a) { run_library_upkeep(a); };
    std::function<void(ipc::AppHandle&)> inbox = [](ipc::AppHandle& a) { run_inbox_watch(a); };
    for (auto loop : { inbox, upkeep }) {
        if (!loop)
            continue;
        // A loop whose thread cannot be started is logged, and the other is still tried. Both hold
        // a reference to app for as long as they run.
        try {
            std::thread([&app, loop] { loop(app); }).detach();
        } catch (const std::system_error& e) {
            std::fprintf(stderr, "library: thread not started: %s\n", e.what());
        }
    }
}

void library_startup(ipc::AppHandle& app)
{
    std::vector<std::string> args;
    // Linux ends each argument with a zero byte in this file, so arguments with spaces or line
    // breaks stay whole.
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    for (std::string a; std::getline(in, a, '\0');)
        args.push_back(a);
    std::error_code ec;
    // On failure the path is empty, and relative arguments are then left relative.
    auto cwd = fs::current_path(ec);
    run_library_startup(app, args, cwd);
}

} // namespace app::lib_open
