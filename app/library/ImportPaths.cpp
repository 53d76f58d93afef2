/*
 * Turns the paths a user picked into one flat list of import items. collect_import_items checks
 * that a path exists, hands real folders to walk_import_folder, which calls itself for subfolders,
 * and hands the rest to file_import_item. An item carries a preset state and outcome when the path
 * alone settles it, and none when the decision stays open. File contents are not read here.
 */
#include "app/library/ImportPaths.h"

#include <algorithm>
#include <system_error>

#include "library/Names.h"
#include "meta/BookFormat.h"
#include "platform/Utf8.h"

namespace app::lib_open {

namespace fs = std::filesystem;
using library::ImportItemState;
using library::ImportOutcome;
using library::ItemPreset;
using library::NewImportItem;

namespace {

NewImportItem preset_item(const fs::path& p, ImportItemState s, ImportOutcome o)
{
    return { platform::utf8_lossy(p.native()), ItemPreset { s, o } };
}

} // namespace

NewImportItem file_import_item(const fs::path& path)
{
    // Checked first because an undecided item carries the path as text and the worker later builds
    // the path from it again, so the bytes must survive unchanged.
    const std::string& raw = path.native();
    if (!platform::is_valid_utf8(raw))
        return preset_item(path, ImportItemState::failed, ImportOutcome::source_unreadable);
    if (!meta::book_format_for_path(path.filename().native()))
        return preset_item(path, ImportItemState::skipped, ImportOutcome::unsupported_format);
    return { raw, std::nullopt };
}

void walk_import_folder(const fs::path& folder, std::vector<NewImportItem>& items)
{
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) {
        items.push_back(preset_item(folder, ImportItemState::failed, ImportOutcome::source_unreadable));
        return;
    }
    std::vector<fs::directory_entry> entries;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        entries.push_back(*it);
    }
    // Byte order of the names; a prefix sorts first.
    std::sort(entries.begin(), entries.end(),
        [](const auto& a, const auto& b) { return a.path().filename().native() < b.path().filename().native(); });
    for (const auto& e : entries) {
        const std::string name = e.path().filename().native();
        if ((!name.empty() && name[0] == '.') || library::is_system_clutter_name(name))
            continue;
        std::error_code sec;
        auto st = e.symlink_status(sec);
        if (sec || fs::is_symlink(st))
            continue; // links are never followed
        // Recursing inside the sorted loop keeps a folder's files at the folder's place: with
        // a/z.epub and b.epub the list is a/z.epub, then b.epub.
        if (fs::is_directory(st))
            walk_import_folder(e.path(), items);
        else
            items.push_back(file_import_item(e.path()));
    }
}

std::vector<NewImportItem> collect_import_items(const std::vector<fs::path>& paths)
{
    std::vector<NewImportItem> items;
    for (const auto& p : paths) {
        std::error_code ec;
        auto st = fs::status(p, ec);
        if (ec || !fs::exists(st)) {
            items.push_back(preset_item(p, ImportItemState::failed, ImportOutcome::source_missing));
            continue;
        }
        std::error_code lec;
        auto lst = fs::symlink_status(p, lec);
        // status follows links and symlink_status does not, so a link to a folder is not walked
        // but judged by its own name, like a file.
        if (fs::is_directory(st) && !fs::is_symlink(lst))
            walk_import_folder(p, items);
        else
            items.push_back(file_import_item(p));
    }
    return items;
}

} // namespace app::lib_open
