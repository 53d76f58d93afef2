#pragma once
// Writing the library's metadata and a cover into a FictionBook document,
// plain or zipped: re-encoded as UTF-8, title-info rebuilt, publish-info
// merged, the cover added as a binary. Everything else stays as it was.

#include "meta/EmbedArchive.h"
#include "meta/EmbedMeta.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace meta {

inline constexpr std::uint64_t kMaxEmbedFb2 = 104857600; // 100 MiB

[[nodiscard]] EmbedResult<std::vector<std::uint8_t>> embed_fb2_metadata(std::span<const std::uint8_t> bytes,
    const std::optional<EmbedMeta>& meta, const EmbedCover& cover);

// One document in, the new document as UTF-8 out; only `bad_xml`.
[[nodiscard]] EmbedResult<std::string> write_fb2_metadata(std::span<const std::uint8_t> bytes,
    const std::optional<EmbedMeta>& meta, const EmbedCover& cover);

// Loads as FictionBook without the loader having to mend nesting, syntax or bytes.
[[nodiscard]] bool check_fb2_text(std::string_view bytes);

// Empty when the trimmed name is empty.
[[nodiscard]] std::string write_person_element(std::string_view prefix, std::string_view tag, std::string_view name);

struct PublishInfo {
    std::optional<std::string> book_name; // markup kept as it was
    std::optional<std::string> publisher;
    std::optional<std::string> city;      // markup kept as it was
    std::optional<std::string> year;
    std::optional<std::string> isbn;
    std::vector<std::string> sequences;   // markup kept as it was
};
[[nodiscard]] std::string publish_info_content(std::string_view prefix, const PublishInfo& info);

[[nodiscard]] std::vector<std::string> sequence_elements(std::string_view text);
[[nodiscard]] std::string remove_embedded_covers(std::string_view text);
[[nodiscard]] std::optional<std::size_t> find_root_end(std::string_view text);

} // namespace meta
