/*
 * Decides when to ask the update feed and carries one check through to its result. A background
 * thread wakes hourly and calls check_for_update when pass_checks agrees; a manual check enters
 * the same function. The status and the waiting release live in UpdatesState under its lock, which
 * is held for short reads and writes and is free during network work. The checking status set at
 * the start turns away a second check until the first has ended.
 */
#include "app/updates/Check.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "app/settings/AppSettings.h"
#include "app/settings/Blocking.h"
#include "app/updates/Keep.h"
#include "app/updates/UpdatesState.h"
#include "platform/Thread.h"

namespace app::updates {

std::string update_folder(std::string_view t)
{
    // Without a "{{" the position is npos, so the whole template is searched. A path
    // "/books/win-{{arch}}/x" is first cut to "/books/win-" and then to "/books/".
    auto brace = t.find("{{");
    std::string_view head = t.substr(0, brace);
    auto slash = head.rfind('/');
    if (slash == std::string_view::npos)
        return {};
    return std::string(head.substr(0, slash + 1));
}

bool in_update_folder(std::string_view url, std::string_view folder)
{
    return !folder.empty() && std::count(folder.begin(), folder.end(), '/') >= 4 && url.size() >= folder.size()
        && url.starts_with(folder);
}

bool pass_checks(bool first_pass, bool update_check, std::uint64_t now, std::uint64_t asked)
{
    if (!update_check)
        return false;
    // The subtraction is signed, so a clock set back gives a negative age and no check instead of
    // a huge unsigned one. An age of 86399 seconds is too young, 86400 is enough.
    return first_pass || static_cast<std::int64_t>(now) - static_cast<std::int64_t>(asked) > kCheckEverySeconds - 1;
}

UpdateStatus check_for_update(ipc::AppHandle& app, bool manual)
{
    auto& state = updates_state(app);
    auto& services = update_services(app);
    std::optional<Release> found;
    {
        // The test of the state and the move to checking share one lock, so two callers cannot
        // both start a check.
        std::lock_guard lock(state.lock);
        UpdateStatus current = state.status.value_or(UpdateStatus::unavailable());
        switch (current.state) {
        case UpdateState::Unavailable:
        case UpdateState::Checking:
        case UpdateState::Downloading:
        case UpdateState::Ready:
        case UpdateState::Installing:
            return current;
        default:
            break;
        }
        state.status = UpdateStatus::checking();
        if (manual)
            found = state.waiting;
    }
    settings::emit_app_event(app, "update", update_status_value(UpdateStatus::checking()));

    if (found) {
        // A release left in "found": the user asked for it, so fetch it now.
        download_and_keep_update(app, *found);
        return update_status_snapshot(app);
    }

    std::uint64_t earlier_good;
    {
        // The time is recorded before the request goes out, so a failed attempt also counts and
        // the thread does not retry each hour.
        std::lock_guard lock(state.lock);
        state.asked = now_seconds(app);
        write_update_record(state);
        earlier_good = state.good;
    }
    auto config = read_updater_config(services.plugins);
    std::string folder = update_folder(config ? config->endpoint : std::string());

    auto updater = build_updater(app);
    platform::Result<std::optional<Release>, UpdaterError> answer
        = updater.ok() ? updater.value()->check() : platform::err(updater.error());

    // An answer that has no entry for this platform is not a failure. It passes on as a good check
    // that found nothing.
    if (!answer.ok() && !answer.error().no_platform_entry()) {
        std::fprintf(stderr, "updates: the check failed: %s\n", answer.error().message.c_str());
        set_update_status(app, UpdateStatus::check_failed(earlier_good));
        return update_status_snapshot(app);
    }
    mark_check_good(app);
    std::uint64_t good;
    {
        std::lock_guard lock(state.lock);
        good = state.good;
        if (!answer.ok() || !answer.value())
            state.waiting.reset();
    }
    if (!answer.ok() || !answer.value()) {
        set_update_status(app, UpdateStatus::idle(good));
        return update_status_snapshot(app);
    }
    Release release = std::move(*answer.value());
    if (!in_update_folder(release.download_url, folder)) {
        std::fprintf(stderr, "updates: refused a package outside the update folder: %s\n", release.download_url.c_str());
        set_update_status(app, UpdateStatus::failed(release.version, UpdateProblem::NotZolvas, good));
        return update_status_snapshot(app);
    }
    // An automatic check on a costly connection stops at "found" and leaves the release in
    // state.waiting, where a manual check picks it up and downloads it. The version and extras are
    // taken first because the release is then moved away.
    if (!manual && services.platform && services.platform->connection_costly()) {
        auto extras = read_release_extras(release);
        std::string version = release.version;
        {
            std::lock_guard lock(state.lock);
            state.waiting = std::move(release);
        }
        set_update_status(app, UpdateStatus::found(std::move(version), std::move(extras.notes), extras.size));
        return update_status_snapshot(app);
    }
    download_and_keep_update(app, release);
    return update_status_snapshot(app);
}

void run_update_thread(ipc::AppHandle& app)
{
    using namespace std::chrono_literals;
    std::this_thread::sleep_for(5s);
    auto& state = updates_state(app);
    for (bool first = true;; first = false) {
        std::uint64_t asked;
        std::optional<Path> data_dir;
        {
            std::lock_guard lock(state.lock);
            asked = state.asked;
            data_dir = state.data_dir;
        }
        // The settings are loaded anew on each pass, so a changed preference takes effect within
        // about an hour, without a restart.
        bool wanted = data_dir && settings::load_app_settings(*data_dir).prefs.updateCheck;
        if (pass_checks(first, wanted, now_seconds(app), asked))
            (void)check_for_update(app, false);
        std::this_thread::sleep_for(1h);
    }
}

void start_update_thread(ipc::AppHandle& app)
{
    if (update_status_snapshot(app).state == UpdateState::Unavailable)
        return;
    // The thread keeps a reference to app and its loop has no end, so app must outlive it.
    auto t = platform::Thread::spawn("app-updates", platform::kBackgroundStack, [&app] { run_update_thread(app); });
    if (!t.ok())
        std::fprintf(stderr, "updates: the thread did not start: %s\n", t.error().c_str());
}

} // namespace app::updates
