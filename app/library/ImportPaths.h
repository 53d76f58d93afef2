#pragma once
// What a user asks to import, turned into import items: files by their name's
// book format, folders walked in byte order of their names; paths that cannot
// be used become items with a decided outcome so nothing is dropped silently.

#include <filesystem>
#include <vector>

#include "library/ImportJobs.h"

namespace app::lib_open {

[[nodiscard]] std::vector<library::NewImportItem> collect_import_items(const std::vector<std::filesystem::path>& paths);
[[nodiscard]] library::NewImportItem file_import_item(const std::filesystem::path& path);
void walk_import_folder(const std::filesystem::path& folder, std::vector<library::NewImportItem>& items);

} // namespace app::lib_open
