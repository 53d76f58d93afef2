#include "meta/Embed.h"

#include "meta/EpubRewrite.h"
#include "meta/OpfCover.h"
#include "meta/OpfRewrite.h"

namespace meta {

EmbedResult<std::vector<std::uint8_t>> embed_epub_metadata(std::span<const std::uint8_t> bytes,
    const std::optional<EmbedMeta>& meta, const EmbedCover& cover, const std::optional<std::string>& cover_page_title,
    bool add_cover_page)
{
    return rebuild_epub(bytes, [&](const EpubPackage& package) -> EmbedResult<EpubAddition> {
        EpubAddition add;
        add.package_text = package.text;
        if (meta)
            add.package_text = ZB_TRY(rewrite_opf_metadata(add.package_text, *meta, package.has_obfuscated_resources));
        if (cover.bytes) {
            const std::string href = cover_image_href(cover.media_type);
            OpfCoverResult r = ZB_TRY(rewrite_opf_cover(add.package_text, href, cover.media_type, add_cover_page));
            add.package_text = std::move(r.text);
            add.cover = std::vector<std::uint8_t>(cover.bytes->begin(), cover.bytes->end());
            add.cover_path = package.folder + href;
            if (r.cover_page_used)
                add.cover_page = cover_page_xhtml(cover_page_title, href, is_epub3_package(add.package_text));
        }
        return add;
    });
}

} // namespace meta
