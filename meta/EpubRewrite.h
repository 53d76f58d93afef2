#pragma once
// Rebuilding an EPUB or KEPUB in memory around a rewritten package document:
// protection is checked first, "mimetype" goes first and stored, every other
// entry is copied raw in its order, then the package, then any cover files.

#include "meta/EmbedArchive.h"

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace meta {

inline constexpr std::uint64_t kMaxEmbedEpub = 104857600; // 100 MiB

struct EpubPackage {
    std::string path;   // as container.xml names it
    std::string folder; // up to and including its last "/", or empty
    std::string text;   // UTF-8 with a normalised declaration
    bool has_obfuscated_resources = false;
};

// What the package rewrite adds besides the new package text.
struct EpubAddition {
    std::string package_text;
    std::optional<std::vector<std::uint8_t>> cover; // stored under cover_path
    std::string cover_path;
    std::optional<std::string> cover_page;          // deflated under the cover-page name
};

using PackageRewrite = std::function<EmbedResult<EpubAddition>(const EpubPackage&)>;

// The reader limits handed to the container, encryption and package parsers.
reader::ReaderLimits embed_reader_limits();

[[nodiscard]] EmbedResult<std::vector<std::uint8_t>> rebuild_epub(std::span<const std::uint8_t> bytes,
    const PackageRewrite& rewrite);

} // namespace meta
