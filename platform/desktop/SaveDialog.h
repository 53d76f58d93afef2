#pragma once
// The native save-file dialog. GTK dialogs must run on the main context, so
// the caller's thread hands the dialog over and waits for the answer; never
// call this on the main thread itself.

#include <optional>
#include <string>
#include <vector>

#include "platform/Result.h"

namespace platform::desktop {

struct SaveDialogRequest {
    std::string filter_name;             // the one file-type filter
    std::vector<std::string> extensions; // without dots
    std::string proposed_name;
};

// The chosen local path, none when cancelled, or the toolkit's text when the
// choice is not a local file.
platform::Result<std::optional<std::string>, std::string> run_save_dialog(const SaveDialogRequest& request);

} // namespace platform::desktop
