/*
 * Walks a library folder into a sorted list of relative paths, tells book files from the rest by
 * name, and builds the record a book is inserted from. The walk keeps its own stack of folders and
 * merges what a folder yielded only once it has been read to the end, so one marker file can drop
 * a whole subtree. Book metadata comes from a reader the caller passes in; metadata_from_file_name
 * is the fallback when that reader gives nothing, and also supplies titles the reader took from
 * the name.
 */
#include "library/FolderScan.h"

#include "library/Files.h"
#include "library/Folders.h"
#include "library/Names.h"
#include "textkey/Text.h"

#include <algorithm>
#include <dirent.h>
#include <set>
#include <sys/stat.h>

namespace library {

namespace fs = std::filesystem;

namespace {

bool is_metadata_db(std::string_view name)
{
    // Folds ASCII letters only, so "Metadata.DB" matches whatever the locale is.
    std::string lower(name);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 32);
    return lower == "metadata.db";
}

const std::set<std::string>& book_formats()
{
    static const std::set<std::string> s = { "epub", "kepub", "fb2", "fb2.zip", "fbz", "pdf", "mobi", "azw", "azw3", "azw4", "kfx",
        "djvu", "djv", "cbz", "cbr", "cb7", "txt", "rtf", "doc", "docx", "odt", "lit", "lrf", "pdb", "prc", "chm", "htmlz", "txtz" };
    return s;
}

} // namespace

FolderScan scan_library_folder(const fs::path& folder)
{
    FolderScan out;
    std::vector<std::pair<fs::path, std::string>> stack { { folder, std::string() } };
    while (!stack.empty()) {
        // Copied, not referenced: pop_back destroys the element that dir and prefix come from.
        auto [dir, prefix] = stack.back();
        stack.pop_back();
        DIR* d = ::opendir(dir.c_str());
        if (!d)
            continue;
        std::vector<ScannedFile> files;
        std::vector<std::string> unreadable;
        std::vector<std::pair<fs::path, std::string>> subs;
        bool abandoned = false;
        while (dirent* e = ::readdir(d)) {
            std::string name = e->d_name;
            if (name == "." || name == "..")
                continue;
            if (!textkey::is_valid_utf8(name)) {
                unreadable.push_back(prefix + name);
                continue;
            }
            fs::path full = dir / name;
            PathFacts f = examine(full);
            if (f.link) {
                // Links are otherwise passed over, which also keeps the walk from going in
                // circles, but one leading to a regular metadata.db still marks a calibre library.
                if (!prefix.empty() && is_metadata_db(name) && examine(full, true).regular) {
                    abandoned = true;
                    break;
                }
                continue;
            }
            if (f.directory) {
                // The prefix is empty only at the top, so the data folder is recognised there
                // alone. A nested folder with its own library is left to that library.
                if ((prefix.empty() && name == DATA_FOLDER) || is_skipped_folder_name(name) || folder_has_library(full))
                    continue;
                subs.emplace_back(full, prefix + name + "/");
                continue;
            }
            if (!f.exists)
                continue;
            // At the top, a metadata.db is listed like other files and does not end the scan.
            if (!prefix.empty() && is_metadata_db(name)) {
                abandoned = true;
                break;
            }
            files.push_back(ScannedFile { prefix + name, f.mtime_ms });
        }
        ::closedir(d);
        if (abandoned)
            continue; // a calibre library: nothing of it is ours
        out.files.insert(out.files.end(), files.begin(), files.end());
        out.unreadable_names.insert(out.unreadable_names.end(), unreadable.begin(), unreadable.end());
        for (auto& s : subs)
            stack.push_back(std::move(s));
    }
    std::stable_sort(out.files.begin(), out.files.end(), [](const ScannedFile& a, const ScannedFile& b) { return a.rel_path < b.rel_path; });
    return out;
}

bool is_book_file_name(std::string_view rel)
{
    std::size_t slash = rel.rfind('/');
    std::string_view name = slash == std::string_view::npos ? rel : rel.substr(slash + 1);
    // The emptiness test must come first: a path ending in "/" leaves no first character to look
    // at. The dot rule also drops temporary files, since TEMP_FILE_PREFIX starts with a dot.
    if (name.empty() || name[0] == '.')
        return false;
    auto key = format_key_for_path(name);
    return key && book_formats().count(*key);
}

ImportRecord metadata_from_file_name(std::string_view rel)
{
    std::size_t slash = rel.rfind('/');
    std::string name(slash == std::string_view::npos ? rel : rel.substr(slash + 1));
    ImportRecord r;
    r.meta.title = textkey::clean_text(strip_book_extension(name));
    // Cleaning can leave nothing, and the full name with its extension then keeps the title from
    // being empty.
    if (r.meta.title.empty())
        r.meta.title = name;
    auto key = format_key_for_path(name);
    r.comic = key && *key == "cbz";
    if (r.comic)
        r.meta.kind = BookKind::comic;
    return r;
}

ScannedFileRead read_book_file_guarded(const FileMetadataReader& reader, const fs::path& path, std::string_view rel)
{
    std::size_t slash = rel.rfind('/');
    std::string name(slash == std::string_view::npos ? rel : rel.substr(slash + 1));
    ScannedFileRead out;
    std::optional<FileMetadataResult> got;
    try {
        // An empty reader leaves got unset and so takes the same file-name route as one that
        // throws.
        if (reader)
            got = reader(path, name, rel);
    } catch (...) {
        got.reset();
    }
    if (!got) {
        out.record = metadata_from_file_name(rel);
        out.field_sources = { { "title", ProvenanceSource::filename } };
        return out;
    }
    out.record = std::move(got->record);
    for (const auto& f : got->filled_from_name)
        out.field_sources.emplace_back(f, ProvenanceSource::filename);
    // Derived again here, so a title from the name is the same whether or not the reader
    // succeeded.
    if (std::find(got->filled_from_name.begin(), got->filled_from_name.end(), "title") != got->filled_from_name.end())
        out.record.meta.title = metadata_from_file_name(rel).meta.title;
    out.drm = got->drm;
    out.has_cover = got->has_cover;
    out.pdf_reflowable = got->pdf_reflowable;
    if (got->comic_reader && !got->rar) {
        out.comic_rtl = got->comic_rtl;
        out.comic_pages = got->comic_pages;
        out.comic_format = "cbz";
    }
    return out;
}

} // namespace library
