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

// The route by format (the file's extension without the dot, ASCII case
// ignored): "epub" and "kepub", "fb2", "fbz" and "fb2.zip", "cbz"; anything
// else is `unsupported`. With nothing to write the bytes come back unchanged.
[[nodiscard]] EmbedResult<std::vector<std::uint8_t>> embed_book_metadata(std::string_view format,
    std::span<const std::uint8_t> bytes, const std::optional<EmbedMeta>& meta, const EmbedCover& cover,
    bool add_cover_page);

// EPUB and KEPUB: the package document rewritten, the archive rebuilt.
// Also called directly by the send paths to add a generated cover.
[[nodiscard]] EmbedResult<std::vector<std::uint8_t>> embed_epub_metadata(std::span<const std::uint8_t> bytes,
    const std::optional<EmbedMeta>& meta, const EmbedCover& cover, const std::optional<std::string>& cover_page_title,
    bool add_cover_page);

// CBZ: ComicInfo.xml replaced or added as the last entry.
[[nodiscard]] EmbedResult<std::vector<std::uint8_t>> embed_comic_metadata(std::span<const std::uint8_t> bytes,
    const EmbedMeta& meta);

} // namespace meta
