#pragma once
// Writing the library's metadata and cover into a book file held in memory:
// bytes in, the new file's bytes or one failure kind out. Reading and writing
// the file itself stays with the caller.

#include "meta/EmbedArchive.h"
#include "meta/EmbedMeta.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace meta {

// EPUB and KEPUB: the package document rewritten, the archive rebuilt.
// Also called directly by the send paths to add a generated cover.
[[nodiscard]] EmbedResult<std::vector<std::uint8_t>> embed_epub_metadata(std::span<const std::uint8_t> bytes,
    const std::optional<EmbedMeta>& meta, const EmbedCover& cover, const std::optional<std::string>& cover_page_title,
    bool add_cover_page);

} // namespace meta
