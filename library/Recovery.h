#pragma once
// Settling, at a writable open, what interrupted file work left behind.

#include <cstddef>
#include <filesystem>

#include "library/Error.h"
#include "library/Timestamp.h"

namespace library {

struct LibraryHandle;

[[nodiscard]] LibResult<std::size_t> finish_interrupted_renames(LibraryHandle& h, const Clock& clock = system_clock());
[[nodiscard]] LibResult<void> mark_jobs_interrupted(LibraryHandle& h);
[[nodiscard]] LibResult<void> recover_aside_files(sql::Connection& c, const std::filesystem::path& library_folder);
void clean_stray_copies(LibraryHandle& h, const Clock& clock = system_clock());
void sweep_trash_folder(LibraryHandle& h);

} // namespace library
