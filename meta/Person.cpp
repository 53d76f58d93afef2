/*
 * Turns one raw name into a display name and a sort form; a given sort form that cleans to nothing
 * counts as missing.
 */
#include "meta/Person.h"

#include "meta/TextCleaning.h"
#include "meta/Unicode.h"

#include <algorithm>

namespace meta {

std::optional<MetaPerson> make_person(std::string_view name, std::optional<std::string_view> sort, PersonRole role)
{
    auto display = clean_meta_text(name, kNameChars);
    if (!display)
        return std::nullopt;
    std::optional<std::string> given;
    if (sort)
        given = clean_meta_text(*sort, kNameChars);

    MetaPerson p;
    p.role = role;
    const std::string& d = *display;
    std::size_t comma = d.find(',');
    // Just one comma with text on both sides means "Last, First": "Smith, Mary Ann" becomes the
    // name "Mary Ann Smith" and, if no sort form was given, sorts as written.
    if (comma != std::string::npos && std::count(d.begin(), d.end(), ',') == 1) {
        std::string_view before = trim(std::string_view(d).substr(0, comma));
        std::string_view after = trim(std::string_view(d).substr(comma + 1));
        if (!before.empty() && !after.empty()) {
            p.name = std::string(after) + " " + std::string(before);
            p.sort = given ? *given : d;
            return p;
        }
    }
    p.name = d;
    if (given) {
        p.sort = given;
    } else {
        // "Mary Ann Smith" becomes "Smith, Mary Ann"; a single word sorts as itself.
        std::size_t sp = d.rfind(' ');
        if (sp != std::string::npos && sp != 0)
            p.sort = d.substr(sp + 1) + ", " + d.substr(0, sp);
        else
            p.sort = d;
    }
    return p;
}

} // namespace meta
