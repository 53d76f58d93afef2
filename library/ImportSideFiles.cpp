/*
 * Keeps a hint and a cover in hidden files beside an import file, and clears old files out of a
 * staging folder. Both companion names come from one helper, so writing and removing agree on
 * them. A path that can't have such a name is passed over silently.
 */
#include "library/ImportSideFiles.h"

#include <fstream>

#include "platform/Json.h"
#include "platform/Utf8.h"

namespace library {

namespace fs = std::filesystem;

namespace {

// For "/in/a.epub" and the suffix ".x" the answer is "/in/.a.epub.x". A bare "a.epub" has no
// parent path and gets none.
std::optional<fs::path> side_path(const fs::path& file, std::string_view suffix)
{
    if (!file.has_parent_path() || !file.has_filename())
        return std::nullopt;
    const std::string name = file.filename().native();
    if (name.empty() || name == "." || name == ".." || !platform::is_valid_utf8(name))
        return std::nullopt;
    return file.parent_path() / ("." + name + std::string(suffix));
}

platform::Result<void, std::error_code> write_bytes(const fs::path& p, std::string_view bytes)
{
    // An earlier file of the same name is emptied first, so a rewrite leaves no old tail.
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    if (!out)
        return platform::err(std::error_code(errno ? errno : EIO, std::generic_category()));
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Write errors may show only when the buffer is emptied; without the flush a full disk could
    // surface in the destructor, where it is lost. EIO stands in when errno is 0, so a failure
    // never carries a success code.
    out.flush();
    if (!out)
        return platform::err(std::error_code(errno ? errno : EIO, std::generic_category()));
    return {};
}

} // namespace

std::optional<fs::path> import_hint_path(const fs::path& file) { return side_path(file, ".zolva-hint.json"); }
std::optional<fs::path> import_cover_path(const fs::path& file) { return side_path(file, ".zolva-cover"); }

// Unset values and empty lists get no key at all, while a set but empty text is still written.
std::string import_hint_text(const ImportHint& h)
{
    platform::OrderedJson o = platform::OrderedJson::object();
    auto text = [&](const char* key, const std::optional<std::string>& v) {
        if (v)
            o[key] = *v;
    };
    auto list = [&](const char* key, const std::vector<std::string>& v) {
        if (!v.empty())
            o[key] = v;
    };
    text("addon", h.addon);
    text("title", h.title);
    list("authors", h.authors);
    text("description", h.description);
    text("language", h.language);
    text("series", h.series);
    if (h.series_index)
        o["series_index"] = *h.series_index;
    text("publisher", h.publisher);
    text("published", h.published);
    list("tags", h.tags);
    text("isbn", h.isbn);
    return platform::json_write(o);
}

platform::Result<void, std::error_code> write_import_hint_file(const fs::path& file, const ImportHint& hint)
{
    // A file with no companion path counts as success, with nothing written.
    auto p = import_hint_path(file);
    if (!p)
        return {};
    return write_bytes(*p, import_hint_text(hint));
}

platform::Result<void, std::error_code> write_import_cover_file(const fs::path& file, std::span<const uint8_t> bytes)
{
    auto p = import_cover_path(file);
    if (!p)
        return {};
    return write_bytes(*p, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Errors are ignored, as either file may not exist.
void remove_import_side_files(const fs::path& file)
{
    std::error_code ec;
    if (auto p = import_hint_path(file))
        fs::remove(*p, ec);
    if (auto p = import_cover_path(file))
        fs::remove(*p, ec);
}

// Walks the tree depth first. All levels share one now and add to the same removed count, which
// covers files but not folders.
void sweep_stale_staged_files(const fs::path& folder, const std::set<fs::path>& keep, std::chrono::nanoseconds age,
    uint64_t& removed, fs::file_time_type now)
{
    std::error_code ec;
    // Listed in full first, because removing entries during a directory walk may change what the
    // walk returns.
    std::vector<fs::directory_entry> entries;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        entries.push_back(*it);
    for (const auto& e : entries) {
        std::error_code sec;
        // Doesn't follow links, so a link to a folder is treated as a file and its target is never
        // entered.
        auto st = e.symlink_status(sec);
        if (!sec && fs::is_directory(st) && !fs::is_symlink(st)) {
            sweep_stale_staged_files(e.path(), keep, age, removed, now);
            std::error_code rec;
            fs::remove(e.path(), rec); // only an empty folder goes
            continue;
        }
        // The comparison is by path text, so keep must spell its paths from the same folder
        // prefix.
        if (keep.count(e.path().lexically_normal()) || keep.count(e.path()))
            continue;
        std::error_code tec;
        // With an age of 24 hours, a file 23 hours old stays and one exactly 24 hours old goes. A
        // time in the future also counts as stale, since its age can't be told.
        auto t = fs::last_write_time(e.path(), tec);
        // A link reports its target's time; a dangling one has none and goes.
        bool stale = tec || t > now || now - t >= age;
        if (!stale)
            continue;
        std::error_code rec;
        if (fs::remove(e.path(), rec))
            ++removed;
    }
}

} // namespace library
