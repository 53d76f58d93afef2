/*
 * Edits a package document as text: it replaces the metadata this program writes and copies the
 * remaining elements through. rewrite_opf_metadata first adds missing namespace declarations, then
 * strips the old elements, then removes refinements whose target was cut, and finally appends the
 * new elements. The strip pass records in OpfStrip which ids were removed and which identifiers
 * stayed, and the later steps depend on both. Positions are offsets into one string, so an edit
 * makes the offsets behind it useless; the unique-identifier attribute, which lies before the
 * metadata, is therefore changed last.
 */
#include "meta/OpfRewrite.h"

#include "meta/Unicode.h"
#include "meta/XmlText.h"

#include <cmath>

namespace meta {

namespace {

constexpr std::string_view kDcNamespace = "http://purl.org/dc/elements/1.1/";
constexpr std::string_view kOpfNamespace = "http://www.idpf.org/2007/opf";

char lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

std::string ascii_lower(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        c = lower(c);
    return out;
}

bool iequals(std::string_view a, std::string_view b) { return a.size() == b.size() && ascii_lower(a) == ascii_lower(b); }

bool istarts(std::string_view s, std::string_view prefix)
{
    return s.size() >= prefix.size() && iequals(s.substr(0, prefix.size()), prefix);
}

bool blank(std::string_view s) { return trim(s).empty(); }

// keep ends up just past the last character that is no white space: "ab \n" gives 2. Going by
// whole code points also recognises spaces that take several bytes.
std::string rtrim(std::string_view s)
{
    std::size_t keep = 0;
    for (std::size_t i = 0; i < s.size();) {
        char32_t c = next_char(s, i);
        if (!is_white_space(c))
            keep = i;
    }
    return std::string(s.substr(0, keep));
}

// One element in the steps below: its start tag and its whole extent.
struct Tag {
    std::size_t lt = 0;
    std::size_t gt = 0;
    std::string local;
    ElementExtent extent;
    // Leaves out the closing '>', so a self-closing tag ends in '/' here, and code that rebuilds
    // the element must copy from gt on.
    std::string_view start_tag(std::string_view text) const { return text.substr(lt, gt - lt); }
};

// The element handler decides what to write for each element; the walk
// copies everything between elements.
template <class OnElement>
std::string walk(std::string_view text, OnElement on_element)
{
    // Only what on_element appends for an element reaches the result, so a handler that appends
    // nothing deletes it. Nested elements are not visited unless the handler walks them itself,
    // because the walk resumes at the end of the whole element.
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t lt = text.find('<', i);
        if (lt == std::string_view::npos) {
            out.append(text.substr(i));
            break;
        }
        out.append(text.substr(i, lt - i));
        // Markup that skip_markup passes over is copied whole, so anything in it that looks like a
        // tag never reaches the handler.
        if (auto after = skip_markup(text, lt)) {
            out.append(text.substr(lt, *after - lt));
            i = *after;
            continue;
        }
        auto gt = tag_end(text, lt);
        if (!gt) {
            out.append(text.substr(lt));
            break;
        }
        auto local = start_tag_local_name(text.substr(lt, *gt - lt + 1));
        if (!local) {
            out.append(text.substr(lt, *gt - lt + 1));
            i = *gt + 1;
            continue;
        }
        Tag tag { lt, *gt, ascii_lower(*local), element_extent(text, lt, *gt, *local) };
        on_element(tag, out);
        i = tag.extent.end;
    }
    return out;
}

// Copies a wrapper's start tag, its content through `inner` and its closing
// markup; false when the element is no wrapper to descend into.
template <class Inner>
bool descend(std::string_view text, const Tag& tag, int depth, std::string& out, Inner inner)
{
    // A refused wrapper goes back to the handler, which treats it as an ordinary element; in both
    // strip passes it is then copied with its content untouched.
    if (depth >= kMaxMetadataWrapperDepth || (tag.local != "x-metadata" && tag.local != "dc-metadata"))
        return false;
    if (text[tag.gt - 1] == '/' || tag.extent.end <= tag.gt + 1)
        return false;
    std::string_view element = text.substr(tag.lt, tag.extent.end - tag.lt);
    // The last '<' in the element opens the closing tag. For x-metadata around "abc" the start tag
    // takes 12 characters and the last '<' is at 15, so inner receives the 3 characters between. A
    // last '<' before start_len means there is no closing markup.
    std::size_t last = element.rfind('<');
    std::size_t start_len = tag.gt + 1 - tag.lt;
    if (last == std::string_view::npos || last < start_len)
        return false;
    out.append(element.substr(0, start_len));
    out += inner(element.substr(start_len, last - start_len));
    out.append(element.substr(last));
    return true;
}

// Returns the text as written in the XML, with entities left undecoded. A self-closing element has
// its only '<' at 0, before start_len, and so has no text.
std::optional<std::string> identifier_text(std::string_view element, std::size_t start_len)
{
    std::size_t last = element.rfind('<');
    if (last == std::string_view::npos || last < start_len)
        return std::nullopt;
    std::string_view t = trim(element.substr(start_len, last - start_len));
    if (t.empty())
        return std::nullopt;
    return std::string(t);
}

// These go even when EmbedMeta has no value for them, so clearing a field removes it from the
// package. Language, identifier and meta are decided in strip_replaced_metadata, as their fate
// depends on more than the name.
bool cut_always(std::string_view local)
{
    for (auto n : { "title", "creator", "contributor", "subject", "publisher", "description", "date" })
        if (local == n)
            return true;
    return false;
}

// The element written into the metadata, on its own line. An EPUB 3 package
// takes no "opf:" attributes, an EPUB 2 package no refinements: each
// version's schema refuses the other's form.
struct Writer {
    bool epub3 = true;
    std::string out;
    void refinement(std::string_view name, std::initializer_list<std::pair<std::string_view, std::string>> attrs,
        std::optional<std::string> content)
    {
        if (epub3)
            element(name, attrs, std::move(content));
    }
    // Writes attribute values and content as given, so callers must escape them first. Content
    // without a value makes a self-closing element, which differs from empty content.
    void element(std::string_view name, std::initializer_list<std::pair<std::string_view, std::string>> attrs,
        std::optional<std::string> content)
    {
        out += "\n    <";
        out += name;
        for (const auto& [k, v] : attrs) {
            if (epub3 && k.starts_with("opf:"))
                continue;
            out += ' ';
            out += k;
            out += "=\"";
            out += v;
            out += '"';
        }
        if (!content) {
            out += "/>";
            return;
        }
        out += '>';
        out += *content;
        out += "</";
        out += name;
        out += '>';
    }
};

std::string esc(std::string_view s) { return xml_escape(trim(s)); }

std::string_view relator(PersonRole role)
{
    switch (role) {
    case PersonRole::author:
        return "aut";
    case PersonRole::translator:
        return "trl";
    case PersonRole::editor:
        return "edt";
    case PersonRole::illustrator:
        return "ill";
    }
    return "aut";
}

// "urn:uuid:" or "urn:isbn:" written all in one case.
std::string_view without_urn(std::string_view s, std::string_view lower_prefix)
{
    if (s.size() >= lower_prefix.size()) {
        std::string_view head = s.substr(0, lower_prefix.size());
        std::string upper(lower_prefix);
        for (char& c : upper)
            if (c >= 'a' && c <= 'z')
                c = char(c - 'a' + 'A');
        if (head == lower_prefix || head == upper)
            return s.substr(lower_prefix.size());
    }
    return s;
}

// Compares with the identifiers left in the package, so that a value is not written twice. The
// first test ignores the scheme; the others look past prefixes too: a kept "doi:10.1000/X" matches
// a new "10.1000/x".
bool duplicates(std::string_view scheme, std::string_view value, const std::vector<std::string>& kept)
{
    for (const auto& t : kept) {
        if (iequals(t, value))
            return true;
        if (scheme == "doi" && iequals(bare_doi(t), bare_doi(value)))
            return true;
        if (scheme == "uuid" && iequals(without_urn(t, "urn:uuid:"), without_urn(value, "urn:uuid:")))
            return true;
        if (scheme == "isbn" && iequals(without_urn(t, "urn:isbn:"), without_urn(value, "urn:isbn:")))
            return true;
    }
    return false;
}

// Blank values are skipped throughout. Roles, sort names and identifier schemes are offered in
// both forms, as an "opf:" attribute and as a refinement, and Writer drops the one the package
// version does not take.
std::string added_elements(const EmbedMeta& meta, const std::string& meta_name,
    const std::vector<std::string>& kept_identifiers, bool epub3)
{
    Writer w;
    w.epub3 = epub3;
    const bool has_title = !blank(meta.title);
    // A subtitle is written only beside a title, since a lone one would be read back as the title.
    const bool has_subtitle = has_title && meta.subtitle && !blank(*meta.subtitle);
    if (has_title) {
        w.element("dc:title", { { "id", "zolva-title" } }, esc(meta.title));
        if (has_subtitle) {
            w.refinement(meta_name, { { "refines", "#zolva-title" }, { "property", "title-type" } }, "main");
            w.element("dc:title", { { "id", "zolva-subtitle" } }, esc(*meta.subtitle));
            w.refinement(meta_name, { { "refines", "#zolva-subtitle" }, { "property", "title-type" } }, "subtitle");
        }
    }
    // n counts skipped people too, so ids and display-seq may have gaps but keep the list's order:
    // with a blank second entry the third person still gets 3.
    for (std::size_t n = 1; n <= meta.authors.size(); ++n) {
        const MetaPerson& p = meta.authors[n - 1];
        if (blank(p.name))
            continue;
        const std::string id = "zolva-person-" + std::to_string(n);
        const std::string code(relator(p.role));
        const bool has_sort = p.sort && !blank(*p.sort);
        const std::string_view name = p.role == PersonRole::author ? "dc:creator" : "dc:contributor";
        if (has_sort)
            w.element(name, { { "id", id }, { "opf:role", code }, { "opf:file-as", esc(*p.sort) } }, esc(p.name));
        else
            w.element(name, { { "id", id }, { "opf:role", code } }, esc(p.name));
        w.refinement(meta_name, { { "refines", "#" + id }, { "property", "role" }, { "scheme", "marc:relators" } }, code);
        if (has_sort)
            w.refinement(meta_name, { { "refines", "#" + id }, { "property", "file-as" } }, esc(*p.sort));
        w.refinement(meta_name, { { "refines", "#" + id }, { "property", "display-seq" } }, std::to_string(n));
    }
    for (const auto& l : meta.languages)
        if (!blank(l))
            w.element("dc:language", {}, esc(l));
    if (meta.publisher && !blank(*meta.publisher))
        w.element("dc:publisher", {}, esc(*meta.publisher));
    if (meta.published && !blank(*meta.published))
        w.element("dc:date", { { "opf:event", "publication" } }, esc(*meta.published));
    if (meta.description && !blank(*meta.description))
        w.element("dc:description", {}, esc(*meta.description));
    for (const auto& t : meta.tags)
        if (!blank(t))
            w.element("dc:subject", {}, esc(t));
    for (std::size_t n = 1; n <= meta.identifiers.size(); ++n) {
        const std::string scheme = ascii_lower(meta.identifiers[n - 1].scheme);
        const std::string_view value = trim(meta.identifiers[n - 1].value);
        if (scheme.empty() || value.empty() || duplicates(scheme, value, kept_identifiers))
            continue;
        std::string written_scheme, written(value);
        // A bare "10.1000/x" is written as "urn:doi:10.1000/x", while "doi:10.1000/x" already has
        // a prefix and stays. A UUID likewise gains "urn:uuid:" if it lacks it; an ISBN is written
        // as given.
        if (scheme == "doi") {
            written_scheme = "DOI";
            if (!istarts(value, "urn:doi:") && !istarts(value, "doi:"))
                written = "urn:doi:" + written;
        } else if (scheme == "isbn") {
            written_scheme = "ISBN";
        } else if (scheme == "uuid") {
            written_scheme = "UUID";
            if (!istarts(value, "urn:uuid:"))
                written = "urn:uuid:" + written;
        } else {
            written_scheme = xml_escape(scheme);
        }
        const std::string id = "zolva-id-" + std::to_string(n);
        w.element("dc:identifier", { { "id", id }, { "opf:scheme", written_scheme } }, xml_escape(written));
        w.refinement(meta_name, { { "refines", "#" + id }, { "property", "identifier-type" } }, written_scheme);
    }
    for (std::size_t n = 1; n <= meta.series.size(); ++n) {
        const MetaSeries& s = meta.series[n - 1];
        if (blank(s.name))
            continue;
        const std::string id = "zolva-series-" + std::to_string(n);
        // Collections go through refinement, so an EPUB 2 package gets none of them and relies on
        // the name and content pair below.
        w.refinement(meta_name, { { "property", "belongs-to-collection" }, { "id", id } }, esc(s.name));
        w.refinement(meta_name, { { "refines", "#" + id }, { "property", "collection-type" } }, "series");
        if (s.index && std::isfinite(*s.index))
            w.refinement(meta_name, { { "refines", "#" + id }, { "property", "group-position" } },
                format_series_number(*s.index));
    }
    // This form holds a single series, so only the first is written. It goes through element
    // rather than refinement because both package versions take it.
    if (!meta.series.empty() && !blank(meta.series.front().name)) {
        const MetaSeries& s = meta.series.front();
        w.element(meta_name, { { "name", "calibre:series" }, { "content", esc(s.name) } }, std::nullopt);
        if (s.index && std::isfinite(*s.index))
            w.element(meta_name, { { "name", "calibre:series_index" }, { "content", format_series_number(*s.index) } },
                std::nullopt);
    }
    return std::move(w.out);
}

// Sets or adds the package's unique-identifier attribute.
void point_unique_identifier(std::string& text, std::string_view id)
{
    auto package = find_start_tag(text, "package");
    if (!package)
        return;
    auto gt = tag_end(text, package->pos);
    if (!gt)
        return;
    std::string_view tag = std::string_view(text).substr(package->pos, *gt - package->pos);
    // The span is relative to the tag, hence the added package->pos. Without the attribute, a new
    // one goes in just before the '>'.
    if (auto span = find_attribute_span(tag, "unique-identifier"))
        replace_range(text, package->pos + span->begin, package->pos + span->end, id);
    else
        insert_at(text, *gt, " unique-identifier=\"" + std::string(id) + "\"");
}

} // namespace

// Versions such as "3.0" and "3.2" count; without a version attribute or a complete start tag the
// package is treated as EPUB 2.
bool is_epub3_package(std::string_view package)
{
    auto found = find_start_tag(package, "package");
    if (!found)
        return false;
    auto gt = tag_end(package, found->pos);
    if (!gt)
        return false;
    auto version = find_attribute(package.substr(found->pos, *gt - found->pos), "version");
    return version && trim(*version).starts_with("3");
}

std::string_view bare_doi(std::string_view text)
{
    if (istarts(text, "urn:doi:"))
        return text.substr(8);
    if (istarts(text, "doi:"))
        return text.substr(4);
    return text;
}

// Each element is copied, cut with its id noted in removed_ids, or, for one identifier, copied
// under a new id. All wrapper levels share the same state, so at most one anchor is chosen in the
// whole content.
std::string strip_replaced_metadata(std::string_view content, OpfStrip& state, int depth)
{
    return walk(content, [&](const Tag& tag, std::string& out) {
        if (descend(content, tag, depth, out,
                [&](std::string_view inner) { return strip_replaced_metadata(inner, state, depth + 1); }))
            return;
        const std::string_view start_tag = tag.start_tag(content);
        const std::string_view element = content.substr(tag.lt, tag.extent.end - tag.lt);
        const auto id = find_attribute(start_tag, "id");
        bool cut = false;
        if (cut_always(tag.local)) {
            cut = true;
        } else if (tag.local == "language") {
            cut = state.has_languages;
        } else if (tag.local == "meta") {
            auto property = find_attribute(start_tag, "property");
            auto name = find_attribute(start_tag, "name");
            // Only the collection itself is cut here; its refinements follow in
            // strip_orphan_refines by way of removed_ids, provided it has an id.
            if (property && ascii_lower(trim(*property)) == "belongs-to-collection")
                cut = true;
            else if (name) {
                std::string n = ascii_lower(trim(*name));
                cut = n == "calibre:series" || n == "calibre:series_index";
            }
        } else if (tag.local == "identifier") {
            const auto text = identifier_text(element, tag.gt + 1 - tag.lt);
            // The identifier the package names must stay, or its unique-identifier attribute would
            // point at nothing.
            const bool named = id && state.unique_id_ref && *id == *state.unique_id_ref;
            // Readers derive the key for such resources from the book's identifier, so with the
            // flag set the urn:uuid: ones stay as well.
            bool keep = named
                || (state.has_obfuscated_resources && text && istarts(*text, "urn:uuid:"));
            // An empty identifier does not count, so the caller goes on to look for an anchor.
            if (named && text)
                state.unique_kept = true;
            // In the retries the first identifier with text becomes the anchor, under
            // first_with_id only if it has an id.
            const bool anchor = text && !state.anchor_id
                && (state.keep == OpfStrip::Keep::first || (state.keep == OpfStrip::Keep::first_with_id && id));
            if (anchor) {
                keep = true;
                if (id && !id->starts_with("zolva-")) {
                    state.anchor_id = *id;
                } else {
                    // No id, or one of ours that a new identifier may take again:
                    // give it an id of its own.
                    state.anchor_id = std::string(kKeptIdentifierId);
                    std::string start(start_tag);
                    const std::string fresh = "id=\"" + std::string(kKeptIdentifierId) + "\"";
                    if (auto span = find_attribute_span(start_tag, "id")) {
                        // Replaces from the attribute name to the closing quote. With id="a"
                        // starting at 15 and its closing quote at 20, that is 20 + 1 - 15 = 6
                        // characters.
                        start.replace(span->name, span->end + 1 - span->name, fresh);
                    } else {
                        std::size_t name_end = 1;
                        while (name_end < start.size() && start[name_end] != ' ' && start[name_end] != '\t'
                            && start[name_end] != '\n' && start[name_end] != '\r' && start[name_end] != '/')
                            ++name_end;
                        start.insert(name_end, " " + fresh);
                    }
                    // start lacks the '>', so the copy resumes at gt. The return below bypasses
                    // the shared code at the end, so the kept text is recorded here too.
                    out += start;
                    out.append(content.substr(tag.gt, tag.extent.end - tag.gt));
                    state.kept_identifiers.push_back(*text);
                    return;
                }
            }
            cut = !keep;
            if (keep && text)
                state.kept_identifiers.push_back(*text);
        }
        if (cut) {
            if (id)
                state.removed_ids.insert(*id);
            return;
        }
        out.append(element);
    });
}

// Runs as a second pass because a refinement may stand before the element it refines, when
// removed_ids is not yet complete. The ids are trimmed and freed of "#" as in build_refinements.
std::string strip_orphan_refines(std::string_view content, const std::set<std::string>& removed_ids, int depth)
{
    return walk(content, [&](const Tag& tag, std::string& out) {
        if (descend(content, tag, depth, out,
                [&](std::string_view inner) { return strip_orphan_refines(inner, removed_ids, depth + 1); }))
            return;
        if (tag.local == "meta") {
            if (auto refines = find_attribute(tag.start_tag(content), "refines")) {
                std::string_view r = trim(*refines);
                while (!r.empty() && r.front() == '#')
                    r.remove_prefix(1);
                if (removed_ids.contains(std::string(r)))
                    return;
            }
        }
        out.append(content.substr(tag.lt, tag.extent.end - tag.lt));
    });
}

EmbedResult<std::string> rewrite_opf_metadata(std::string_view package, const EmbedMeta& meta,
    bool has_obfuscated_resources)
{
    std::string text(package);

    auto pkg = find_start_tag(text, "package");
    if (!pkg)
        return platform::err(EmbedError::bad_xml);
    auto pkg_gt = tag_end(text, pkg->pos);
    if (!pkg_gt)
        return platform::err(EmbedError::bad_xml);
    {
        const std::string_view pkg_tag = std::string_view(text).substr(pkg->pos, *pkg_gt - pkg->pos);
        std::string_view md_tag;
        if (auto md = find_start_tag(text, "metadata"))
            if (auto md_gt = tag_end(text, md->pos))
                md_tag = std::string_view(text).substr(md->pos, *md_gt - md->pos);
        // A declaration on either tag will do, because everything added later lies inside both.
        auto declared = [&](std::string_view name) {
            return find_attribute(pkg_tag, name) || (!md_tag.empty() && find_attribute(md_tag, name));
        };
        std::string insert;
        if (!declared("xmlns:dc"))
            insert += " xmlns:dc=\"" + std::string(kDcNamespace) + "\"";
        if (!declared("xmlns:opf"))
            insert += " xmlns:opf=\"" + std::string(kOpfNamespace) + "\"";
        // Inserting shifts what follows and may move the string's storage, so the views above end
        // with this block and the tags are searched for again below.
        insert_at(text, *pkg_gt, insert);
    }

    OpfStrip strip;
    pkg = find_start_tag(text, "package");
    pkg_gt = tag_end(text, pkg->pos);
    strip.unique_id_ref = find_attribute(std::string_view(text).substr(pkg->pos, *pkg_gt - pkg->pos),
        "unique-identifier");
    auto md = find_start_tag(text, "metadata");
    if (!md)
        return platform::err(EmbedError::bad_xml);
    auto md_gt = tag_end(text, md->pos);
    if (!md_gt)
        return platform::err(EmbedError::bad_xml);
    const std::size_t content_begin = *md_gt + 1;
    auto md_end = find_end_tag(std::string_view(text).substr(content_begin), "metadata");
    if (!md_end)
        return platform::err(EmbedError::bad_xml);
    const std::size_t content_end = content_begin + *md_end;
    // A view into text, so the strip passes over it must finish before replace_range changes the
    // string.
    const std::string_view content = std::string_view(text).substr(content_begin, content_end - content_begin);

    strip.has_languages = !meta.languages.empty();
    strip.has_obfuscated_resources = has_obfuscated_resources;
    std::string cut = strip_replaced_metadata(content, strip, 0);
    // Keep an identifier for the package to name instead of cutting them all.
    for (auto keep : { OpfStrip::Keep::first_with_id, OpfStrip::Keep::first }) {
        if (strip.unique_kept || strip.anchor_id)
            break;
        // Each retry starts from the untouched content with a new state, because the failed pass
        // has already listed the identifiers as cut. Ones with an id are tried first, since their
        // id can usually be used as it is; if no anchor turns up, the previous result stands.
        OpfStrip again;
        again.unique_id_ref = strip.unique_id_ref;
        again.has_languages = strip.has_languages;
        again.has_obfuscated_resources = has_obfuscated_resources;
        again.keep = keep;
        std::string kept = strip_replaced_metadata(content, again, 0);
        if (again.anchor_id) {
            cut = std::move(kept);
            strip = std::move(again);
        }
    }
    if (!strip.removed_ids.empty())
        cut = strip_orphan_refines(cut, strip.removed_ids, 0);

    // Without the trim, each rewrite would leave more white space between the old elements and the
    // new.
    std::string fresh = rtrim(cut);
    fresh += added_elements(meta, md->prefix + "meta", strip.kept_identifiers, is_epub3_package(text));
    fresh += "\n  ";
    replace_range(text, content_begin, content_end, fresh);
    // Done only after the content has been replaced, as a change in the package tag would make
    // content_begin and content_end wrong.
    if (strip.anchor_id && strip.anchor_id != strip.unique_id_ref)
        point_unique_identifier(text, *strip.anchor_id);
    return text;
}

} // namespace meta
