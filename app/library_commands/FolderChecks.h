#pragma once
// Checks on folders that commands receive before they hand them on.

#include <cstddef>
#include <filesystem>
#include <string_view>

#include "app/library/LibraryState.h"

namespace app::library_commands {

inline constexpr std::size_t MAX_PATH_BYTES = 4096;

// At most 4096 bytes and absolute.
bool acceptable_absolute_path(std::string_view path);

// The file system's root: nothing to make a library of in place.
bool is_drive_root(const std::filesystem::path& folder);

// Whether the folder is the open library's, or lies inside it or around it.
bool overlaps_open_library(lib_open::LibraryState& s, const std::filesystem::path& folder);

} // namespace app::library_commands
