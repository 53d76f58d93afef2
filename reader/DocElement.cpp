/*
 * Looks things up in the element tree. Both tree walks keep their own stack on the heap, so deep
 * nesting does not use up the call stack, and both visit nodes in document order.
 */
#include "reader/DocElement.h"

namespace reader {

const std::string* DocElement::attribute(std::string_view name) const
{
    for (const auto& a : attributes)
        if (a.name == name)
            return &a.value;
    return nullptr;
}

std::string_view local_name(std::string_view qualified)
{
    std::size_t colon = qualified.rfind(':');
    return colon == std::string_view::npos ? qualified : qualified.substr(colon + 1);
}

std::vector<const DocElement*> collect_elements(const DocElement& root, std::string_view local)
{
    std::vector<const DocElement*> found;
    std::vector<const DocElement*> stack { &root };
    while (!stack.empty()) {
        const DocElement* e = stack.back();
        stack.pop_back();
        if (local_name(e->name) == local)
            found.push_back(e);
        // Children are pushed last to first, so the first child is popped next and its whole
        // subtree is done before its sibling.
        for (auto it = e->children.rbegin(); it != e->children.rend(); ++it)
            if (const DocElement* child = it->element())
                stack.push_back(child);
    }
    return found;
}

std::string element_text(const DocElement& element)
{
    std::string out;
    struct Frame {
        const DocElement* e;
        std::size_t next;
    };
    std::vector<Frame> stack { { &element, 0 } };
    while (!stack.empty()) {
        Frame& f = stack.back();
        if (f.next == f.e->children.size()) {
            stack.pop_back();
            continue;
        }
        // The index moves on before the push below, because push_back may reallocate the stack and
        // leave f dangling.
        const DocNode& n = f.e->children[f.next++];
        if (const std::string* t = n.text())
            out += *t;
        else
            stack.push_back({ n.element(), 0 });
    }
    return out;
}

} // namespace reader
