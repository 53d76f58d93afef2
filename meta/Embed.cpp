/*
 * Chooses a rewriter by book format and supplies the callbacks that produce the new parts of an
 * archive. For EPUB and CBZ the rebuild functions handle the archive, while the callbacks here
 * turn the old package text or ComicInfo into the new one. The input bytes are only read; each
 * route returns a new buffer or an error.
 */
#include "meta/Embed.h"

#include "meta/CbzRewrite.h"
#include "meta/ComicInfoWriter.h"
#include "meta/EpubRewrite.h"
#include "meta/Fb2Writer.h"
#include "meta/OpfCover.h"
#include "meta/OpfRewrite.h"

namespace meta {

namespace {

std::string ascii_lower(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return out;
}

std::vector<std::uint8_t> copy_of(std::span<const std::uint8_t> bytes) { return { bytes.begin(), bytes.end() }; }

} // namespace

EmbedResult<std::vector<std::uint8_t>> embed_book_metadata(std::string_view format,
    std::span<const std::uint8_t> bytes, const std::optional<EmbedMeta>& meta, const EmbedCover& cover,
    bool add_cover_page)
{
    const std::string f = ascii_lower(format);
    if (f == "epub" || f == "kepub") {
        if (!meta && !cover.bytes)
            return copy_of(bytes);
        // Without metadata there is no title to pass on for the cover page.
        return embed_epub_metadata(bytes, meta, cover, meta ? std::optional(meta->title) : std::nullopt,
            add_cover_page);
    }
    if (f == "fb2" || f == "fbz" || f == "fb2.zip")
        return embed_fb2_metadata(bytes, meta, cover);
    if (f == "cbz") {
        // The cover is not used for CBZ, so a call with a cover alone returns a plain copy.
        if (!meta)
            return copy_of(bytes);
        return embed_comic_metadata(bytes, *meta);
    }
    return platform::err(EmbedError::unsupported);
}

EmbedResult<std::vector<std::uint8_t>> embed_comic_metadata(std::span<const std::uint8_t> bytes, const EmbedMeta& meta)
{
    // Elements kept from an existing ComicInfo are handed to the writer along with the new
    // metadata; without an old one the list stays empty.
    return rebuild_cbz(bytes, [&](const std::optional<std::vector<std::uint8_t>>& old) -> EmbedResult<std::string> {
        std::vector<std::string> kept;
        if (old)
            kept = ZB_TRY(keep_comic_info_elements(*old));
        return write_comic_info(meta, kept);
    });
}

EmbedResult<std::vector<std::uint8_t>> embed_epub_metadata(std::span<const std::uint8_t> bytes,
    const std::optional<EmbedMeta>& meta, const EmbedCover& cover, const std::optional<std::string>& cover_page_title,
    bool add_cover_page)
{
    return rebuild_epub(bytes, [&](const EpubPackage& package) -> EmbedResult<EpubAddition> {
        EpubAddition add;
        add.package_text = package.text;
        if (meta)
            add.package_text = ZB_TRY(rewrite_opf_metadata(add.package_text, *meta, package.has_obfuscated_resources));
        // The cover step works on the text the metadata step has already changed, so both edits
        // end up in one package document.
        if (cover.bytes) {
            const std::string href = cover_image_href(cover.media_type);
            OpfCoverResult r = ZB_TRY(rewrite_opf_cover(add.package_text, href, cover.media_type, add_cover_page));
            add.package_text = std::move(r.text);
            add.cover = std::vector<std::uint8_t>(cover.bytes->begin(), cover.bytes->end());
            // The href is relative to the package document, while the archive needs the full entry
            // path. The two are joined without a separator, so a folder that is not empty must end
            // in a slash.
            add.cover_path = package.folder + href;
            if (r.cover_page_used)
                add.cover_page = cover_page_xhtml(cover_page_title, href, is_epub3_package(add.package_text));
        }
        return add;
    });
}

} // namespace meta
