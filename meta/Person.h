#pragma once
// The person builder shared by every reader and the file-name fallback.

#include "meta/FileMetadata.h"

#include <optional>
#include <string_view>

namespace meta {

// Cleans the name, turns "Last, First" round and derives a missing sort form
// at the last space. Nothing when the name cleans to nothing.
[[nodiscard]] std::optional<MetaPerson> make_person(std::string_view name, std::optional<std::string_view> sort,
    PersonRole role);

} // namespace meta
