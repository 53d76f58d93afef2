#pragma once
// Which watched inbox folders and notes-sync settings belong to which library,
// and how the older global values pass to their library when it opens.

#include <optional>
#include <string_view>
#include <vector>

#include "app/settings/AppSettings.h"

namespace app::settings {

// Two paths name the same folder as the file system sees it: the same
// components, or two existing paths that resolve to one folder. Linux file
// systems are case-sensitive, so letter case alone never makes two paths one.
bool same_folder(const Path& a, const Path& b);

// The folder's hidden .zolvabooks folder holds library.sqlite (not a folder).
bool folder_has_library(const Path& folder);

// The legacy inbox list: inboxFolders, with inboxFolder first unless listed.
std::vector<Path> inbox_folders(const AppSettings& s);

std::vector<Path> inbox_folders_for_library(const AppSettings& s, std::optional<std::string_view> uid);
NotesSyncSettings notes_sync_settings_for(const AppSettings& s, std::optional<std::string_view> uid);

// Run inside the library-open read-modify-write. True when the opened library
// owns the legacy values; changes only the record given.
bool adopt_legacy_settings(AppSettings& s, const Path& opened, const Path& default_library, std::string_view uid,
    bool inbox_has_legacy_seen);

} // namespace app::settings
