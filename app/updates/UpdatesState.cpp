/*
 * Keeps the update feature's shared state and turns the plug-in settings into a configured
 * updater. At start-up prepare_update_state reads the stored check times and a kept download, then
 * fills UpdatesState; before that, or when updates are impossible, the status reads as
 * unavailable. Later calls change the state under its mutex, and the check times go back to disk
 * through updates.json.
 */
#include "app/updates/UpdatesState.h"

#include <chrono>
#include <cstdio>

#include "app/settings/Blocking.h"
#include "app/settings/ReplaceFile.h"
#include "app/updates/Install.h"
#include "app/updates/Keep.h"
#include "platform/Folders.h"

namespace app::updates {

UpdatesState& updates_state(ipc::AppHandle& app) { return app.states().state<UpdatesState>(); }
UpdateServices& update_services(ipc::AppHandle& app) { return app.states().state<UpdateServices>(); }

std::uint64_t now_seconds(ipc::AppHandle& app)
{
    auto& s = update_services(app);
    if (s.now)
        return s.now();
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    // A clock set before 1970 gives a negative count, which the cast would turn into a huge time,
    // so it becomes 0.
    return secs > 0 ? static_cast<std::uint64_t>(secs) : 0;
}

std::optional<UpdaterConfig> read_updater_config(const platform::Json& plugins)
{
    if (!plugins.is_object())
        return std::nullopt;
    auto up = plugins.find("updater");
    if (up == plugins.end() || !up->is_object())
        return std::nullopt;
    auto key = up->find("pubkey");
    auto eps = up->find("endpoints");
    // The list must be known to be non-empty before element 0 is read. Only that first endpoint
    // has to be a string here, while build_updater takes each string in the list.
    if (key == up->end() || !key->is_string() || eps == up->end() || !eps->is_array() || eps->empty()
        || !(*eps)[0].is_string())
        return std::nullopt;
    auto trimmed = platform::trim_unicode_space(key->get_ref<const std::string&>());
    if (trimmed.empty())
        return std::nullopt;
    return UpdaterConfig { (*eps)[0].get<std::string>(), trimmed };
}

std::pair<std::uint64_t, std::uint64_t> read_update_record(const Path& data_dir)
{
    auto text = settings::read_whole_file(data_dir / kUpdateRecordName);
    if (!text)
        return { 0, 0 };
    auto doc = platform::json_read_strict(*text);
    if (!doc.ok() || !doc.value().is_object())
        return { 0, 0 };
    // A missing key leaves its time at 0, but a value of the wrong type discards both: asked 5
    // alone gives 5 and 0, while asked 5 with good -1 gives 0 and 0.
    std::uint64_t times[2] = { 0, 0 };
    const char* keys[2] = { "asked", "good" };
    for (int i = 0; i < 2; ++i) {
        auto it = doc.value().find(keys[i]);
        if (it == doc.value().end())
            continue;
        if (!it->is_number_unsigned())
            return { 0, 0 };
        times[i] = it->get<std::uint64_t>();
    }
    return { times[0], times[1] };
}

void write_update_record(const UpdatesState& state)
{
    // data_dir stays empty when prepare_update_state finds updates unavailable, so nothing is
    // written then.
    if (!state.data_dir)
        return;
    platform::OrderedJson o = { { "asked", state.asked }, { "good", state.good } };
    auto written = settings::replace_file(*state.data_dir / kUpdateRecordName, platform::json_write(o));
    if (!written.ok())
        std::fprintf(stderr, "updates: the record was not written: %s\n", written.error().message.c_str());
}

void prepare_update_state(ipc::AppHandle& app, bool data_dir_ok, const Path& data_dir, const Path& cache_dir)
{
    auto& state = updates_state(app);
    auto& services = update_services(app);
    // Only an NSIS installation with a usable key and endpoint qualifies. The null test on
    // platform has to stand before the call to kind().
    bool available = data_dir_ok && services.platform && services.platform->kind() == InstallerKind::Nsis
        && read_updater_config(services.plugins).has_value();
    if (!available) {
        std::lock_guard lock(state.lock);
        state.status = UpdateStatus::unavailable();
        return;
    }
    auto [asked, good] = read_update_record(data_dir);
    Path dir = cache_dir / "updates";
    // The restore runs before the lock is taken, because it gets the app handle and the mutex is
    // not recursive.
    auto [release, status] = restore_kept_update(app, dir, good);
    std::lock_guard lock(state.lock);
    state.asked = asked;
    state.good = good;
    state.data_dir = data_dir;
    state.dir = dir;
    state.waiting = std::move(release);
    state.status = std::move(status);
}

UpdateStatus update_status_snapshot(ipc::AppHandle& app)
{
    auto& state = updates_state(app);
    std::lock_guard lock(state.lock);
    return state.status.value_or(UpdateStatus::unavailable());
}

void set_update_status(ipc::AppHandle& app, UpdateStatus status)
{
    auto& state = updates_state(app);
    {
        // The inner scope frees the mutex before the event goes out, so a listener may call
        // update_status_snapshot without a deadlock.
        std::lock_guard lock(state.lock);
        state.status = status;
    }
    settings::emit_app_event(app, "update", update_status_value(status));
}

void mark_check_good(ipc::AppHandle& app)
{
    auto& state = updates_state(app);
    auto now = now_seconds(app);
    // The lock stays held through the write, so the file gets asked and good from the same moment.
    std::lock_guard lock(state.lock);
    state.good = now;
    write_update_record(state);
}

platform::Result<std::unique_ptr<Updater>, UpdaterError> build_updater(ipc::AppHandle& app)
{
    auto& services = update_services(app);
    // Entries of the wrong type are skipped, not refused: require_signed_version then keeps its
    // default of true, and an endpoint list left empty makes make_updater fail with Config.
    UpdaterSettings s;
    if (services.plugins.is_object())
        if (auto up = services.plugins.find("updater"); up != services.plugins.end() && up->is_object()) {
            if (auto eps = up->find("endpoints"); eps != up->end() && eps->is_array())
                for (const auto& e : *eps)
                    if (e.is_string())
                        s.endpoints.push_back(e.get<std::string>());
            if (auto k = up->find("pubkey"); k != up->end() && k->is_string())
                s.pubkey = platform::trim_unicode_space(k->get_ref<const std::string&>());
            if (auto r = up->find("requireSignedVersion"); r != up->end() && r->is_boolean())
                s.require_signed_version = r->get<bool>();
        }
    s.timeout = kUpdaterTimeout;
    s.headers.emplace_back("User-Agent", kUserAgent);
    s.current_version = services.app_version;
    s.target_os = services.target_os;
    s.arch = services.arch;
    s.installer = services.platform ? services.platform->kind() : InstallerKind::None;
    // The lambda holds app by reference, so the handle must outlive the Updater.
    s.before_exit = [&app] { stop_work_before_exit(app); };
    return make_updater(std::move(s), services.http, services.platform);
}

} // namespace app::updates
