#pragma once
// The element tree of a parsed book document. Names keep their prefixes and
// namespace declarations stay among the attributes; readers resolve them with
// the scopes of Namespaces.h.

#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace reader {

struct DocAttribute {
    std::string name;  // as written
    std::string value; // references resolved, normalised
};

struct DocNode;

struct DocElement {
    std::string name; // qualified name as written in the start tag
    std::vector<DocAttribute> attributes;
    std::vector<DocNode> children;

    // The value of the first attribute with exactly this name, or null.
    const std::string* attribute(std::string_view name) const;
};

// An element or a text; two texts are never adjacent.
struct DocNode {
    std::variant<DocElement, std::string> value;

    const DocElement* element() const { return std::get_if<DocElement>(&value); }
    const std::string* text() const { return std::get_if<std::string>(&value); }
};

// The part after the last ':' (all of it without one).
std::string_view local_name(std::string_view qualified);

// Every element whose local name equals `local` exactly, in document order,
// the starting element included.
std::vector<const DocElement*> collect_elements(const DocElement& root, std::string_view local);

// All text below the element at any depth, joined in document order.
std::string element_text(const DocElement& element);

} // namespace reader
