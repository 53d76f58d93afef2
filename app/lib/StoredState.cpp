/*
 * Reads small stored files that may be damaged, and removes leftover work folders. Bad content
 * never stops the caller: unusable lines are skipped, unusable versions give no value, and an
 * unusable sync file is renamed. File system errors during the sweep and the rename are ignored.
 */
#include "app/lib/StoredState.h"

#include <fstream>
#include <sstream>
#include <sys/stat.h>

#include "platform/Json.h"
#include "platform/Utf8.h"

namespace app::lib {

namespace {
// Counts read from files can be anything; they never wrap.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }
} // namespace

WaitingList parse_waiting_list(std::string_view raw)
{
    WaitingList list;
    std::string text = platform::utf8_lossy(raw);
    std::size_t start = 0;
    // The bound includes text.size() so that a last line without a newline is read. For "a\n" the
    // second pass starts at 2, finds an empty line and sets start to 3, which ends the loop.
    while (start <= text.size()) {
        auto end = text.find('\n', start);
        std::string_view line(text.data() + start, (end == std::string::npos ? text.size() : end) - start);
        start = end == std::string::npos ? text.size() + 1 : end + 1;
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        if (line.empty())
            continue;
        auto v = platform::json_read_strict(line);
        // An object with more than one member is skipped whole, even if one of them is a valid
        // path.
        if (!v.ok() || !v->is_object() || v->size() != 1)
            continue;
        const auto& obj = v.value();
        if (auto p = obj.find("path"); p != obj.end() && p->is_string()) {
            // Paths beyond the limit are counted, not kept: 100002 paths and a line with a dropped
            // count of 5 give 100000 entries and a count of 7.
            if (list.entries.size() >= kMaxWaitingEntries)
                list.dropped = saturating_add(list.dropped, 1);
            else
                list.entries.push_back(p->get<std::string>());
        } else if (auto d = obj.find("dropped"); d != obj.end() && d->is_number_unsigned()) {
            list.dropped = saturating_add(list.dropped, d->get<std::uint64_t>());
        }
    }
    return list;
}

void sweep_device_work_folders(const std::filesystem::path& folder, std::string_view prefix)
{
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(folder, ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec)) {
        std::string name = it->path().filename().string();
        // For the prefix "kobo-reading-" of 13 characters the name must have exactly 45. The
        // length test also makes sure that the substr below starts inside the name.
        if (name.size() != prefix.size() + 32 || !name.starts_with(prefix))
            continue;
        bool hex = true;
        for (char c : std::string_view(name).substr(prefix.size()))
            hex &= (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
        if (!hex)
            continue;
        struct stat st {};
        // lstat looks at the entry itself, so a link to a folder is not taken for a folder.
        if (::lstat(it->path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            continue; // links and files stay
        std::error_code rm;
        std::filesystem::remove_all(it->path(), rm);
    }
}

std::optional<std::uint64_t> reader_lists_version(std::string_view bytes)
{
    auto v = platform::json_read_strict(bytes);
    if (!v.ok() || !v->is_object())
        return std::nullopt;
    auto ver = v->find("version");
    if (ver == v->end() || !ver->is_number_unsigned())
        return std::nullopt;
    auto n = ver->get<std::uint64_t>();
    // Versions 0 and 1 pass, and a file with version 2 gives nothing.
    if (n > 1)
        return std::nullopt;
    return n;
}

bool check_sync_file(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    // A file that cannot be opened, or does not exist, is reported as unusable but not renamed.
    if (!in)
        return false;
    std::stringstream ss;
    ss << in.rdbuf();
    auto v = platform::json_read_strict(ss.str());
    bool usable = v.ok() && v->is_object() && v->contains("version") && (*v)["version"].is_number_unsigned()
        && (*v)["version"].get<std::uint64_t>() == 1;
    if (!usable) {
        in.close();
        std::error_code ec;
        auto bad = file;
        // Only the extension ".json" is replaced, so sync.json becomes sync.json.bad. The rename
        // replaces an earlier file of that name.
        bad.replace_extension(".json.bad");
        std::filesystem::rename(file, bad, ec);
    }
    return usable;
}

} // namespace app::lib
