#pragma once
// Declaring an embedded cover picture in an EPUB package document (the cover
// meta, and for EPUB 3 the manifest property too), with an optional generated
// cover page in the manifest, spine and guide. Earlier declarations are
// withdrawn first.

#include "meta/EmbedArchive.h"

#include <optional>
#include <string>
#include <string_view>

namespace meta {

inline constexpr std::string_view kCoverImageId = "zolva-cover-img";
inline constexpr std::string_view kCoverPageId = "zolva-cover-page";
inline constexpr std::string_view kCoverPageHref = "text/zolva-cover.xhtml";

// "images/zolva-cover." with "webp", "png" or "jpg".
[[nodiscard]] std::string cover_image_href(std::string_view media_type);

struct OpfCoverResult {
    std::string text;
    bool cover_page_used = false;
};

// Only `bad_xml`: no metadata or manifest with end tag, or (when adding the
// cover page) no closed spine start tag.
[[nodiscard]] EmbedResult<OpfCoverResult> rewrite_opf_cover(std::string_view package, std::string_view href,
    std::string_view media_type, bool add_cover_page);

// An XHTML 1.1 page for EPUB 2 books, an HTML5 page with the cover semantics for EPUB 3.
[[nodiscard]] std::string cover_page_xhtml(const std::optional<std::string>& title, std::string_view href,
    bool epub3 = true);

// The guide without its references of type "cover".
[[nodiscard]] std::string strip_cover_references(std::string_view guide);

// Its tokens other than "cover-image", joined by single spaces.
[[nodiscard]] std::string properties_without_cover_image(std::string_view value);

} // namespace meta
