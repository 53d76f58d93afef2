#pragma once
// Switching the language that titles, authors and series sort by.

#include <cstddef>
#include <cstdio>
#include <string>

#include "app/ipc/Call.h"
#include "app/library/LibraryState.h"

namespace app::zerez::commands {

inline constexpr std::size_t MAX_SORT_LANGUAGE_BYTES = 35;

// Remembers the text as the application's sort language and brings the open
// library to it; true when the stored sort keys were recomputed.
platform::Result<bool, ipc::IpcError> set_sort_language(ipc::AppHandle& app, const std::string& language);

// The remembered language for a library that has just opened; nothing
// happens before the front end has named one or on a read-only library.
void apply_sort_language(lib_open::LibraryState& state, library::LibraryHandle& opened, std::FILE* err = stderr);
// The same in the form of the library opening's preparation hook.
void prepare_sort_language(ipc::AppHandle& app, lib_open::OpenLibrary& opened);

ipc::Answer zerez_set_sort_language(ipc::Call& call);

} // namespace app::zerez::commands
