/*
 * Keeps the chosen sort language behind its own mutex and recomputes a library's stored sort keys
 * with it. The command path checks its argument, remembers the language and then rebuilds the open
 * library; the opening path reads the remembered value back and applies it to the handle it is
 * given. Remembering comes before the check for an open library, so a choice made while none is
 * open still reaches the next opening.
 */
#include "app/zerez/commands/SortLanguage.h"

#include "app/ipc/BookFrame.h"
#include "app/library/Open.h"
#include "app/zerez/commands/Announce.h"
#include "library/Library.h"
#include "library/SortKeys.h"

namespace app::zerez::commands {

namespace {

std::string remembered(lib_open::LibraryState& s)
{
    std::lock_guard g(s.sort_language_mutex);
    return s.sort_language;
}

} // namespace

platform::Result<bool, ipc::IpcError> set_sort_language(ipc::AppHandle& app, const std::string& language)
{
    auto& s = lib_open::library_state(app);
    {
        // The lock covers just the assignment, so the rebuild below runs without it.
        std::lock_guard g(s.sort_language_mutex);
        s.sort_language = language;
    }
    if (!s.open_library())
        return false;
    auto rebuilt = ZB_TRY(ipc::with_library_write<bool>(app, [&](library::LibraryHandle& h) -> library::LibResult<bool> {
        if (h.read_only())
            return false;
        return library::rebuild_sort_keys(h, language);
    }));
    if (rebuilt)
        announce_library_invalidated(app);
    return rebuilt;
}

void apply_sort_language(lib_open::LibraryState& state, library::LibraryHandle& opened, std::FILE* err)
{
    if (opened.read_only())
        return;
    const std::string language = remembered(state);
    if (language.empty())
        return;
    // A failed rebuild is printed and goes no further, since the opening caller gets no result to
    // act on.
    if (auto r = library::rebuild_sort_keys(opened, language); !r)
        std::fprintf(err, "sort language: %s\n", library::display_library_error(r.error()).c_str());
}

void prepare_sort_language(ipc::AppHandle& app, lib_open::OpenLibrary& opened)
{
    apply_sort_language(lib_open::library_state(app), opened.handle);
}

ipc::Answer zerez_set_sort_language(ipc::Call& call)
{
    auto language = ZB_TRY(ipc::string_arg(call, "language"));
    ZB_TRY(ipc::require_main_window(call));
    // The size is in bytes: 35 passes, 36 is refused.
    if (language.empty() || language.size() > MAX_SORT_LANGUAGE_BYTES)
        return platform::err(ipc::Reject(ipc::ipc_error_new(ipc::IpcErrorKind::InvalidRequest, "language tag expected")));
    auto r = set_sort_language(call.handle(), language);
    if (!r)
        return platform::err(ipc::Reject(std::move(r).error()));
    return ipc::Reply(platform::Json(r.value()));
}

} // namespace app::zerez::commands
