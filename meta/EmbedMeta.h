#pragma once
// What embedding writes into one book file: the library's metadata of the
// book and, for EPUB and FictionBook, a cover picture.

#include "meta/FileMetadata.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace meta {

struct EmbedMeta {
    std::string title;
    std::vector<MetaPerson> authors; // every role, in the library's order
    std::vector<MetaSeries> series;
    std::vector<std::string> tags;
    std::vector<std::string> languages;
    std::vector<MetaIdentifier> identifiers;
    std::optional<std::string> subtitle;
    std::optional<std::string> description;
    std::optional<std::string> publisher;
    std::optional<std::string> published;
};

// Borrowed from the caller; without bytes the book's cover is left alone.
struct EmbedCover {
    std::optional<std::span<const std::uint8_t>> bytes;
    std::string media_type;
};

} // namespace meta
