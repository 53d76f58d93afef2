/*
 * Turns parts of the decoded tree into plain strings: the text of an element and the names of a
 * person. Text is made in two passes, first gathered raw with spare spaces around blocks, then
 * squeezed so that a run of white space becomes one space. The filing name falls back on the
 * display name, which falls back on the nickname.
 */
#include "fb2/Book.h"

#include "fb2/WhiteSpace.h"

namespace fb2 {

namespace {

// Any other name, unknown ones included, counts as a block.
bool is_inline(std::string_view name)
{
    return name == "a" || name == "sub" || name == "sup" || name == "code" || name == "style" || name == "strong"
        || name == "emphasis" || name == "strikethrough";
}

// A skipped child takes its whole subtree with it. Doubled spaces are left for fb2_node_text to
// collapse.
void collect_text(const Fb2Element& e, const Fb2ElementFilter& skip, std::string& out)
{
    for (const Fb2Node& n : e.children) {
        if (const std::string* t = n.text()) {
            out += *t;
            continue;
        }
        const Fb2Element& c = *n.element();
        if (skip && skip(c))
            continue;
        if (is_inline(c.name)) {
            collect_text(c, skip, out);
        } else {
            out += ' ';
            collect_text(c, skip, out);
            out += ' ';
        }
    }
}

std::string join_names(std::initializer_list<const std::string*> parts)
{
    std::string out;
    for (const std::string* p : parts) {
        if (p->empty())
            continue;
        if (!out.empty())
            out += ' ';
        out += *p;
    }
    return out;
}

} // namespace

std::string fb2_node_text(const Fb2Element& element, const Fb2ElementFilter& skip)
{
    std::string raw;
    collect_text(element, skip, raw);
    std::string out;
    out.reserve(raw.size());
    // Set only after some output and written only before the next visible byte, so neither leading
    // nor trailing white space gets through.
    bool pending_space = false;
    std::size_t i = 0;
    while (i < raw.size()) {
        if (std::size_t n = white_space_at(raw, i)) {
            pending_space = !out.empty();
            i += n;
            continue;
        }
        if (pending_space) {
            out += ' ';
            pending_space = false;
        }
        out += raw[i++];
    }
    return out;
}

std::string fb2_person_name(const Fb2Person& person)
{
    std::string name = join_names({ &person.first_name, &person.middle_name, &person.last_name });
    return name.empty() ? person.nickname : name;
}

std::string fb2_person_file_as(const Fb2Person& person)
{
    if (person.last_name.empty())
        return fb2_person_name(person);
    std::string given = join_names({ &person.first_name, &person.middle_name });
    return given.empty() ? person.last_name : person.last_name + ", " + given;
}

} // namespace fb2
