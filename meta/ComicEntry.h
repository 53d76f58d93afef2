#pragma once
// Which archive entry names of a comic may be read at all, and which one is
// its ComicInfo.xml.

#include <cstddef>
#include <optional>
#include <string_view>

namespace meta {

// Empty, rooted, control characters, empty or dot-led components,
// __MACOSX, desktop.ini and thumbs.db.
[[nodiscard]] bool entry_path_is_unsafe(std::string_view name);

// The number of components when the name is a ComicInfo.xml at the root or
// one folder deep.
[[nodiscard]] std::optional<std::size_t> match_comic_info_entry(std::string_view name);

} // namespace meta
