#pragma once
// The text of a comic's new ComicInfo.xml: the library's metadata, then every
// element of the old document that the library does not manage.

#include "meta/EmbedArchive.h"
#include "meta/EmbedMeta.h"

#include <span>
#include <string>
#include <vector>

namespace meta {

// The old root's children the writer does not replace, serialised one per
// line; `bad_xml` for anything but a readable ComicInfo document.
[[nodiscard]] EmbedResult<std::vector<std::string>> keep_comic_info_elements(std::span<const std::uint8_t> bytes);

[[nodiscard]] std::string write_comic_info(const EmbedMeta& meta, const std::vector<std::string>& kept);

} // namespace meta
