#pragma once
// Rebuilding a CBZ in memory with a new ComicInfo.xml: every other entry is
// copied raw in its order, the new document goes last.

#include "meta/EmbedArchive.h"

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace meta {

inline constexpr std::uint64_t kMaxEmbedCbz = 536870912; // 512 MiB

// Gets the chosen existing ComicInfo.xml (none when the comic has none) and
// gives the new document's text.
using ComicInfoRewrite
    = std::function<EmbedResult<std::string>(const std::optional<std::vector<std::uint8_t>>& old)>;

[[nodiscard]] EmbedResult<std::vector<std::uint8_t>> rebuild_cbz(std::span<const std::uint8_t> bytes,
    const ComicInfoRewrite& rewrite);

} // namespace meta
