/*
 * Path checks made on a folder before a command acts on it.
 */
#include "app/library_commands/FolderChecks.h"

#include "library/PathOverlap.h"

namespace app::library_commands {

bool acceptable_absolute_path(std::string_view path)
{
    return path.size() <= MAX_PATH_BYTES && std::filesystem::path(path).is_absolute();
}

// Works on the text alone: "/books/.." normalises to "/" and counts as a root.
bool is_drive_root(const std::filesystem::path& folder)
{
    auto p = folder.lexically_normal();
    return p.has_root_directory() && (p.relative_path().empty() || p.relative_path() == ".");
}

// Takes s.main itself, so callers must not hold it. The folder is copied out and compared after
// the lock is released.
bool overlaps_open_library(lib_open::LibraryState& s, const std::filesystem::path& folder)
{
    std::filesystem::path open_folder;
    {
        std::lock_guard g(s.main);
        if (!s.current.open || !s.current.folder)
            return false;
        open_folder = *s.current.folder;
    }
    return library::paths_overlap(open_folder, folder);
}

} // namespace app::library_commands
