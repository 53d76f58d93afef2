#pragma once
// Writing the library's metadata into an EPUB package document as text: the
// metadata entries it replaces are cut, the new ones appended in the form of
// the package's EPUB version; everything else stays byte for byte.

#include "meta/EmbedArchive.h"
#include "meta/EmbedMeta.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace meta {

// The id given to a kept identifier that had none, so that the package's
// unique-identifier can name it.
inline constexpr std::string_view kKeptIdentifierId = "zolva-uid";

inline constexpr int kMaxMetadataWrapperDepth = 4;

struct OpfStrip {
    std::optional<std::string> unique_id_ref;
    bool has_languages = false;
    bool has_obfuscated_resources = false;
    // The source has no identifier that unique-identifier names and that has
    // text: one identifier with text is kept in its place, preferably the
    // first one with an id (the one its maker meant to name).
    enum class Keep : std::uint8_t { none, first_with_id, first } keep = Keep::none;

    std::set<std::string> removed_ids;
    std::vector<std::string> kept_identifiers;
    bool unique_kept = false;              // the named identifier, with text, survived
    std::optional<std::string> anchor_id;  // the kept first identifier's id
};

[[nodiscard]] std::string strip_replaced_metadata(std::string_view content, OpfStrip& state, int depth);
[[nodiscard]] std::string strip_orphan_refines(std::string_view content, const std::set<std::string>& removed_ids,
    int depth);

// The package's version says 3: metadata in the refinement form only, covers
// with manifest properties. Other packages get the EPUB 2 form only.
[[nodiscard]] bool is_epub3_package(std::string_view package);

// Without a leading "urn:doi:" or "doi:".
[[nodiscard]] std::string_view bare_doi(std::string_view text);

// Only `bad_xml`: no package or metadata start tag, or no metadata end tag.
[[nodiscard]] EmbedResult<std::string> rewrite_opf_metadata(std::string_view package, const EmbedMeta& meta,
    bool has_obfuscated_resources);

} // namespace meta
