#pragma once
// The change the settings window sends for notes sync, and how it applies.

#include <optional>

#include "app/settings/AppSettings.h"
#include "platform/Json.h"

namespace app::notes_sync {

// Absent and null fields leave the stored value alone. There is no folder:
// a folder is only ever set through the folder dialog.
struct NotesSyncPatch {
    std::optional<bool> enabled, frontmatter, groupByAuthor, wikilinks, clearFolder;
    bool operator==(const NotesSyncPatch&) const = default;
};

// An object with those keys (others ignored), or an array of at most five
// values in that order; each value a boolean or null. Throws on anything else.
void from_json(const platform::Json& j, NotesSyncPatch& p);

// clearFolder first; enabled only while a folder is set.
void apply_patch(settings::NotesSyncSettings& s, const NotesSyncPatch& p);

} // namespace app::notes_sync
