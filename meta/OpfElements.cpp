/*
 * Looks up text, attributes and refinements in a parsed package document. build_refinements scans
 * the tree once and groups the meta elements that refine something by the id they point to.
 * refined_property then answers from that map, so the map must be built from the same document
 * first. The other lookups read the elements directly.
 */
#include "meta/OpfElements.h"

#include "meta/Unicode.h"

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

} // namespace

const std::string* attribute_local(const reader::DocElement& element, std::string_view local)
{
    for (const auto& a : element.attributes) {
        // An attribute such as xmlns:role would otherwise match the local name role.
        if (std::string_view(a.name).starts_with("xmlns"))
            continue;
        if (reader::local_name(a.name) == local)
            return &a.value;
    }
    return nullptr;
}

std::string element_text(const reader::DocElement& element)
{
    std::string out;
    for (const auto& child : element.children)
        if (const std::string* t = child.text())
            out.append(*t);
    std::size_t lt = out.find('<');
    if (lt != std::string::npos)
        out.resize(lt);
    return out;
}

RefinementMap build_refinements(const reader::DocElement& root)
{
    RefinementMap map;
    for (const reader::DocElement* m : reader::collect_elements(root, "meta")) {
        const std::string* refines = attribute_local(*m, "refines");
        const std::string* property = attribute_local(*m, "property");
        if (!refines || !property)
            continue;
        std::string_view key = trim(*refines);
        // "#creator1" becomes "creator1", the form in which refined_property looks up an element's
        // id.
        while (!key.empty() && key.front() == '#')
            key.remove_prefix(1);
        Refinement r;
        r.property = ascii_lower(trim(*property));
        r.value = std::string(trim(meta::element_text(*m)));
        if (const std::string* scheme = attribute_local(*m, "scheme"))
            r.scheme = *scheme;
        map[std::string(key)].push_back(std::move(r));
    }
    return map;
}

// The property must be passed in lower case, because build_refinements stores it so; the first
// match in document order wins.
std::optional<std::string> refined_property(const RefinementMap& map, const reader::DocElement& element,
    std::string_view property)
{
    const std::string* id = attribute_local(element, "id");
    if (!id)
        return std::nullopt;
    auto it = map.find(*id);
    if (it == map.end())
        return std::nullopt;
    for (const auto& r : it->second)
        if (r.property == property)
            return r.value;
    return std::nullopt;
}

std::optional<std::string> meta_content(const std::vector<const reader::DocElement*>& metas, std::string_view name)
{
    for (const reader::DocElement* m : metas) {
        const std::string* n = attribute_local(*m, "name");
        if (!n || trim(*n) != name)
            continue;
        if (const std::string* c = attribute_local(*m, "content"))
            return *c;
        // The first meta with the name decides: without a content attribute the result is empty,
        // and later metas of the same name are not tried.
        return std::nullopt;
    }
    return std::nullopt;
}

} // namespace meta
