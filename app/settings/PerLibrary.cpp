/*
 * Decides which inbox folders and notes-sync values apply to a library, given maps keyed by uid
 * and older global values. Readers go through lookup, which picks the library's own entry, the
 * global values or nothing. adopt_legacy_settings moves the global values into the maps once their
 * owner opens; until then legacyOwnerPath remembers whose they are, and lookup keeps them from
 * other libraries that have a uid.
 */
#include "app/settings/PerLibrary.h"

#include <algorithm>

#include "platform/Folders.h"

namespace app::settings {

namespace {

namespace fs = std::filesystem;

// Components as a path iterator gives them, without "." and the empty name
// that a trailing separator adds.
std::vector<std::string> components(const Path& p)
{
    // "/a/./b/" and "/a/b" give the same list, but ".." is kept, so such paths are left to the
    // file system comparison.
    std::vector<std::string> out;
    for (const auto& part : p) {
        const auto& s = part.native();
        if (s.empty() || s == ".")
            continue;
        out.push_back(s);
    }
    return out;
}

bool path_exists(const Path& p)
{
    std::error_code ec;
    return fs::exists(p, ec);
}

enum class Lookup { Legacy, Entry, Nothing };

template <class Map>
Lookup lookup(const AppSettings& s, const Map& map, std::optional<std::string_view> uid)
{
    if (!uid || uid->empty())
        return Lookup::Legacy;
    if (map.find(std::string(*uid)) != map.end())
        return Lookup::Entry;
    // Once a library has an entry or an owner is recorded, the global values are spoken for, so a
    // uid without an entry gets nothing.
    if (!map.empty() || s.legacyOwnerPath)
        return Lookup::Nothing;
    return Lookup::Legacy;
}

} // namespace

bool same_folder(const Path& a, const Path& b)
{
    if (components(a) == components(b))
        return true;
    if (!path_exists(a) || !path_exists(b))
        return false;
    std::error_code ec;
    bool same = fs::equivalent(a, b, ec);
    return !ec && same;
}

bool folder_has_library(const Path& folder)
{
    std::error_code ec;
    auto st = fs::status(folder / ".zolvabooks" / "library.sqlite", ec);
    return !ec && fs::exists(st) && !fs::is_directory(st);
}

std::vector<Path> inbox_folders(const AppSettings& s)
{
    std::vector<Path> out = s.inboxFolders;
    // With /b listed, an inboxFolder of /a gives /a, /b, while /b/ adds nothing.
    if (s.inboxFolder
        && std::none_of(out.begin(), out.end(), [&](const Path& p) { return same_folder(p, *s.inboxFolder); }))
        out.insert(out.begin(), *s.inboxFolder);
    return out;
}

std::vector<Path> inbox_folders_for_library(const AppSettings& s, std::optional<std::string_view> uid)
{
    switch (lookup(s, s.inboxByLibrary, uid)) {
    case Lookup::Legacy:
        return inbox_folders(s);
    case Lookup::Entry:
        return s.inboxByLibrary.at(std::string(*uid));
    case Lookup::Nothing:
        break;
    }
    return {};
}

NotesSyncSettings notes_sync_settings_for(const AppSettings& s, std::optional<std::string_view> uid)
{
    switch (lookup(s, s.notesSyncByLibrary, uid)) {
    case Lookup::Legacy:
        return s.notesSync;
    case Lookup::Entry:
        return s.notesSyncByLibrary.at(std::string(*uid));
    case Lookup::Nothing:
        break;
    }
    return NotesSyncSettings {};
}

bool adopt_legacy_settings(AppSettings& s, const Path& opened, const Path& default_library, std::string_view uid,
    bool inbox_has_legacy_seen)
{
    const std::string key = platform::trim_unicode_space(uid);
    // A recorded owner wins over libraryPath. With neither, the opened library owns the values if
    // it is the default one or the default folder holds no library.
    bool owner = false;
    if (s.legacyOwnerPath)
        owner = same_folder(opened, *s.legacyOwnerPath);
    else if (s.libraryPath)
        owner = same_folder(opened, *s.libraryPath);
    else
        owner = same_folder(opened, default_library) || !folder_has_library(default_library);
    // There is no key to file values under, so only the ownership answer is given and s stays
    // untouched.
    if (key.empty())
        return owner;

    const bool legacy_inbox = !inbox_folders(s).empty();
    const bool legacy_notes = !s.notesSync.is_default();
    if (owner) {
        if (legacy_inbox) {
            // try_emplace keeps an entry the library already has. The list has to be built before
            // the next two lines empty its sources.
            s.inboxByLibrary.try_emplace(key, inbox_folders(s));
            s.inboxFolders.clear();
            s.inboxFolder.reset();
        }
        if (legacy_notes) {
            s.notesSyncByLibrary.try_emplace(key, s.notesSync);
            s.notesSync = NotesSyncSettings {};
        }
        s.legacyOwnerPath.reset();
        // Empty entries only shielded other libraries from the global values. With those gone,
        // lookup leads to the same empty answer without them.
        std::erase_if(s.inboxByLibrary, [](const auto& e) { return e.second.empty(); });
        std::erase_if(s.notesSyncByLibrary, [](const auto& e) { return e.second.is_default(); });
        return true;
    }
    if (!legacy_inbox && !legacy_notes && !inbox_has_legacy_seen)
        return false;
    // Say libraryPath is /a and /b opens with uid B: /a is recorded here and B gets an empty entry
    // below. When /a opens later it is still recognised, even if libraryPath has changed by then.
    if (!s.legacyOwnerPath)
        s.legacyOwnerPath = s.libraryPath ? *s.libraryPath : default_library;
    if (legacy_inbox)
        s.inboxByLibrary.try_emplace(key);
    if (legacy_notes)
        s.notesSyncByLibrary.try_emplace(key, NotesSyncSettings {});
    return false;
}

} // namespace app::settings
