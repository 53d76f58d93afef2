/*
 * Judges archive entries by name alone, before their content is read. Names are split at both
 * slash and backslash, and special names are compared without regard to ASCII case.
 * match_comic_info_entry applies entry_path_is_unsafe first, so a name it accepts has passed that
 * test too.
 */
#include "meta/ComicEntry.h"

#include "meta/Unicode.h"

#include <string>
#include <vector>

namespace meta {

namespace {

bool iequals(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = char(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

std::vector<std::string_view> components(std::string_view name)
{
    std::vector<std::string_view> out;
    std::size_t start = 0;
    // Runs one step past the end to emit the last component, so the result is never empty and
    // back() is valid. "a/b/" gives "a", "b" and "", which makes a folder entry unsafe through its
    // empty component.
    for (std::size_t i = 0; i <= name.size(); ++i) {
        if (i == name.size() || name[i] == '/' || name[i] == '\\') {
            out.push_back(name.substr(start, i - start));
            start = i + 1;
        }
    }
    return out;
}

} // namespace

bool entry_path_is_unsafe(std::string_view name)
{
    if (name.empty() || name[0] == '/' || name[0] == '\\')
        return true;
    for (std::size_t i = 0; i < name.size();) {
        // next_char moves i on. Whole characters are tested because bytes 0x80 to 0x9F also occur
        // inside ordinary UTF-8 letters.
        char32_t c = next_char(name, i);
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F))
            return true;
    }
    auto parts = components(name);
    for (auto p : parts)
        if (p.empty() || p[0] == '.' || iequals(p, "__MACOSX"))
            return true;
    auto last = parts.back();
    return iequals(last, "desktop.ini") || iequals(last, "thumbs.db");
}

std::optional<std::size_t> match_comic_info_entry(std::string_view name)
{
    if (entry_path_is_unsafe(name))
        return std::nullopt;
    auto parts = components(name);
    // "ComicInfo.xml" gives 1, "Vol/ComicInfo.xml" gives 2, and "a/b/ComicInfo.xml" gives nothing.
    if (parts.size() > 2 || !iequals(parts.back(), "ComicInfo.xml"))
        return std::nullopt;
    return parts.size();
}

} // namespace meta
