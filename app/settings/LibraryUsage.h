#pragma once
// What the library folder takes on disk, for the settings window.

#include <cstdint>
#include <optional>

#include "app/ipc/AppHandle.h"
#include "app/ipc/IpcError.h"
#include "app/settings/AppSettings.h"
#include "app/settings/SettingsHost.h"

namespace app::settings {

struct LibraryUsage {
    std::uint64_t bytes = 0;
    std::uint64_t files = 0;
    std::uint64_t links = 0;
    std::optional<std::uint64_t> free;
};

// Walks the folder tree depth first. Leftover temporary files are not
// counted (files set aside are), links are counted but neither followed nor
// sized, and the database, its journals and the lock file are left out.
platform::Result<LibraryUsage, ipc::IpcError> measure_library_folder(const Path& folder);

// Bytes available to this user on the volume of the first existing path
// from path upwards; nothing when none exists or the call fails.
std::optional<std::uint64_t> volume_free_space(const Path& path);

platform::Json library_usage_json(const LibraryUsage& u);

// The open library's book counts per language; answers "no library is open"
// when none is.
platform::Result<std::vector<LanguageCount>, ipc::IpcError> library_language_counts(ipc::AppHandle& app);

ipc::IpcError no_library_open();

} // namespace app::settings
