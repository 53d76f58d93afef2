/*
 * Answers the commands that ask who holds the library lock, let the user pick a folder to open,
 * and change the fallback names. Arguments are read and the calling window is checked before
 * anything else happens, and disk or database work is passed to run_blocking. Errors arise as
 * IpcError or LibraryError and are turned into a Reject on the way out. Opening a folder and
 * changing names both answer with the library's status.
 */
#include "app/library_commands/Commands.h"

#include <chrono>
#include <filesystem>

#include "app/events/Members.h"
#include "app/ipc/BookFrame.h"
#include "app/ipc/PickFolder.h"
#include "app/library/Open.h"
#include "app/library_commands/FallbackNames.h"
#include "app/library_commands/GateCheck.h"
#include "app/library_commands/OpenStep.h"
#include "library/LockFile.h"
#include "library/Sql.h"

namespace app::library_commands {

namespace fs = std::filesystem;

namespace {

ipc::Reject refuse(ipc::IpcError e) { return ipc::Reject(std::move(e)); }

// Changes only the error type, so that ZB_TRY can hand a failed step straight on from a command.
template <class T> platform::Result<T, ipc::Reject> or_reject(platform::Result<T, ipc::IpcError> r)
{
    if (!r)
        return platform::err(refuse(std::move(r).error()));
    return std::move(r).value();
}

uint64_t unix_now_seconds()
{
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    // A clock set before 1970 gives a negative count, which the cast would turn into a huge
    // number.
    return secs < 0 ? 0 : static_cast<uint64_t>(secs);
}

// The names may be set freely while the library has no books, and once on a
// library with books that has none recorded.
library::LibResult<void> store_fallback_names(library::LibraryHandle& h, const library::LibraryNames& names)
{
    auto empty = library::sql::query_i64(h.writer, "SELECT NOT EXISTS (SELECT 1 FROM books)");
    if (!empty)
        return platform::err(library::map_sqlite_error(empty.error()));
    // The query gives 1 when there are no books. A result without a value is treated as a library
    // with books, the stricter case.
    const bool no_books = empty.value() && *empty.value() != 0;
    // Returns success with nothing written, so the caller cannot tell a kept pair of names from a
    // stored one.
    if (h.placeholders && !no_books)
        return {};
    // Both names are written in one transaction, so a failure cannot leave a new author name
    // beside an old title. The upsert lets the names be replaced as often as wanted while there
    // are no books.
    ZB_TRY(library::in_transaction(h.writer, [&]() -> library::LibResult<void> {
        auto r = library::sql::execute(h.writer,
            "INSERT INTO settings(key, value) VALUES ('unknown_author_name', ?1), ('untitled_name', ?2) "
            "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
            names.unknown_author, names.untitled);
        if (!r)
            return platform::err(library::map_sqlite_error(r.error()));
        return {};
    }));
    // Comes after the transaction has succeeded, so the handle reads the names that were really
    // stored.
    library::read_placeholder_names(h);
    return {};
}

} // namespace

// Names another computer only while its lock is fresh. No library path, no lock information, a
// lock of this computer and a stale lock all give null.
ipc::Answer library_lock_holder(ipc::Call& call)
{
    ZB_TRY(ipc::require_main_window(call));
    auto status = lib_open::cached_status(lib_open::library_state(call.handle()));
    if (!status.path)
        return ipc::Reply(platform::Json(nullptr));
    const fs::path lock_file = fs::path(*status.path) / library::DATA_FOLDER / "library.lock";
    auto info = ZB_TRY(or_reject(ipc::run_blocking<std::optional<library::LockInfo>>(
        [&]() -> ipc::FrameResult<std::optional<library::LockInfo>> { return library::read_lock_info(lock_file); })));
    if (!info)
        return ipc::Reply(platform::Json(nullptr));
    const uint64_t now = unix_now_seconds();
    // A heartbeat ahead of this clock counts as age 0, because the unsigned subtraction would
    // wrap: with now 100 and heartbeat 130 the lock is fresh. An age of exactly LOCK_STALE_SECONDS
    // is already stale.
    const uint64_t age = now > info->heartbeat_unix ? now - info->heartbeat_unix : 0;
    if (info->computer == library::current_computer_name() || age >= library::LOCK_STALE_SECONDS)
        return ipc::Reply(platform::Json(nullptr));
    return ipc::Reply(events::to_value<platform::OrderedJson>(events::LockHolder { info->computer, false }));
}

ipc::Answer library_choose_folder(ipc::Call& call)
{
    auto names = ZB_TRY(names_arg(call, "names", true));
    ZB_TRY(ipc::require_main_window(call));
    auto& app = call.handle();
    // The gate and the names are checked before the dialog, so the user is not asked for a folder
    // that would then be refused.
    if (auto g = check_job_gate(app); !g)
        return platform::err(refuse(std::move(g).error()));
    auto cleaned = ZB_TRY(or_reject(check_fallback_names(names)));
    auto chosen = ZB_TRY(or_reject(ipc::pick_folder(app, call.label)));
    if (!chosen)
        return ipc::Reply(platform::Json(nullptr));
    // The gate was only looked at before the dialog and may have changed while it was showing, so
    // that check does not replace the one made when opening.
    auto status = ZB_TRY(or_reject(
        open_under_gate(app, *chosen, library::OpenMode::normal, lib_open::OpenRequest::open_or_create, std::move(cleaned))));
    return status_reply(status);
}

ipc::Answer library_set_fallback_names(ipc::Call& call)
{
    auto names = ZB_TRY(names_arg(call, "names", true));
    ZB_TRY(ipc::require_main_window(call));
    auto cleaned = ZB_TRY(or_reject(check_fallback_names(names)));
    auto& app = call.handle();
    auto status = ZB_TRY(or_reject(ipc::run_blocking<events::LibraryStatus>([&]() -> ipc::FrameResult<events::LibraryStatus> {
        auto& s = lib_open::library_state(app);
        std::optional<library::LibraryError> failure;
        {
            std::lock_guard g(s.main);
            if (auto lib = s.current.open) {
                // The writer is taken while s.main is held; keep that order. Without an open
                // library, without the writer lock or on a read-only library the names are not
                // stored, and the reply is just the current status.
                auto w = lib_open::hold_writer(*lib);
                if (w.owns_lock() && !lib->handle.read_only())
                    if (auto r = store_fallback_names(lib->handle, cleaned); !r)
                        failure = std::move(r).error();
            }
            // Rebuilt under the same lock, after a failed store as well, so the cached status read
            // below reflects this attempt.
            lib_open::build_library_status(s);
        }
        if (failure)
            return platform::err(lib_open::into_ipc_error(*failure));
        return lib_open::cached_status(s);
    })));
    return status_reply(status);
}

} // namespace app::library_commands
