/*
 * Rewrites an EPUB package document as text so that it declares one embedded cover picture and, if
 * wanted, a cover page. rewrite_opf_cover first looks whether the spine already uses the page,
 * then withdraws old declarations with filter passes, and last inserts new elements into metadata,
 * manifest, spine and guide. Edits shift the text, so container positions are looked up afresh
 * before each one. Text outside the touched elements is copied unchanged. cover_page_xhtml builds
 * the page that the manifest entry points to.
 */
#include "meta/OpfCover.h"

#include "meta/OpfRewrite.h"
#include "meta/Unicode.h"
#include "meta/XmlText.h"

#include <functional>
#include <vector>

namespace meta {

namespace {

bool is_blank(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

// Folds ASCII letters only; other bytes must match exactly.
bool iequals(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = char(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

struct Range {
    std::size_t begin = 0; // the container's "<"
    std::size_t end = 0;   // the "<" of its end tag
    std::string prefix;
};

// The end tag is searched in the tail from the start tag on, so its position is relative: a start
// at 120 and an end found at 300 give 420. Nothing when either tag is missing.
std::optional<Range> range_of(std::string_view text, std::string_view local)
{
    auto start = find_start_tag(text, local);
    if (!start)
        return std::nullopt;
    auto end = find_end_tag(text.substr(start->pos), local);
    if (!end)
        return std::nullopt;
    return Range { start->pos, start->pos + *end, start->prefix };
}

// What a filter pass does with one element, given its start tag without ">":
// nothing keeps the tag, an empty text cuts the element, other text replaces the tag.
using Decide = std::function<std::optional<std::string>(std::string_view start_tag)>;
constexpr std::string_view kCut = "";

// Copies text while showing each start tag named local to decide. After a kept or replaced tag the
// scan goes on right behind its ">", so nested elements are visited too; after a cut it resumes at
// the end of the whole element. Replacement text is not scanned again. A tag that never closes
// ends the scan, and the rest is copied as it stands.
std::string filter(std::string_view text, std::string_view local, const Decide& decide)
{
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (true) {
        auto found = find_start_tag(text.substr(i), local);
        if (!found)
            break;
        // Positions from find_start_tag count from i, so i is added to get back to the full text.
        const std::size_t lt = i + found->pos;
        auto gt = tag_end(text, lt);
        if (!gt)
            break;
        out.append(text.substr(i, lt - i));
        auto decision = decide(text.substr(lt, *gt - lt));
        if (!decision) {
            out.append(text.substr(lt, *gt + 1 - lt));
            i = *gt + 1;
        } else if (decision->empty()) {
            i = element_extent(text, lt, *gt, local).end;
        } else {
            out += *decision;
            i = *gt + 1;
        }
    }
    out.append(text.substr(i));
    return out;
}

// Does nothing when the container is missing. The filtered copy is complete before text is
// changed, because the view passed to filter points into text.
void filter_range(std::string& text, std::string_view container, std::string_view local, const Decide& decide)
{
    auto r = range_of(text, container);
    if (!r)
        return;
    std::string filtered = filter(std::string_view(text).substr(r->begin, r->end - r->begin), local, decide);
    replace_range(text, r->begin, r->end, filtered);
}

bool attribute_is(std::string_view tag, std::string_view name, std::string_view value)
{
    auto v = find_attribute(tag, name);
    return v && *v == value;
}

// The prefix is put straight before the name, so it must bring its own colon. Values are written
// as given and must already be fit for a quoted attribute.
std::string element(std::string_view prefix, std::string_view name,
    std::initializer_list<std::pair<std::string_view, std::string_view>> attrs)
{
    std::string out = "\n    <";
    out += prefix;
    out += name;
    for (const auto& [k, v] : attrs) {
        out += ' ';
        out += k;
        out += "=\"";
        out += v;
        out += '"';
    }
    out += "/>";
    return out;
}

bool has_cover_image_token(std::string_view value)
{
    std::size_t i = 0;
    while (i < value.size()) {
        while (i < value.size() && is_blank(value[i]))
            ++i;
        std::size_t s = i;
        while (i < value.size() && !is_blank(value[i]))
            ++i;
        // Compares whole tokens, so "cover-image-alt" does not count.
        if (value.substr(s, i - s) == "cover-image")
            return true;
    }
    return false;
}

} // namespace

std::string cover_image_href(std::string_view media_type)
{
    if (media_type == "image/webp")
        return "images/zolva-cover.webp";
    if (media_type == "image/png")
        return "images/zolva-cover.png";
    return "images/zolva-cover.jpg";
}

std::string properties_without_cover_image(std::string_view value)
{
    std::string out;
    std::size_t i = 0;
    while (i < value.size()) {
        while (i < value.size() && is_blank(value[i]))
            ++i;
        std::size_t s = i;
        while (i < value.size() && !is_blank(value[i]))
            ++i;
        std::string_view token = value.substr(s, i - s);
        // Trailing blanks give one last empty token, which is skipped so that no space is left at
        // the end. "svg cover-image  scripted" becomes "svg scripted".
        if (token.empty() || token == "cover-image")
            continue;
        if (!out.empty())
            out += ' ';
        out.append(token);
    }
    return out;
}

std::string strip_cover_references(std::string_view guide)
{
    return filter(guide, "reference", [](std::string_view tag) -> std::optional<std::string> {
        auto type = find_attribute(tag, "type");
        if (type && iequals(trim(*type), "cover"))
            return std::string(kCut);
        return std::nullopt;
    });
}

EmbedResult<OpfCoverResult> rewrite_opf_cover(std::string_view package, std::string_view href,
    std::string_view media_type, bool add_cover_page)
{
    std::string text(package);

    // Uses filter as a scanner: the callback keeps each tag and notes whether one refers to the
    // cover page, and the copy is thrown away. This must come before the spine is edited below.
    bool in_spine = false;
    if (auto spine = range_of(text, "spine"))
        (void)filter(std::string_view(text).substr(spine->begin, spine->end - spine->begin), "itemref",
            [&](std::string_view tag) -> std::optional<std::string> {
                in_spine = in_spine || attribute_is(tag, "idref", kCoverPageId);
                return std::nullopt;
            });
    // A page already in the spine stays in use even when none is to be added, so its manifest
    // entry is renewed and the guide points to it.
    const bool page_used = add_cover_page || in_spine;

    // Takes the cover-image token from whichever item has it and keeps the item itself, as the old
    // picture may still be used elsewhere in the book.
    filter_range(text, "manifest", "item", [](std::string_view tag) -> std::optional<std::string> {
        auto span = find_attribute_span(tag, "properties");
        if (!span)
            return std::nullopt;
        std::string_view value = tag.substr(span->begin, span->end - span->begin);
        if (!has_cover_image_token(value))
            return std::nullopt;
        std::string kept = properties_without_cover_image(value);
        std::string out(tag);
        if (!kept.empty()) {
            out.replace(span->begin, span->end - span->begin, kept);
        } else {
            // No tokens are left, so the whole attribute goes, with the blanks before its name and
            // the closing quote at span->end. An item with id="a" properties="cover-image" keeps
            // just id="a".
            std::size_t from = span->name;
            while (from > 0 && is_blank(out[from - 1]))
                --from;
            out.erase(from, span->end + 1 - from);
        }
        // The tag was passed without its ">", so a replacement has to put it back.
        return out + ">";
    });
    // Cuts entries with our own ids, since the new items reuse them and an id must be unique in
    // the document. An unused page entry is left alone.
    filter_range(text, "manifest", "item", [&](std::string_view tag) -> std::optional<std::string> {
        if (attribute_is(tag, "id", kCoverImageId) || (page_used && attribute_is(tag, "id", kCoverPageId)))
            return std::string(kCut);
        return std::nullopt;
    });

    // Without a new page the old itemref must stay: it keeps the page at its place in the reading
    // order.
    if (add_cover_page)
        filter_range(text, "spine", "itemref", [](std::string_view tag) -> std::optional<std::string> {
            if (attribute_is(tag, "idref", kCoverPageId))
                return std::string(kCut);
            return std::nullopt;
        });

    filter_range(text, "metadata", "meta", [](std::string_view tag) -> std::optional<std::string> {
        auto name = find_attribute(tag, "name");
        if (name && iequals(trim(*name), "cover"))
            return std::string(kCut);
        return std::nullopt;
    });

    auto metadata = range_of(text, "metadata");
    if (!metadata)
        return platform::err(EmbedError::bad_xml);
    // Goes right before the end tag, with the container's prefix, so the new meta lands in the
    // same namespace as its parent. The content is the id of the picture's manifest item, not its
    // path.
    insert_at(text, metadata->end,
        element(metadata->prefix, "meta", { { "name", "cover" }, { "content", kCoverImageId } }) + "\n  ");

    // Looked up after the metadata insert, which may have moved the manifest.
    auto manifest = range_of(text, "manifest");
    if (!manifest)
        return platform::err(EmbedError::bad_xml);
    // EPUB 2 manifests have no properties; the cover meta above serves them.
    const bool epub3 = is_epub3_package(text);
    std::string items = epub3
        ? element(manifest->prefix, "item",
            { { "id", kCoverImageId }, { "href", href }, { "media-type", media_type }, { "properties", "cover-image" } })
        : element(manifest->prefix, "item", { { "id", kCoverImageId }, { "href", href }, { "media-type", media_type } });
    // The "svg" property is required in EPUB 3 because the page contains inline SVG.
    if (page_used)
        items += epub3 ? element(manifest->prefix, "item",
                     { { "id", kCoverPageId }, { "href", kCoverPageHref }, { "media-type", "application/xhtml+xml" },
                         { "properties", "svg" } })
                       : element(manifest->prefix, "item",
                           { { "id", kCoverPageId }, { "href", kCoverPageHref },
                               { "media-type", "application/xhtml+xml" } });
    insert_at(text, manifest->end, items + "\n  ");

    if (add_cover_page) {
        auto spine = find_start_tag(text, "spine");
        if (!spine)
            return platform::err(EmbedError::bad_xml);
        auto gt = tag_end(text, spine->pos);
        if (!gt)
            return platform::err(EmbedError::bad_xml);
        // Directly behind the spine's start tag, which makes the cover page first in the reading
        // order.
        insert_at(text, *gt + 1, element(spine->prefix, "itemref", { { "idref", kCoverPageId } }));
    }

    if (page_used) {
        // The guide is optional, so a book without one gets none. The range stops before the end
        // tag, so the appended reference becomes the last child.
        if (auto guide = range_of(text, "guide")) {
            std::string stripped = strip_cover_references(std::string_view(text).substr(guide->begin,
                guide->end - guide->begin));
            stripped += element(guide->prefix, "reference",
                            { { "type", "cover" }, { "title", "Cover" }, { "href", kCoverPageHref } })
                + "\n  ";
            replace_range(text, guide->begin, guide->end, stripped);
        }
    }
    // The flag is also true when an existing page was kept and not added by this call.
    return OpfCoverResult { std::move(text), page_used };
}

std::string cover_page_xhtml(const std::optional<std::string>& title, std::string_view href, bool epub3)
{
    // A missing or blank title becomes "Cover", so the title element is never empty.
    std::string shown = title ? std::string(trim(*title)) : std::string();
    if (shown.empty())
        shown = "Cover";
    std::string out;
    out += "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
    // The epub namespace is declared only here, and the body's epub:type below depends on it, so
    // both must follow the same flag.
    if (epub3) {
        out += "<!DOCTYPE html>\n";
        out += "<html xmlns=\"http://www.w3.org/1999/xhtml\" xmlns:epub=\"http://www.idpf.org/2007/ops\">\n";
        out += "<head><meta charset=\"utf-8\"/><title>" + xml_escape(shown) + "</title>\n";
    } else {
        // XHTML 1.1 as EPUB 2 content documents must be.
        out += "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.1//EN\" \"http://www.w3.org/TR/xhtml11/DTD/xhtml11.dtd\">\n";
        out += "<html xmlns=\"http://www.w3.org/1999/xhtml\">\n";
        out += "<head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\"/><title>"
            + xml_escape(shown) + "</title>\n";
    }
    out += "<style type=\"text/css\">html,body{margin:0;padding:0;height:100%}div.cover{height:100%;"
           "text-align:center}div.cover svg{display:block;width:100%;height:100%}</style>\n";
    out += "</head>\n";
    out += epub3 ? "<body epub:type=\"cover\">" : "<body>";
    // "meet" scales the 1200 by 1800 box to fit without cropping: on a 600 by 800 page the factor
    // is 800/1800, giving about 533 by 800, centred. The "../" leaves the page's own folder, so
    // "images/zolva-cover.jpg" resolves from "text/"; href must therefore be relative to the
    // package document.
    out += "<div class=\"cover\"><svg xmlns=\"http://www.w3.org/2000/svg\" "
           "xmlns:xlink=\"http://www.w3.org/1999/xlink\" version=\"1.1\" width=\"100%\" height=\"100%\" "
           "viewBox=\"0 0 1200 1800\" preserveAspectRatio=\"xMidYMid meet\"><image width=\"1200\" height=\"1800\" "
           "xlink:href=\"../";
    out.append(href);
    out += "\"/></svg></div></body>\n";
    out += "</html>\n";
    return out;
}

} // namespace meta
