#pragma once
// The FictionBook document tree: elements with their local names and
// attributes, and the text between them. Built leniently from repaired
// markup: elements left open are closed, stray end tags are ignored, syntax
// errors are stepped over.

#include "fb2/Error.h"
#include "fb2/Limits.h"
#include "fb2/Warning.h"
#include "platform/Result.h"

#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace fb2 {

struct Fb2Node;

struct Fb2Attribute {
    std::string name; // local name
    std::string value;

    bool operator==(const Fb2Attribute&) const = default;
};

struct Fb2Element {
    std::string name; // local name, case as written
    std::vector<Fb2Attribute> attributes;
    std::vector<Fb2Node> children;

    // Value of the first attribute of that name, null when there is none.
    const std::string* attribute(std::string_view attr_name) const;
    // The first child element of that name, null when there is none.
    const Fb2Element* child(std::string_view child_name) const;

    bool operator==(const Fb2Element&) const;
};

struct Fb2Node {
    std::variant<Fb2Element, std::string> value;

    const Fb2Element* element() const { return std::get_if<Fb2Element>(&value); }
    Fb2Element* element() { return std::get_if<Fb2Element>(&value); }
    const std::string* text() const { return std::get_if<std::string>(&value); }

    bool operator==(const Fb2Node&) const = default;
};

struct Fb2Document {
    Fb2Element root; // the first top-level element, whatever its name
};

// Builds the tree from repaired document text. In metadata mode the text of
// bodies and of every binary but the cover's is dropped while reading.
[[nodiscard]] platform::Result<Fb2Document, Fb2Error> build_document_tree(std::string_view text,
    const Fb2Limits& limits, bool metadata_only, std::vector<Fb2Warning>& warnings);

} // namespace fb2
