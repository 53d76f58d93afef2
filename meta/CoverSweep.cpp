/*
 * Deletes cached pictures and thumbnails that no current key list names. A sweep first saves the
 * caller's keys as this library's list, then merges in the other libraries' lists, and only then
 * looks at the store's files. That order matters, because the merged set decides which pictures
 * the later steps must leave alone. Unlisted files go by age first; if the store is still too
 * large, the rest go key by key. What one run tells the next is on disk: the lists, the marker
 * file and their modification times.
 */
#include "meta/CoverSweep.h"

#include "meta/Unicode.h"

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>
#include <vector>

namespace meta {

namespace {

using Clock = std::chrono::system_clock;
namespace fs = std::filesystem;

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Either case passes, so keys are lowered before they enter the kept set or are looked up in it.
bool is_hex_key(std::string_view s)
{
    return s.size() == 64 && std::all_of(s.begin(), s.end(), is_hex);
}

std::string lower(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return out;
}

std::optional<Clock::time_point> mtime_of(const fs::path& p, bool follow = true)
{
    struct stat st;
    if ((follow ? ::stat(p.c_str(), &st) : ::lstat(p.c_str(), &st)) != 0)
        return std::nullopt;
    return Clock::time_point(std::chrono::duration_cast<Clock::duration>(
        std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
}

// A time ahead of the clock counts as not old. The test is strict: with an age of 86400 seconds, a
// file exactly one day old stays.
bool older_than(Clock::time_point now, Clock::time_point t, std::chrono::seconds age)
{
    if (t > now)
        return false;
    return now - t > age;
}

// The key of a cached picture or thumbnail name.
std::optional<std::string> cached_key(std::string_view name)
{
    // Splitting at the first dot means a name with a second dot, such as "<key>.old.jpg", has the
    // extension "old.jpg" and gives no key. The sweep neither deletes nor counts such files.
    std::size_t dot = name.find('.');
    if (dot == std::string_view::npos)
        return std::nullopt;
    std::string_view key = name.substr(0, dot), ext = name.substr(dot + 1);
    if (!is_hex_key(key) || !(ext == "jpg" || ext == "png" || ext == "gif" || ext == "webp"))
        return std::nullopt;
    return lower(key);
}

struct Listed {
    fs::path path;
    std::string name;
    std::uint64_t size = 0;
    Clock::time_point mtime;
};

bool remove_file(const fs::path& p) { return ::unlink(p.c_str()) == 0; }

} // namespace

std::optional<CoverSweepReport> sweep_cover_cache(const fs::path& root, std::string_view library_id,
    const std::set<std::string>& keys, Clock::time_point now)
{
    // The id becomes part of a file name below; hex digits alone rule out slashes and dots.
    if (library_id.empty() || library_id.size() > 64 || !std::all_of(library_id.begin(), library_id.end(), is_hex))
        return std::nullopt;
    const fs::path libraries = root / "libraries";
    std::error_code ec;
    fs::create_directories(libraries, ec);
    if (ec)
        return std::nullopt;

    // The marker's modification time records when lists began in this store. Later sweeps only
    // read it, since writing it again would restart the waiting period computed below.
    const fs::path marker = libraries / "since";
    Clock::time_point start = now;
    if (fs::is_regular_file(marker, ec)) {
        auto t = mtime_of(marker);
        if (!t)
            return std::nullopt;
        start = *t;
    } else {
        int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0)
            return std::nullopt;
        ::close(fd);
    }

    std::vector<std::string> listed;
    for (const auto& k : keys)
        if (is_hex_key(k))
            listed.push_back(k);
    std::sort(listed.begin(), listed.end());
    std::string text;
    for (const auto& k : listed)
        text += k + "\n";
    // A list without keys still needs one byte: streaming an empty file into the stringstream sets
    // its fail bit, and another library's sweep would then stop as if the list were unreadable.
    if (listed.empty())
        text = "\n";
    const std::string own_name = std::string(library_id) + ".txt";
    // The name does not end in ".txt", so a sweep reading the lists passes over an unfinished one.
    const fs::path temp = libraries / (".partial-" + std::string(library_id) + "-" + std::to_string(::getpid()));
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << text;
        // Closing before the check brings out write errors that were still buffered.
        out.close();
        if (!out || ::rename(temp.c_str(), (libraries / own_name).c_str()) != 0)
            return std::nullopt;
    }

    std::unordered_set<std::string> keep;
    for (const auto& k : listed)
        keep.insert(lower(k));
    fs::directory_iterator it(libraries, ec);
    if (ec)
        return std::nullopt;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            return std::nullopt;
        std::string name = it->path().filename().string();
        if (name == own_name || !name.ends_with(".txt"))
            continue;
        auto t = mtime_of(it->path());
        // Each sweep rewrites its own list and so renews its time; a list expires when its library
        // has not been swept for over 180 days.
        if (t && older_than(now, *t, kListLifetime)) {
            std::error_code rm;
            fs::remove(it->path(), rm);
            continue;
        }
        // A recent list that cannot be read stops the sweep: its keys might
        // be the only ones protecting some pictures.
        if (!fs::is_regular_file(it->path(), ec))
            return std::nullopt;
        std::ifstream in(it->path(), std::ios::binary);
        std::stringstream body;
        if (!in || !(body << in.rdbuf()))
            return std::nullopt;
        std::string line;
        while (std::getline(body, line)) {
            std::string_view t2 = trim(line);
            if (is_hex_key(t2))
                keep.insert(lower(t2));
        }
    }

    // A library that has not swept yet has no list, so its pictures look unlisted. With a marker
    // 10 days old, unlisted files must therefore be over 180 days old to go; with one 200 days
    // old, over 1 day is enough.
    const bool young_lists = now < start || now - start < kListLifetime;
    const std::chrono::seconds min_age = young_lists ? kListLifetime : kShortAge;

    std::vector<Listed> files;
    for (const char* top : { "covers", "thumbs" }) {
        fs::directory_iterator outer(root / top, ec);
        if (ec)
            continue;
        for (; outer != fs::directory_iterator(); outer.increment(ec)) {
            if (ec)
                break;
            std::error_code ec2;
            fs::directory_iterator inner(outer->path(), ec2);
            if (ec2)
                continue;
            for (; inner != fs::directory_iterator(); inner.increment(ec2)) {
                if (ec2)
                    break;
                struct stat st;
                if (::lstat(inner->path().c_str(), &st) != 0 || S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode))
                    continue;
                files.push_back(Listed { inner->path(), inner->path().filename().string(), std::uint64_t(st.st_size),
                    *mtime_of(inner->path(), false) });
            }
        }
    }

    CoverSweepReport report;
    // Holds pointers into `files`, which must not grow from here on.
    std::map<std::string, std::vector<const Listed*>> candidates;
    std::uint64_t candidate_bytes = 0;
    auto removed = [&](const Listed& f) {
        ++report.removed_files;
        report.removed_bytes += f.size;
    };
    for (const auto& f : files) {
        // A recent temporary file may still be in use by a writer, so it gets a day whatever the
        // age of the lists.
        if (f.name.starts_with(".partial-")) {
            if (older_than(now, f.mtime, kShortAge) && remove_file(f.path))
                removed(f);
            continue;
        }
        auto key = cached_key(f.name);
        if (!key)
            continue;
        if (keep.count(*key)) {
            report.remaining_bytes += f.size;
            continue;
        }
        if (older_than(now, f.mtime, min_age) && remove_file(f.path)) {
            removed(f);
            continue;
        }
        // Files too young to go, and those whose removal failed, still count and can be trimmed
        // below.
        candidates[*key].push_back(&f);
        candidate_bytes += f.size;
    }
    report.remaining_bytes += candidate_bytes;
    if (report.remaining_bytes <= kStoreTrimAbove)
        return report;

    struct Group {
        Clock::time_point oldest;
        const std::vector<const Listed*>* files;
    };
    std::vector<Group> groups;
    for (const auto& [key, list] : candidates) {
        // A key's picture and thumbnail form one group, dated by the older of its files, so they
        // are trimmed together.
        Clock::time_point oldest = list.front()->mtime;
        for (const auto* f : list)
            oldest = std::min(oldest, f->mtime);
        groups.push_back(Group { oldest, &list });
    }
    std::sort(groups.begin(), groups.end(), [](const Group& a, const Group& b) { return a.oldest < b.oldest; });
    // Trimming starts above 1073741824 bytes and stops below 966367639, which leaves about 107
    // million bytes of room before the next trim. Listed files are not candidates, so they alone
    // can keep the store above the target.
    for (const auto& g : groups) {
        if (report.remaining_bytes < kStoreTrimTo)
            break;
        for (const auto* f : *g.files) {
            if (!remove_file(f->path))
                continue;
            removed(*f);
            report.remaining_bytes -= std::min(report.remaining_bytes, f->size);
        }
    }
    return report;
}

} // namespace meta
