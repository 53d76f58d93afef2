#include "reader/Package.h"

#include "reader/BookPath.h"
#include "reader/DocumentParser.h"
#include "reader/Text.h"

namespace reader {
namespace {

    std::optional<std::string> attr(const DocElement& e, std::string_view name)
    {
        const std::string* v = e.attribute(name);
        return v ? std::optional<std::string>(*v) : std::nullopt;
    }

    const DocElement* first_child(const DocElement& e, std::string_view local)
    {
        for (const auto& c : e.children)
            if (const DocElement* el = c.element(); el && local_name(el->name) == local)
                return el;
        return nullptr;
    }

    template <class F>
    void each_child(const DocElement* e, std::string_view local, F&& f)
    {
        if (!e)
            return;
        for (const auto& c : e->children)
            if (const DocElement* el = c.element(); el && local_name(el->name) == local)
                f(*el);
    }

    // An href trimmed, cut at '?' or '#' and resolved against the base folder.
    std::optional<std::string> resolve_trimmed(std::string_view base, std::string_view href)
    {
        return resolve_href(base, href_strip_fragment(trim_space(href)));
    }

} // namespace

ReaderResult<PackageDocument> parse_package_document(ByteView bytes, std::string_view package_path,
    const ReaderLimits& limits)
{
    DocElement root = ZB_TRY(parse_book_xml(bytes, limits));
    if (local_name(root.name) != "package")
        return platform::err(ReaderError::corrupt);

    PackageDocument doc;
    std::size_t slash = package_path.rfind('/');
    std::string_view base = slash == std::string_view::npos ? std::string_view() : package_path.substr(0, slash + 1);

    const std::string* uniqueRef = root.attribute("unique-identifier");
    for (const DocElement* id : collect_elements(root, "identifier")) {
        std::string text(trim_space(element_text(*id)));
        const std::string* idAttr = id->attribute("id");
        if (uniqueRef && idAttr && *idAttr == *uniqueRef)
            doc.unique_identifier = text;
        doc.identifiers.push_back(std::move(text));
    }

    for (const auto& a : root.attributes)
        if (a.name == "dir" || a.name == "prefix" || a.name == "version" || a.name == "xml:lang"
            || a.name == "unique-identifier")
            doc.attributes.push_back(a);

    if (const DocElement* metadata = first_child(root, "metadata")) {
        DocElement copy = *metadata;
        for (const auto& a : root.attributes) {
            bool declaration = a.name == "xmlns" || std::string_view(a.name).starts_with("xmlns:");
            if (declaration && !copy.attribute(a.name))
                copy.attributes.push_back(a);
        }
        doc.metadata = std::move(copy);
    }

    each_child(first_child(root, "manifest"), "item", [&](const DocElement& item) {
        const std::string* href = item.attribute("href");
        if (!href)
            return;
        auto path = resolve_trimmed(base, *href);
        if (!path)
            return;
        const std::string* type = item.attribute("media-type");
        doc.manifest.push_back({ std::move(*path), attr(item, "id"), type ? *type : std::string(),
            attr(item, "properties") });
    });

    if (const DocElement* spine = first_child(root, "spine")) {
        doc.spine_toc = attr(*spine, "toc");
        doc.page_progression_direction = attr(*spine, "page-progression-direction");
        each_child(spine, "itemref", [&](const DocElement& ref) {
            const std::string* idref = ref.attribute("idref");
            if (!idref)
                return;
            doc.spine.push_back({ *idref, attr(ref, "id"), attr(ref, "linear"), attr(ref, "properties") });
        });
    }

    each_child(first_child(root, "guide"), "reference", [&](const DocElement& ref) {
        const std::string* href = ref.attribute("href");
        if (!href)
            return;
        auto path = resolve_trimmed(base, *href);
        if (!path)
            return;
        std::string_view trimmed = trim_space(*href);
        std::optional<std::string> fragment;
        if (std::size_t hash = trimmed.find('#'); hash != std::string_view::npos)
            fragment = std::string(trimmed.substr(hash + 1));
        doc.guide.push_back({ std::move(*path), attr(ref, "type"), attr(ref, "title"), std::move(fragment) });
    });

    return doc;
}

} // namespace reader
