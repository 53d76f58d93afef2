/*
 * Collects namespace declarations from attributes and resolves qualified names against a stack of
 * them. The caller pushes a scope on entering an element, before resolving that element's own
 * name, since its attributes may declare the prefix. Both public lookups run through one function
 * that differs only for names without a prefix.
 */
#include "reader/Namespaces.h"

namespace reader {
namespace {

    // The innermost declaration of a prefix: the namespace (empty for none),
    // or null when no scope declares it.
    const std::string* innermost(const NamespaceScopes& scopes, std::string_view prefix)
    {
        // Searches from the end of the stack, so an inner declaration hides an outer one with the
        // same prefix.
        for (auto scope = scopes.rbegin(); scope != scopes.rend(); ++scope)
            for (const auto& d : *scope)
                if (d.prefix == prefix)
                    return &d.namespace_name;
        return nullptr;
    }

    std::optional<std::string_view> resolve(const NamespaceScopes& scopes, std::string_view qualified, bool element)
    {
        std::size_t colon = qualified.find(':');
        if (colon == std::string_view::npos) {
            // An attribute without a prefix has no namespace, whatever the default is.
            if (!element)
                return std::nullopt;
            const std::string* d = innermost(scopes, "");
            if (!d || d->empty())
                return std::nullopt;
            // This view points into the scope's own string and must not be used after that scope
            // is popped.
            return std::string_view(*d);
        }
        std::string_view prefix = qualified.substr(0, colon);
        // Tested before the scopes, so a document cannot bind this prefix to something else.
        if (prefix == "xml")
            return ns::xml;
        if (const std::string* d = innermost(scopes, prefix)) {
            // An empty declaration still counts as found: it ends the search and also blocks the
            // known-prefix fallback.
            if (d->empty())
                return std::nullopt;
            return std::string_view(*d);
        }
        return known_prefix_namespace(prefix);
    }

} // namespace

std::vector<NamespaceDeclaration> namespace_declarations(std::span<const DocAttribute> attributes)
{
    std::vector<NamespaceDeclaration> out;
    for (const auto& a : attributes) {
        std::string_view n = a.name;
        if (n == "xmlns")
            out.push_back({ "", a.value });
        else if (n.starts_with("xmlns:"))
            out.push_back({ std::string(n.substr(6)), a.value });
    }
    return out;
}

void push_namespace_scope(NamespaceScopes& scopes, std::span<const DocAttribute> attributes)
{
    // Pushed even when empty, so that one pop per element keeps the stack in step.
    scopes.push_back(namespace_declarations(attributes));
}

std::optional<std::string_view> known_prefix_namespace(std::string_view p)
{
    if (p == "h" || p == "html" || p == "xhtml")
        return ns::xhtml;
    if (p == "m" || p == "math" || p == "mml")
        return ns::mathml;
    if (p == "svg")
        return ns::svg;
    if (p == "xlink")
        return ns::xlink;
    if (p == "xml")
        return ns::xml;
    if (p == "dc")
        return ns::dc;
    if (p == "dcterms")
        return ns::dcterms;
    if (p == "opf")
        return ns::opf;
    if (p == "ops" || p == "epub")
        return ns::ops;
    return std::nullopt;
}

std::optional<std::string_view> element_namespace(const NamespaceScopes& scopes, std::string_view qualified)
{
    return resolve(scopes, qualified, true);
}

std::optional<std::string_view> attribute_namespace(const NamespaceScopes& scopes, std::string_view qualified)
{
    return resolve(scopes, qualified, false);
}

} // namespace reader
