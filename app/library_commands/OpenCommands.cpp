/*
 * Answers the commands that open a library, list the known ones and report the status. An open
 * reads its arguments, checks the window and the gate, settles the folder and the fallback names,
 * and only then calls open_under_gate with a mode and a request. The most demanding path turns an
 * existing folder into a library in place, which is tied to the set-up phase left by an earlier
 * open. The library state is shared with other work, so it is read through the cached status or
 * copied out under its lock.
 */
#include "app/library_commands/Commands.h"

#include <filesystem>

#include "app/ipc/BookFrame.h"
#include "app/lib/AppState.h"
#include "app/library/Open.h"
#include "app/library_commands/FallbackNames.h"
#include "app/library_commands/FolderChecks.h"
#include "app/library_commands/GateCheck.h"
#include "app/library_commands/OpenStep.h"
#include "app/settings/AppSettings.h"
#include "app/settings/PerLibrary.h"
#include "library/Folders.h"

namespace app::library_commands {

namespace fs = std::filesystem;
using ipc::IpcErrorKind;
using lib_open::OpenRequest;

namespace {

ipc::Reject refuse(ipc::IpcError e) { return ipc::Reject(std::move(e)); }

template <class T> platform::Result<T, ipc::Reject> or_reject(platform::Result<T, ipc::IpcError> r)
{
    if (!r)
        return platform::err(refuse(std::move(r).error()));
    return std::move(r).value();
}

platform::Result<void, ipc::Reject> gate_open(ipc::AppHandle& app)
{
    if (auto g = check_job_gate(app); !g)
        return platform::err(refuse(std::move(g).error()));
    return {};
}

// A word out of a fixed list, refused the way the shell refuses an unknown variant.
template <class E, std::size_t N>
platform::Result<E, ipc::Reject> word_arg(const ipc::Call& call, std::string_view key,
    const std::pair<std::string_view, E> (&words)[N], std::string_view expected)
{
    auto text = ZB_TRY(ipc::string_arg(call, key));
    // Words are compared exactly, so "Normal" is refused where "normal" is accepted.
    for (const auto& [w, value] : words)
        if (text == w)
            return value;
    return platform::err(ipc::Reject("invalid args `" + std::string(key) + "` for command `" + call.command
        + "`: unknown variant `" + text + "`, expected " + std::string(expected)));
}

enum class Setup : std::uint8_t { None, Create, MakeLibrary };

constexpr std::pair<std::string_view, library::OpenMode> MODES[] = {
    { "normal", library::OpenMode::normal },
    { "read_only", library::OpenMode::read_only },
    { "take_over", library::OpenMode::take_over },
};
constexpr std::pair<std::string_view, Setup> SETUPS[] = {
    { "none", Setup::None },
    { "create", Setup::Create },
    { "make_library", Setup::MakeLibrary },
};

// Absent arguments, an absent key and null all mean false. Anything else must be a real boolean: 1
// and "true" are rejected rather than converted.
platform::Result<bool, ipc::Reject> opt_bool_arg(const ipc::Call& call, std::string_view key)
{
    const auto* args = std::get_if<platform::Json>(&call.arguments);
    if (!args || !args->is_object())
        return false;
    auto it = args->find(key);
    if (it == args->end() || it->is_null())
        return false;
    if (!it->is_boolean())
        return platform::err(ipc::Reject("invalid args `" + std::string(key) + "` for command `" + call.command
            + "`: invalid type: " + it->dump() + ", expected a boolean"));
    return it->get<bool>();
}

// Several checks in check_make_library share this one error, so a caller cannot tell from it which
// of them failed.
ipc::IpcError cannot_convert()
{
    return ipc::ipc_error_with(IpcErrorKind::Conflict, "folder cannot be converted into a library here",
        ipc::AppErrorCode::MoveOverlaps);
}

// The folder may become a library in place only while it is the folder that
// the last open left needing set-up.
platform::Result<void, ipc::IpcError> check_make_library(ipc::AppHandle& app, const fs::path& folder)
{
    auto& s = lib_open::library_state(app);
    auto status = lib_open::cached_status(s);
    // Comes first so that a calibre folder gets its own error code even when a later check would
    // refuse it too.
    if (library::inside_calibre_library(folder))
        return platform::err(ipc::ipc_error_with(IpcErrorKind::Conflict,
            "calibre library folder cannot be converted in place", ipc::AppErrorCode::CalibreInsideLibrary));
    if (status.phase != events::LibraryPhase::NeedsSetup)
        return platform::err(cannot_convert());
    // The status names no folder outside "open"; the folder that needs set-up is the current one.
    std::optional<fs::path> current;
    {
        std::lock_guard g(s.main);
        // The phase is tested again because it may have changed since the cached status was read.
        // Phase and folder are taken under one lock, so they belong to the same state.
        if (s.current.phase == events::LibraryPhase::NeedsSetup)
            current = s.current.folder;
    }
    if (!current || !settings::same_folder(*current, folder))
        return platform::err(cannot_convert());
    if (is_drive_root(folder))
        return platform::err(cannot_convert());
    // Takes s.main itself, so the block above must have released the lock by now.
    if (overlaps_open_library(s, folder))
        return platform::err(cannot_convert());
    return {};
}

// The application's state decides when it is registered, and otherwise the folder kept with the
// library state, which has a mutex of its own. Either way the caller gets a copy and holds no
// lock.
fs::path default_library_folder(ipc::AppHandle& app)
{
    if (auto* st = app.states().try_state<lib::AppState>())
        return st->default_library_dir;
    auto& s = lib_open::library_state(app);
    std::lock_guard g(s.default_mutex);
    return s.default_folder;
}

} // namespace

ipc::Answer library_open(ipc::Call& call)
{
    auto path = ZB_TRY(ipc::string_arg(call, "path"));
    auto mode = ZB_TRY(word_arg(call, "mode", MODES, "one of `normal`, `read_only`, `take_over`"));
    auto setup = ZB_TRY(word_arg(call, "setup", SETUPS, "one of `none`, `create`, `make_library`"));
    auto names = ZB_TRY(names_arg(call, "names", false));
    auto keep_in_order = ZB_TRY(opt_bool_arg(call, "keepInOrder"));
    // Comes after the arguments are read, so a malformed call is rejected for its arguments
    // whichever window sent it. The gate is looked at after that and before the path is judged.
    ZB_TRY(ipc::require_main_window(call));
    auto& app = call.handle();
    ZB_TRY(gate_open(app));
    if (!acceptable_absolute_path(path))
        return platform::err(refuse(ipc::ipc_error_new(IpcErrorKind::InvalidRequest, "not an absolute path")));
    const fs::path folder(path);

    OpenRequest request = OpenRequest::existing;
    std::optional<library::LibraryNames> cleaned;
    switch (setup) {
    // Names are optional for a plain open but must be valid when given. The other two cases pass
    // them on unconditionally, so absent names are refused there.
    case Setup::None:
        if (names)
            cleaned = ZB_TRY(or_reject(check_fallback_names(names)));
        break;
    case Setup::Create:
        cleaned = ZB_TRY(or_reject(check_fallback_names(names)));
        request = OpenRequest::open_or_create;
        break;
    case Setup::MakeLibrary:
        // The folder is judged before the names, so an unsuitable folder is what gets reported
        // when both are wrong.
        if (auto c = check_make_library(app, folder); !c)
            return platform::err(refuse(std::move(c).error()));
        cleaned = ZB_TRY(or_reject(check_fallback_names(names)));
        // Only this case uses keepInOrder. The other set-ups check its type and then ignore it.
        request = keep_in_order ? OpenRequest::make_library_in_order : OpenRequest::make_library;
        break;
    }
    auto status = ZB_TRY(or_reject(open_under_gate(app, folder, mode, request, std::move(cleaned))));
    return status_reply(status);
}

// Takes no path or mode from the caller: it opens the default folder normally and creates a
// library there if needed. The names are required even when a library already exists.
ipc::Answer library_open_default(ipc::Call& call)
{
    auto names = ZB_TRY(names_arg(call, "names", true));
    ZB_TRY(ipc::require_main_window(call));
    auto& app = call.handle();
    ZB_TRY(gate_open(app));
    auto cleaned = ZB_TRY(or_reject(check_fallback_names(names)));
    auto status = ZB_TRY(or_reject(open_under_gate(
        app, default_library_folder(app), library::OpenMode::normal, OpenRequest::open_or_create, std::move(cleaned))));
    return status_reply(status);
}

ipc::Answer library_known(ipc::Call& call)
{
    ZB_TRY(ipc::require_main_window(call));
    auto& app = call.handle();
    // Looks at the disk for each candidate folder, so it runs through run_blocking. The candidates
    // are added in a fixed order: the default folder, the remembered ones, then the open library.
    auto listed = ZB_TRY(or_reject(ipc::run_blocking<std::vector<fs::path>>([&]() -> ipc::FrameResult<std::vector<fs::path>> {
        std::vector<fs::path> out;
        auto add = [&](const fs::path& folder) {
            if (!library::folder_has_library(folder))
                return;
            // The first spelling of a folder wins. If the default folder is also a remembered one,
            // it appears once, in the default's place.
            for (const auto& f : out)
                if (settings::same_folder(f, folder))
                    return;
            out.push_back(folder);
        };
        auto* st = app.states().try_state<lib::AppState>();
        add(default_library_folder(app));
        if (st)
            for (const auto& f : settings::load_app_settings(st->data_dir).knownLibraries)
                add(f);
        // Covers an open library that the settings do not list. It still has to pass the check in
        // add.
        if (auto status = lib_open::cached_status(lib_open::library_state(app)); status.path)
            add(fs::path(*status.path));
        return out;
    })));
    // Starts as an array, so with no library found the reply is an empty list and not null.
    platform::Json list = platform::Json::array();
    for (const auto& f : listed)
        list.push_back(f.string());
    return ipc::Reply(std::move(list));
}

// Reads the cached status without asking the gate, so a running job or export does not cause a
// refusal.
ipc::Answer library_status(ipc::Call& call)
{
    ZB_TRY(ipc::require_main_window(call));
    return status_reply(lib_open::cached_status(lib_open::library_state(call.handle())));
}

} // namespace app::library_commands
