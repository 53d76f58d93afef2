/*
 * Resolves the per-user folders, loads or clears stored files in them, and publishes the outcome
 * as shared state. An unavailable data folder does not fail the step: it is recorded in
 * data_dir_ready, which start_background_services reads to skip the work that needs it.
 */
#include "app/lib/Setup.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include "app/lib/StoredState.h"

namespace app::lib {

namespace {

std::optional<std::string> read_file(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

} // namespace

platform::Result<void, std::string> setup(ipc::AppHandle& app, const platform::EnvLookup& env)
{
    set_app_version("2.4.0");
    auto folders = ZB_TRY(platform::app_folders(env));

    // The data folder holds the assistant token among other things: owner only.
    auto made = platform::create_private_folder(folders.data_dir);
    bool ready = made.ok();
    if (!ready)
        std::fprintf(stderr, "data folder %s unavailable: %s\n", folders.data_dir.c_str(), made.error().c_str());

    if (ready) {
        // A missing file gives an empty list. Without a data folder no list is registered at all,
        // so readers must allow for its absence.
        auto waiting = read_file(folders.data_dir / "import-waiting.jsonl");
        WaitingList list = waiting ? parse_waiting_list(*waiting) : WaitingList {};
        app.states().try_manage(std::make_shared<WaitingList>(std::move(list)));
    }

    const std::pair<const char*, const char*> sweeps[] = {
        { "reader-state", "kobo-reading-" },
        { "reader-clippings", "kobo-reading-" },
        { "reader-state", "pb-reading-" },
        { "reader-state", "pb-notes-" },
        { "reader-clippings", "pb-reading-" },
        { "reader-clippings", "pb-notes-" },
    };
    for (const auto& [sub, prefix] : sweeps)
        sweep_device_work_folders(folders.cache_dir / sub, prefix);

    // Called for its side effect of moving an unusable file aside; the answer is not needed here.
    if (ready)
        (void)check_sync_file(folders.data_dir / "addons" / "sync.json");

    auto state = std::make_shared<AppState>();
    state->data_dir = folders.data_dir;
    state->cache_dir = folders.cache_dir;
    state->default_library_dir = folders.default_library_dir;
    state->data_dir_overridden = folders.data_dir_overridden;
    state->data_dir_ready = ready;
    // Registered last, when all its fields are filled in, so nobody can find a half-filled record.
    app.states().try_manage(std::move(state));
    return {};
}

} // namespace app::lib
