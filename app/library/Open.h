#pragma once
// Making a folder the open library, and closing it. The outcome is never
// returned: it is the phase in LibraryState and the library-status event.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/ipc/AppHandle.h"
#include "app/library/LibraryState.h"
#include "app/library/OpenPlan.h"
#include "library/FolderScan.h"

namespace app::lib_open {

// What other parts of the program add to an open; each may be left empty.
// Registered once in the state registry by whoever wires the program.
struct LibraryHooks {
    library::FileMetadataReader metadata_reader; // making a library of book files
    std::function<void()> cover_cache_clear;
    // The read pool of the library just opened, or null once it closed.
    std::function<void(std::shared_ptr<library::LibraryPool>)> cover_library;
    std::function<void()> refresh_devices;
    std::function<void()> after_publish;         // catalog settings, assistant access
    // Run one after another on a thread of their own after a successful open,
    // after the waiting imports and before the file rescan (due renames here).
    std::vector<std::function<void(ipc::AppHandle&)>> after_open;
    std::function<void(ipc::AppHandle&, library::LibraryHandle&)> restore_calibre_status;
    // The settings side's preparation of a freshly opened library (sort keys,
    // added-books watermark); runs under the main lock before the library is current.
    std::function<void(ipc::AppHandle&, OpenLibrary&)> prepare_opened_library;
};

// How many known library folders the settings keep.
inline constexpr std::size_t MAX_KNOWN_LIBRARIES = 12;

void open_library_from_settings(ipc::AppHandle& app);
void open_library_folder(ipc::AppHandle& app, const std::filesystem::path& folder, bool read_only, OpenRequest request,
    std::optional<library::LibraryNames> names);
// The same with the lock's access mode named: take_over also overwrites a
// recent lock of another computer.
void open_library_folder(ipc::AppHandle& app, const std::filesystem::path& folder, library::OpenMode mode,
    OpenRequest request, std::optional<library::LibraryNames> names);
// With the main lock of `s` held; never fails.
void close_library(ipc::AppHandle& app, LibraryState& s);

// At exit: marks the job gate as shutting down (an open then does nothing),
// closes the library and leaves the phase at opening. Running library jobs
// are the caller's to stop first.
void shutdown_library(ipc::AppHandle& app);

// The state record, registered on first use.
LibraryState& library_state(ipc::AppHandle& app);

// Appends the folder unless a listed entry names the same folder; keeps the last 12.
void remember_known_library(std::vector<std::filesystem::path>& known, const std::filesystem::path& folder);

} // namespace app::lib_open
