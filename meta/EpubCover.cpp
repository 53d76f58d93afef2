/*
 * Finds an EPUB's cover and returns its bytes with a media type taken from the leading bytes, not
 * from the manifest. find_epub_cover tries the package's hints in turn: the cover-image property,
 * the cover meta, the guide, an image named like a cover, and last the first spine page. A hint
 * ends in read_cover_entry, for a picture, or in cover_from_page, which goes through an XHTML page
 * and hands its references back to read_cover_entry. No state is kept, and a failed read shows up
 * as an empty result.
 */
#include "meta/EpubCover.h"

#include "meta/OpfElements.h"
#include "meta/Unicode.h"

#include "reader/BookPath.h"
#include "reader/DocumentParser.h"
#include "reader/DocumentText.h"

#include <cstring>

namespace meta {

namespace {

// Changes A to Z and nothing else, so the bytes of multi-byte UTF-8 characters pass through
// untouched.
std::string ascii_lower(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return out;
}

// Compares whole tokens, case-sensitively: "svg cover-image" holds "cover-image", while
// "cover-images" does not.
bool has_token(std::string_view list, std::string_view token)
{
    std::size_t i = 0;
    auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; };
    while (i < list.size()) {
        while (i < list.size() && ws(list[i]))
            ++i;
        std::size_t s = i;
        while (i < list.size() && !ws(list[i]))
            ++i;
        if (i > s && list.substr(s, i - s) == token)
            return true;
    }
    return false;
}

} // namespace

std::optional<std::string_view> sniff_image_mime(reader::ByteView b)
{
    static constexpr std::uint8_t kPng[8] = { 0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A };
    if (b.size() >= 8 && std::memcmp(b.data(), kPng, 8) == 0)
        return "image/png";
    if (b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF)
        return "image/jpeg";
    std::string_view s = reader::as_chars(b);
    if (s.starts_with("GIF87a") || s.starts_with("GIF89a"))
        return "image/gif";
    // A RIFF header has its chunk size in bytes 4 to 7, so the format name is compared at offset 8
    // and twelve bytes are needed.
    if (s.size() >= 12 && s.starts_with("RIFF") && s.substr(8, 4) == "WEBP")
        return "image/webp";
    return std::nullopt;
}

std::optional<MetaCover> accept_cover_picture(reader::ByteView bytes)
{
    auto mime = sniff_image_mime(bytes);
    if (!mime || *mime == "image/gif")
        return std::nullopt;
    return MetaCover { std::vector<std::uint8_t>(bytes.begin(), bytes.end()), std::string(*mime) };
}

std::optional<MetaCover> read_cover_entry(const reader::BookArchive& archive, std::string_view path)
{
    auto index = archive.find(path);
    if (!index || archive.entries()[*index].encrypted)
        return std::nullopt;
    auto bytes = reader::archive_read_entry_capped(archive, *index, kCoverPictureCap);
    if (!bytes)
        return std::nullopt;
    auto mime = sniff_image_mime(*bytes);
    if (!mime)
        return std::nullopt;
    return MetaCover { std::move(bytes).value(), std::string(*mime) };
}

std::optional<MetaCover> cover_from_page(const reader::BookArchive& archive, std::string_view path,
    const reader::ReaderLimits& limits)
{
    auto index = archive.find(path);
    if (!index || archive.entries()[*index].encrypted)
        return std::nullopt;
    auto bytes = reader::archive_read_entry_capped(archive, *index, kCoverPageCap);
    if (!bytes)
        return std::nullopt;
    std::string text = reader::decode_document_text(*bytes);
    auto doc = reader::sanitize_document(text, reader::document_limits(limits), true);
    if (!doc)
        return std::nullopt;
    // The lists are joined, not merged by position: an SVG image that comes first on the page is
    // still tried after each img.
    auto elements = reader::collect_elements(*doc, "img");
    auto images = reader::collect_elements(*doc, "image");
    elements.insert(elements.end(), images.begin(), images.end());
    std::size_t slash = path.rfind('/');
    // The folder keeps its slash: "OEBPS/text/cover.xhtml" gives "OEBPS/text/", and a page at the
    // top level gives an empty folder.
    std::string_view folder = slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1);
    for (const reader::DocElement* e : elements) {
        const std::string* ref = attribute_local(*e, "src");
        if (!ref)
            ref = attribute_local(*e, "href");
        if (!ref)
            continue;
        std::string_view href = reader::href_strip_fragment(trim(*ref));
        auto resolved = reader::resolve_href(folder, href);
        if (!resolved)
            continue;
        // A reference that leads to a missing, encrypted or oversized entry, or to no picture,
        // does not end the search; the next element is tried.
        if (auto cover = read_cover_entry(archive, *resolved))
            return cover;
    }
    return std::nullopt;
}

std::optional<MetaCover> find_epub_cover(const reader::BookArchive& archive, const reader::PackageDocument& package,
    const reader::ReaderLimits& limits)
{
    for (const auto& item : package.manifest) {
        if (item.properties && has_token(*item.properties, "cover-image")) {
            if (auto c = read_cover_entry(archive, item.path))
                return c;
            // Just the first item with the property counts; if it cannot be read, the hints below
            // get their turn.
            break;
        }
    }
    if (package.metadata) {
        for (const reader::DocElement* m : reader::collect_elements(*package.metadata, "meta")) {
            const std::string* name = attribute_local(*m, "name");
            if (!name || ascii_lower(trim(*name)) != "cover")
                continue;
            if (const std::string* content = attribute_local(*m, "content")) {
                std::string_view want = trim(*content);
                const reader::ManifestItem* found = nullptr;
                // The content is matched against ids first. Without a match it is taken as the end
                // of a path, so "images/cover.jpg" finds "OEBPS/images/cover.jpg".
                for (const auto& item : package.manifest)
                    if (item.id && *item.id == want) {
                        found = &item;
                        break;
                    }
                if (!found)
                    for (const auto& item : package.manifest)
                        if (std::string_view(item.path).ends_with(want)) {
                            found = &item;
                            break;
                        }
                if (found)
                    if (auto c = read_cover_entry(archive, found->path))
                        return c;
            }
            break;
        }
    }
    for (const auto& ref : package.guide) {
        if (!ref.type || ascii_lower(trim(*ref.type)) != "cover")
            continue;
        // A guide entry may point at the picture itself or at a page showing it, so the direct
        // read goes first and the page parse second.
        if (auto c = read_cover_entry(archive, ref.path))
            return c;
        if (auto c = cover_from_page(archive, ref.path, limits))
            return c;
    }
    for (const auto& item : package.manifest) {
        if (!ascii_lower(trim(item.media_type)).starts_with("image/"))
            continue;
        bool id_says = item.id && ascii_lower(*item.id).find("cover") != std::string::npos;
        // This result is final even when empty: the first image with "cover" in its id or path
        // ends the search, and the spine is not consulted.
        if (id_says || ascii_lower(item.path).find("cover") != std::string::npos)
            return read_cover_entry(archive, item.path);
    }
    if (!package.manifest.empty() && !package.spine.empty()) {
        for (const auto& item : package.manifest)
            if (item.id && *item.id == package.spine.front().idref)
                return cover_from_page(archive, item.path, limits);
    }
    return std::nullopt;
}

} // namespace meta

