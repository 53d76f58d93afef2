/*
 * Builds a new ComicInfo.xml from the library's metadata while carrying over foreign elements of
 * the old one. keep_comic_info_elements parses the old document and serialises the children that
 * are not replaced; write_comic_info then writes the managed elements and appends those strings.
 * An element added to the writer must also be listed in replaced, or the old and the new one would
 * both end up in the result.
 */
#include "meta/ComicInfoWriter.h"

#include "meta/Unicode.h"
#include "meta/XmlText.h"

#include "xml/Parser.h"

#include <cmath>

namespace meta {

namespace {

// The same values read_comic_info parses with, so both hold a document to the same limits.
constexpr xml::XmlLimits kCheckLimits { 32, 20000, 64, 256 };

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

// Genre is listed although no Genre is written: read_comic_info merges it into the tags, which
// come back as Tags. Names not listed, such as Manga and Pages, are kept.
bool replaced(std::string_view name)
{
    for (auto n : { "Title", "Series", "Number", "Summary", "Publisher", "Year", "Month", "Day", "LanguageISO", "Tags",
             "Genre", "Writer", "Penciller", "Editor", "Translator" })
        if (iequals(name, n))
            return true;
    return false;
}

// The value must already be escaped. An empty one writes no element at all.
void line(std::string& out, std::string_view name, std::string_view value)
{
    if (value.empty())
        return;
    out += "  <";
    out += name;
    out += '>';
    out += value;
    out += "</";
    out += name;
    out += ">\n";
}

std::string people(const EmbedMeta& meta, PersonRole role)
{
    std::string joined;
    for (const auto& p : meta.authors) {
        std::string_view name = trim(p.name);
        if (p.role != role || name.empty())
            continue;
        if (!joined.empty())
            joined += "; ";
        joined += name;
    }
    return xml_escape(joined);
}

} // namespace

// A document with nothing to keep gives an empty list, not an error.
EmbedResult<std::vector<std::string>> keep_comic_info_elements(std::span<const std::uint8_t> bytes)
{
    auto text = decode_xml_text(bytes);
    if (!text)
        return platform::err(EmbedError::bad_xml);
    auto root = xml::xml_parse_document(*text, kCheckLimits);
    if (!root || !iequals(root->name, "ComicInfo"))
        return platform::err(EmbedError::bad_xml);
    std::vector<std::string> kept;
    for (const auto& child : root->children) {
        if (replaced(child.name))
            continue;
        std::string out;
        write_xml_element(child, 2, out);
        if (!out.empty())
            kept.push_back(std::move(out));
    }
    return kept;
}

std::string write_comic_info(const EmbedMeta& meta, const std::vector<std::string>& kept)
{
    std::string out = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<ComicInfo>\n";
    line(out, "Title", xml_escape(trim(meta.title)));
    // Only the first series is written; if its name is blank, neither Series nor Number appears.
    if (!meta.series.empty() && !trim(meta.series.front().name).empty()) {
        const MetaSeries& s = meta.series.front();
        line(out, "Series", xml_escape(trim(s.name)));
        // NaN and infinity have no usable text form, so Number is left out for them.
        if (s.index && std::isfinite(*s.index))
            line(out, "Number", format_series_number(*s.index));
    }
    if (meta.description)
        line(out, "Summary", xml_escape(trim(*meta.description)));
    if (meta.publisher)
        line(out, "Publisher", xml_escape(trim(*meta.publisher)));
    if (meta.published) {
        // Nested so that Month never appears without Year, nor Day without Month, as comic_date
        // expects.
        DateParts d = parse_date_parts(trim(*meta.published));
        if (d.year) {
            line(out, "Year", std::to_string(*d.year));
            if (d.month) {
                line(out, "Month", std::to_string(*d.month));
                if (d.day)
                    line(out, "Day", std::to_string(*d.day));
            }
        }
    }
    if (!meta.languages.empty())
        line(out, "LanguageISO", xml_escape(trim(meta.languages.front())));
    std::string tags;
    for (const auto& t : meta.tags) {
        std::string_view tag = trim(t);
        if (tag.empty())
            continue;
        if (!tags.empty())
            tags += ", ";
        tags += tag;
    }
    line(out, "Tags", xml_escape(tags));
    line(out, "Writer", people(meta, PersonRole::author));
    line(out, "Penciller", people(meta, PersonRole::illustrator));
    line(out, "Editor", people(meta, PersonRole::editor));
    line(out, "Translator", people(meta, PersonRole::translator));
    // These are finished XML from keep_comic_info_elements; escaping them again would turn their
    // markup into text.
    for (const auto& k : kept)
        out += k;
    out += "</ComicInfo>\n";
    return out;
}

} // namespace meta
