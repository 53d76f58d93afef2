/*
 * Opens a library inside an existing folder, fills it from the plan's file reads and optional
 * snapshot, and returns the open handle with a summary. What was in the data folder beforehand is
 * noted first, so that a failed attempt can be undone without deleting it. After the open
 * succeeds, a failed fill releases the handle and then removes the data.
 */
#include "library/Adopt.h"

#include "library/BookWrite.h"
#include "library/Files.h"
#include "library/Folders.h"
#include "library/Store.h"

namespace library {

namespace fs = std::filesystem;

LibResult<std::pair<LibraryHandle, RestoreSummary>> adopt_library_folder(const fs::path& folder, const std::string& app_version,
    OpenMode mode, const std::optional<LibraryNames>& names, bool keep_in_order, const AdoptionPlan& plan)
{
    if (folder_has_library(folder))
        return platform::err(LibraryError::invalid("already a library"));
    if (inside_calibre_library(folder))
        return platform::err(LibraryError::invalid("calibre library folder"));
    // These three must be read before the open call, which may create the same paths; the clean-up
    // relies on them to tell old data from new.
    const fs::path data = folder / DATA_FOLDER;
    const bool had_data = examine(data, true).exists;
    const bool had_backups = examine(data / "backups", true).exists;
    const bool had_snapshot = examine(data / "metadata.json.gz", true).exists;

    auto opened = open_or_create_library(folder, app_version, mode, names, true);
    if (!opened) {
        // The kinds listed return without any removal; every other kind of error clears what the
        // attempt left in the data folder.
        switch (opened.error().kind) {
        case ErrorKind::not_empty:
        case ErrorKind::locked:
        case ErrorKind::read_only:
        case ErrorKind::newer_version:
        case ErrorKind::corrupt:
        case ErrorKind::foreign:
        case ErrorKind::invalid:
            break;
        default:
            remove_library_data(folder, had_data, had_backups, had_snapshot);
        }
        return platform::err(std::move(opened).error());
    }
    LibraryHandle h = std::move(opened).value();
    if (h.read_only()) {
        release_library_handle(h);
        return platform::err(LibraryError(ErrorKind::read_only));
    }
    auto fill = [&]() -> LibResult<RestoreSummary> {
        if (!keep_in_order)
            ZB_TRY(set_keep_in_order(h, false));
        h.undo.clear();
        {
            // The pool is shared, so it is reset under its mutex, and before the restore begins.
            std::lock_guard lock(*h.pool_mutex);
            h.pool.reset();
        }
        RestoreSummary summary = ZB_TRY(restore_metadata_snapshot(h, plan.reads, plan.snapshot));
        h.snapshot.due = true;
        ZB_TRY(save_metadata_snapshot(h));
        // Reads the stored setting instead of the parameter, so whatever holds after the restore
        // decides whether renames are queued.
        if (ZB_TRY(read_keep_in_order(h)))
            ZB_TRY(queue_authored_file_renames(h));
        return summary;
    };
    auto summary = fill();
    if (!summary) {
        // Released first, since the handle belongs to the data that is about to be removed.
        release_library_handle(h);
        remove_library_data(folder, had_data, had_backups, had_snapshot);
        return platform::err(std::move(summary).error());
    }
    return std::pair<LibraryHandle, RestoreSummary>(std::move(h), *summary);
}

} // namespace library
