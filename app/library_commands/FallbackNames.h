#pragma once
// The two names a library shows for a book without author or title, as the
// commands receive them: read from the call, then checked and cleaned once.

#include <cstddef>
#include <optional>
#include <string_view>

#include "app/ipc/Call.h"
#include "app/ipc/IpcError.h"
#include "library/Library.h"
#include "platform/Result.h"

namespace app::library_commands {

inline constexpr std::size_t MAX_FALLBACK_NAME_BYTES = 200;

// Both names made safe file-name parts; nothing when either ends up empty.
std::optional<library::LibraryNames> clean_library_names(const library::LibraryNames& names);

// Refuses absent, over-long and empty-after-cleaning names alike.
platform::Result<library::LibraryNames, ipc::IpcError> check_fallback_names(const std::optional<library::LibraryNames>& names);

// The argument as the shell reads it: {"unknownAuthor", "untitled"} or an
// array of the two texts. Absent or null gives nothing when `required` is false.
platform::Result<std::optional<library::LibraryNames>, ipc::Reject> names_arg(
    const ipc::Call& call, std::string_view key, bool required);

} // namespace app::library_commands
