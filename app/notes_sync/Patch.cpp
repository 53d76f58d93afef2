/*
 * Turns a JSON patch into optional flags and applies them to the stored settings. from_json reads
 * the object and the array form into the same fields, and apply_patch then changes those that
 * carry a value.
 */
#include "app/notes_sync/Patch.h"

#include <stdexcept>

namespace app::notes_sync {

namespace {

std::optional<bool> flag(const platform::Json& v, const char* key)
{
    if (v.is_null())
        return std::nullopt;
    if (!v.is_boolean())
        throw std::invalid_argument(std::string("invalid type for `") + key + "`: expected a boolean");
    return v.get<bool>();
}

// The order must match the fields array in from_json, because both forms pair them by index:
// [null, true] sets frontmatter alone.
constexpr const char* KEYS[] = { "enabled", "frontmatter", "groupByAuthor", "wikilinks", "clearFolder" };

} // namespace

void from_json(const platform::Json& j, NotesSyncPatch& p)
{
    std::optional<bool>* fields[] = { &p.enabled, &p.frontmatter, &p.groupByAuthor, &p.wikilinks, &p.clearFolder };
    // Reset first, so absent keys and a short array leave empty fields rather than old values.
    p = {};
    if (j.is_object()) {
        for (std::size_t i = 0; i < 5; ++i)
            if (auto it = j.find(KEYS[i]); it != j.end())
                *fields[i] = flag(*it, KEYS[i]);
        return;
    }
    if (j.is_array()) {
        if (j.size() > 5)
            throw std::invalid_argument("invalid length " + std::to_string(j.size()) + ", expected struct NotesSyncPatch with 5 elements");
        for (std::size_t i = 0; i < j.size(); ++i)
            *fields[i] = flag(j[i], KEYS[i]);
        return;
    }
    throw std::invalid_argument(std::string("invalid type: ") + j.type_name() + ", expected struct NotesSyncPatch");
}

void apply_patch(settings::NotesSyncSettings& s, const NotesSyncPatch& p)
{
    if (p.clearFolder.value_or(false)) {
        s.folder.reset();
        s.enabled = false;
    }
    // Comes after clearFolder, so a patch with both clearFolder and enabled true ends with enabled
    // false.
    if (p.enabled)
        s.enabled = *p.enabled && s.folder.has_value();
    if (p.frontmatter)
        s.frontmatter = *p.frontmatter;
    if (p.groupByAuthor)
        s.groupByAuthor = *p.groupByAuthor;
    if (p.wikilinks)
        s.wikilinks = *p.wikilinks;
}

} // namespace app::notes_sync
