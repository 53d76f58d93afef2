#pragma once
// Saving a file where the user chooses: the native save dialog, asked from
// the blocking pool, and the write through a temporary file beside the
// target, so that an older file survives any failure.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/ipc/AppHandle.h"
#include "app/ipc/BookFrame.h"
#include "platform/desktop/SaveDialog.h"

namespace app::zerez::annotations {

// The dialog the commands ask; the native one unless a test managed another.
struct SaveDialogState {
    std::function<platform::Result<std::optional<std::string>, std::string>(std::string_view window,
        const platform::desktop::SaveDialogRequest&)>
        ask;
};

// None when the user cancelled; a choice that is not a local file is
// invalid_request with the dialog's own text.
ipc::FrameResult<std::optional<std::filesystem::path>> ask_save_path(ipc::AppHandle& app, std::string_view window,
    std::string_view filter, std::vector<std::string> extensions, std::string_view proposed_name);

ipc::FrameResult<void> write_file_safely(const std::filesystem::path& path, std::string_view bytes);

// The path's last component when it is valid UTF-8, else the fallback.
std::string saved_file_name(const std::filesystem::path& path, const std::string& fallback);

} // namespace app::zerez::annotations
