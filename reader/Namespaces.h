#pragma once
// Namespace resolution of the qualified names in a parsed tree: a stack with
// one scope of declarations per element being visited, innermost last, and a
// table of well-known prefixes for declarations a book forgot.

#include "reader/DocElement.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace reader {

namespace ns {
    inline constexpr std::string_view xml = "http://www.w3.org/XML/1998/namespace";
    inline constexpr std::string_view xhtml = "http://www.w3.org/1999/xhtml";
    inline constexpr std::string_view svg = "http://www.w3.org/2000/svg";
    inline constexpr std::string_view mathml = "http://www.w3.org/1998/Math/MathML";
    inline constexpr std::string_view xlink = "http://www.w3.org/1999/xlink";
    inline constexpr std::string_view dc = "http://purl.org/dc/elements/1.1/";
    inline constexpr std::string_view dcterms = "http://purl.org/dc/terms/";
    inline constexpr std::string_view opf = "http://www.idpf.org/2007/opf";
    inline constexpr std::string_view ops = "http://www.idpf.org/2007/ops";
} // namespace ns

struct NamespaceDeclaration {
    std::string prefix;    // empty for the default namespace
    std::string namespace_name; // empty: no namespace
};

using NamespaceScope = std::vector<NamespaceDeclaration>;
using NamespaceScopes = std::vector<NamespaceScope>;

// The (prefix, namespace) pairs that "xmlns" and "xmlns:p" attributes declare, in order.
std::vector<NamespaceDeclaration> namespace_declarations(std::span<const DocAttribute> attributes);

// Pushes one scope (possibly empty); the caller pops it when leaving the element.
void push_namespace_scope(NamespaceScopes& scopes, std::span<const DocAttribute> attributes);

// h, html, xhtml, m, math, mml, svg, xlink, xml, dc, dcterms, opf, ops, epub.
std::optional<std::string_view> known_prefix_namespace(std::string_view prefix);

// Unprefixed names take the innermost default declaration; "xml" is the XML
// namespace; a prefix declared nowhere falls back to the known prefixes.
std::optional<std::string_view> element_namespace(const NamespaceScopes& scopes, std::string_view qualified);

// As for elements, except that default declarations do not apply.
std::optional<std::string_view> attribute_namespace(const NamespaceScopes& scopes, std::string_view qualified);

} // namespace reader
