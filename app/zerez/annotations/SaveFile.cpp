/*
 * Asks the user for a target path and then replaces that file through a temporary one. Both steps
 * run inside run_blocking, and their failures come back as IPC errors: invalid_request from the
 * dialog, internal from the disk. The two functions share no state; a caller asks first, stops on
 * an empty path, and passes the path on to the write. saved_file_name then gives a name fit for
 * the JSON reply.
 */
#include "app/zerez/annotations/SaveFile.h"

#include <span>
#include <system_error>
#include <variant>

#include "library/FileRows.h"
#include "library/Files.h"
#include "textkey/Text.h"

namespace app::zerez::annotations {

namespace {

using ipc::IpcErrorKind;

ipc::IpcError io_error(const std::error_code& ec) { return ipc::ipc_error_new(IpcErrorKind::Internal, ec.message()); }

} // namespace

ipc::FrameResult<std::optional<std::filesystem::path>> ask_save_path(ipc::AppHandle& app, std::string_view window,
    std::string_view filter, std::vector<std::string> extensions, std::string_view proposed_name)
{
    platform::desktop::SaveDialogRequest request { std::string(filter), std::move(extensions), std::string(proposed_name) };
    // A managed state with a callable `ask` replaces the native dialog; without the state, or with
    // an empty function, the native one runs.
    SaveDialogState* fake = app.states().try_state<SaveDialogState>();
    const std::string owner(window);
    auto answer = ZB_TRY(ipc::run_blocking<std::optional<std::string>>([&]() -> ipc::FrameResult<std::optional<std::string>> {
        auto r = fake && fake->ask ? fake->ask(owner, request) : platform::desktop::run_save_dialog(request);
        if (!r)
            return platform::err(ipc::ipc_error_new(IpcErrorKind::InvalidRequest, r.error()));
        return std::move(r).value();
    }));
    // Cancelling is a successful result with no path, kept apart from the error that ZB_TRY has
    // already returned.
    if (!answer)
        return std::optional<std::filesystem::path> {};
    return std::optional<std::filesystem::path>(std::filesystem::path(*answer));
}

ipc::FrameResult<void> write_file_safely(const std::filesystem::path& path, std::string_view bytes)
{
    auto done = ipc::run_blocking<std::monostate>([&]() -> ipc::FrameResult<std::monostate> {
        // Placed beside the target so that the rename stays within one directory and need not
        // cross file systems.
        const auto temp = library::temp_path_beside(path);
        const std::span<const uint8_t> data(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        // Removes what was written and reports the first error. The overload with an error code
        // keeps a failed removal, for instance of a file that was never created, from throwing or
        // hiding that error.
        auto failed = [&](const std::error_code& ec) {
            std::error_code ignored;
            std::filesystem::remove(temp, ignored);
            return platform::err(io_error(ec));
        };
        if (auto w = library::write_new_file(data, temp, true); !w)
            return failed(w.error());
        // The target is first touched here, once the new content is complete in the temporary
        // file.
        if (auto r = library::rename_with_retry(temp, path); !r)
            return failed(r.error());
        return std::monostate {};
    });
    if (!done)
        return platform::err(std::move(done).error());
    return {};
}

std::string saved_file_name(const std::filesystem::path& path, const std::string& fallback)
{
    // A path that ends in a separator has no last component.
    if (!path.has_filename())
        return fallback;
    std::string name = path.filename().string();
    return textkey::is_valid_utf8(name) ? name : fallback;
}

} // namespace app::zerez::annotations
