/*
 * Finds new book files that appear inside the open library's folder and queues them for import.
 * Each scan takes a snapshot of what the database knows, walks the folder without holding the
 * database, and compares the finds with PickupMemory, which lasts between scans. A file is handed
 * over once it looks the same in two scans and its last change is old enough. Files handed over
 * are kept in a list in the data folder, so an unchanged file is not offered again after a
 * restart.
 */
#include "app/library/Pickup.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "app/library/ImportPaths.h"
#include "app/library/ImportState.h"
#include "app/library/LibraryState.h"
#include "app/library/Open.h"
#include "app/library/Upkeep.h"
#include "library/FileNames.h"
#include "library/Files.h"
#include "library/Names.h"
#include "platform/Utf8.h"

namespace app::lib_open {

namespace fs = std::filesystem;

namespace {

// Keys are lower case and compared exactly. The count is part of the type: one key too many does
// not compile, and one too few leaves an empty entry that would match an empty key.
constexpr std::array<std::string_view, 28> BOOK_KEYS { "epub", "kepub", "fb2", "fb2.zip", "fbz", "pdf", "mobi", "azw",
    "azw3", "azw4", "kfx", "djvu", "djv", "cbz", "cbr", "cb7", "txt", "rtf", "doc", "docx", "odt", "lit", "lrf", "pdb",
    "prc", "chm", "htmlz", "txtz" };

// Folds only A to Z, independent of the locale; other bytes must match exactly.
bool iequals_ascii(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

PickupMemory& memory(ipc::AppHandle& app)
{
    app.states().try_manage(std::make_shared<PickupMemory>());
    return app.states().state<PickupMemory>();
}

// What the walk compares against, copied out so that the writer is free during the walk. known
// holds path keys; missing maps a file size to the digests of lost files of that size.
struct Snapshot {
    std::unordered_set<std::string> known;
    std::unordered_map<std::uint64_t, std::set<std::string>> missing;
    fs::path folder;
};

// Gives nothing for a closed or read-only library, and also when a query fails, since a partial
// list would make known files look new.
std::optional<Snapshot> take_snapshot(LibraryState& s)
{
    auto lib = s.open_library();
    if (!lib)
        return std::nullopt;
    auto w = hold_writer(*lib);
    if (!w || lib->handle.read_only())
        return std::nullopt;
    auto& c = lib->handle.writer;
    Snapshot snap;
    auto each = [&](std::string_view sql, auto&& row) -> bool {
        auto st = c.prepare(sql);
        if (!st)
            return false;
        for (;;) {
            auto r = st->step();
            if (!r)
                return false;
            if (!*r)
                return true;
            row(*st);
        }
    };
    // Targets of rename jobs count as known, so a file already moved to its new name is not taken
    // for a new one. They are plain paths and need path_key_of, while path_key is stored ready for
    // use.
    bool ok = each("SELECT path_key FROM files", [&](auto& st) { snap.known.insert(st.text(0)); })
        && each("SELECT to_path FROM rename_jobs WHERE to_path IS NOT NULL",
            [&](auto& st) { snap.known.insert(library::path_key_of(st.text(0))); })
        && each("SELECT size, sha256 FROM files WHERE missing = 1",
            [&](auto& st) { snap.missing[static_cast<std::uint64_t>(st.i64(0))].insert(st.text(1)); });
    if (!ok)
        return std::nullopt;
    snap.folder = lib->handle.folder;
    return snap;
}

struct Candidate {
    std::string rel;
    PickupFacts facts;
};

// Goes through the tree with its own stack instead of recursion. The prefix is empty for the
// library folder and ends in a slash below it, so prefix plus name is the relative path. A read
// error ends only the folder it occurs in.
void walk(const Snapshot& snap, std::vector<Candidate>& out)
{
    std::vector<std::pair<fs::path, std::string>> stack { { snap.folder, "" } };
    while (!stack.empty()) {
        auto [folder, prefix] = stack.back();
        stack.pop_back();
        std::error_code ec;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().native();
            if (!platform::is_valid_utf8(name))
                continue;
            struct stat st {};
            // lstat does not follow links, so symbolic links are skipped and cannot lead the walk
            // out of the folder or round in a circle.
            if (::lstat(it->path().c_str(), &st) != 0 || S_ISLNK(st.st_mode))
                continue;
            const std::string rel = prefix + name;
            if (S_ISDIR(st.st_mode)) {
                if (!is_pickup_ignored_name(name))
                    stack.emplace_back(it->path(), rel + "/");
                continue;
            }
            if (!S_ISREG(st.st_mode))
                continue; // FIFOs, sockets and devices are no book files
            bool ignored = false;
            // Tests each part of the path. For a/b.epub, b is 0 and then 2, giving a and b.epub;
            // the next b is 9, past the length of 8, and the loop ends.
            for (std::size_t b = 0, e; b <= rel.size(); b = e + 1) {
                e = rel.find('/', b);
                if (e == std::string::npos)
                    e = rel.size();
                ignored |= is_pickup_ignored_name(std::string_view(rel).substr(b, e - b));
            }
            if (ignored)
                continue;
            auto key = library::format_key_for_path(name);
            if (!key || !is_pickup_book_key(*key))
                continue;
            // An empty file is passed over for now; a later scan can take it once it has content.
            if (snap.known.count(library::path_key_of(rel)) || st.st_size == 0)
                continue;
            auto size = static_cast<std::uint64_t>(st.st_size);
            // Only a file whose size matches a lost one is hashed, which spares reading the
            // others. If hashing fails, the file stays a candidate.
            if (auto m = snap.missing.find(size); m != snap.missing.end())
                if (auto d = library::file_sha256(it->path()); d && m->second.count(d->sha256))
                    continue; // the lost file of a book, for the rescan to find again
            // Times before 1970 become 0. Five seconds and 250000000 nanoseconds give 5250.
            std::int64_t ms = st.st_mtim.tv_sec < 0 ? 0 : st.st_mtim.tv_sec * 1000 + st.st_mtim.tv_nsec / 1000000;
            out.push_back({ rel, { size, ms } });
        }
    }
}

std::int64_t wall_ms()
{
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    return ms < 0 ? 0 : ms;
}

// from_chars takes no leading plus, so one is removed here and a second is refused. The number
// must fill the whole text and fit the type.
template <class T>
bool parse_number(std::string_view t, T& out)
{
    if (!t.empty() && t[0] == '+')
        t.remove_prefix(1);
    if (t.empty() || t[0] == '+')
        return false;
    auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), out);
    return ec == std::errc() && p == t.data() + t.size();
}

} // namespace

bool is_pickup_ignored_name(std::string_view name)
{
    if (name.empty())
        return false;
    if (name[0] == '.' || (name.size() >= 2 && name.starts_with("~$")) || library::is_system_clutter_name(name))
        return true;
    return iequals_ascii(name, "System Volume Information") || iequals_ascii(name, "$recycle.bin");
}

bool is_pickup_book_key(std::string_view key)
{
    return std::find(BOOK_KEYS.begin(), BOOK_KEYS.end(), key) != BOOK_KEYS.end();
}

// Reads one file per line as size, time and relative path, parted by tabs. Lines with fewer fields
// or a bad number are skipped, a repeated path keeps its last entry, and text that is not valid
// UTF-8 gives an empty list.
std::map<std::string, PickupFacts> parse_pickup_handed(std::string_view text)
{
    std::map<std::string, PickupFacts> out;
    if (!platform::is_valid_utf8(text))
        return out;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        start = end == std::string_view::npos ? text.size() : end + 1;
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        auto t1 = line.find('\t');
        if (t1 == std::string_view::npos)
            continue;
        auto t2 = line.find('\t', t1 + 1);
        if (t2 == std::string_view::npos)
            continue;
        PickupFacts f;
        if (!parse_number(line.substr(0, t1), f.size) || !parse_number(line.substr(t1 + 1, t2 - t1 - 1), f.mtime_ms))
            continue;
        out[std::string(line.substr(t2 + 1))] = f;
    }
    return out;
}

std::string write_pickup_handed(const std::map<std::string, PickupFacts>& handed)
{
    std::vector<std::string> lines;
    for (const auto& [rel, f] : handed) {
        // A tab or line break in the path would break the line format, so such files are left out
        // of the saved list.
        if (rel.find_first_of("\t\r\n") != std::string::npos)
            continue;
        lines.push_back(std::to_string(f.size) + "\t" + std::to_string(f.mtime_ms) + "\t" + rel + "\n");
    }
    // Sorts whole lines as text, so size 1000 comes before 200.
    std::sort(lines.begin(), lines.end());
    std::string out;
    for (const auto& l : lines)
        out += l;
    return out;
}

void set_pickup_settling(ipc::AppHandle& app, std::optional<std::string> name)
{
    auto& s = import_state(app);
    {
        std::lock_guard g(s.settling_mutex);
        // An unchanged name returns early, so the import progress is not sent again on each scan.
        if (s.settling == name)
            return;
        s.settling = std::move(name);
    }
    import_state_set(app, import_progress(app), true);
}

void pickup_scan(ipc::AppHandle& app, std::int64_t now_ms)
{
    auto& mem = memory(app);
    // One scan at a time: a second caller returns at once, and Clear lowers the flag on whichever
    // return path the first one takes.
    if (mem.running.exchange(true))
        return;
    struct Clear {
        std::atomic<bool>& f;
        ~Clear() { f.store(false); }
    } clear { mem.running };
    auto& ls = library_state(app);
    {
        std::lock_guard g(ls.main);
        ls.upkeep.last_pickup_at = Steady::now();
    }
    auto snap = take_snapshot(ls);
    if (!snap) {
        {
            std::lock_guard g(ls.main);
            ls.upkeep.pickup_waiting = false;
        }
        set_pickup_settling(app, std::nullopt);
        return;
    }
    std::vector<Candidate> candidates;
    walk(*snap, candidates);
    // Directory order is arbitrary; sorting keeps the file named as settling the same from scan to
    // scan.
    std::sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) { return a.rel < b.rel; });
    const fs::path list_file = snap->folder / library::DATA_FOLDER / "pickup-handed.tsv";

    std::vector<fs::path> hand;
    std::optional<std::string> settling;
    {
        std::lock_guard g(mem.mutex);
        // The remembered paths are relative, so they mean nothing in another library folder. The
        // memory starts afresh and the handed list is read from the new one.
        if (mem.root != snap->folder) {
            mem.root = snap->folder;
            mem.first_settling.reset();
            mem.previous.clear();
            mem.handed.clear();
            mem.awaiting.clear();
            mem.dirty = false;
            std::ifstream in(list_file, std::ios::binary);
            if (in) {
                std::ostringstream t;
                t << in.rdbuf();
                mem.handed = parse_pickup_handed(t.str());
            }
        }
        // Returns before previous is replaced, so the next scan still compares with the facts from
        // the last full one.
        if (library_job_check(app))
            return;
        // Zero stands for the present time; other values are used as given.
        if (now_ms == 0)
            now_ms = wall_ms();
        mem.awaiting.clear();
        mem.first_settling.reset();
        std::map<std::string, PickupFacts> seen;
        for (const auto& c : candidates) {
            auto h = mem.handed.find(c.rel);
            auto p = mem.previous.find(c.rel);
            // A handed file is left alone until its size or time changes. Otherwise it needs the
            // same facts as in the last scan and an age of at least PICKUP_SETTLE_MS. The age is
            // compared unsigned: with now 1000 and a file time of 5000, the difference of -4000
            // wraps to a huge number, so a file dated in the future does not wait for the clock to
            // catch up.
            if (h != mem.handed.end() && h->second == c.facts) {
                // left alone
            } else if (p != mem.previous.end() && p->second == c.facts
                && static_cast<std::uint64_t>(now_ms - c.facts.mtime_ms) >= static_cast<std::uint64_t>(PICKUP_SETTLE_MS)) {
                if (auto full = library::join_rel_path(snap->folder, c.rel)) {
                    mem.awaiting[full->string()] = { c.rel, c.facts };
                    hand.push_back(*full);
                }
            } else if (!mem.first_settling) {
                mem.first_settling = c.rel;
            }
            seen[c.rel] = c.facts;
        }
        auto before = mem.handed.size();
        // Forgets files that are no longer candidates, either because they are gone or because the
        // library knows them by now.
        std::erase_if(mem.handed, [&](const auto& kv) { return !seen.count(kv.first); });
        if (mem.handed.size() != before)
            mem.dirty = true;
        // Every candidate is noted here, so a new file is handed over in its second scan at the
        // earliest.
        mem.previous = std::move(seen);
        if (mem.first_settling) {
            auto slash = mem.first_settling->rfind('/');
            settling = slash == std::string::npos ? *mem.first_settling : mem.first_settling->substr(slash + 1);
        }
    }
    {
        std::lock_guard g(ls.main);
        ls.upkeep.pickup_waiting = settling.has_value();
    }
    set_pickup_settling(app, settling);

    if (!hand.empty()) {
        std::fprintf(stderr, "picked up %zu files from the library folder\n", hand.size());
        // Read before the worker is started below, to tell whether these files join a job under
        // way or begin a new one.
        auto state = import_progress(app).state;
        const bool active = state == events::JobState::Running || state == events::JobState::Paused
            || state == events::JobState::Interrupted;
        auto items = collect_import_items(hand);
        std::optional<ipc::IpcError> failure;
        if (auto lib = ls.open_library(); !lib) {
            failure = library_not_open_error();
        } else {
            auto w = hold_writer(*lib);
            if (!w)
                failure = library_not_open_error();
            else if (auto q = library::queue_import_items(lib->handle, items); !q)
                failure = into_ipc_error(q.error());
        }
        {
            std::lock_guard g(ls.main);
            build_library_status(ls);
        }
        // On failure the files are not marked as handed, so the next scan can offer them again.
        if (failure) {
            std::fprintf(stderr, "pick-up import: %s\n", failure->message.c_str());
        } else {
            auto& is = import_state(app);
            const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(items.size(), UINT32_MAX));
            // A job under way has its count raised; a new one starts its own count, drops the old
            // reader summary and sets the pause gate to run.
            if (active) {
                is.picked_up.fetch_add(n);
            } else {
                is.picked_up.store(n);
                {
                    std::lock_guard g(is.reader_mutex);
                    is.reader_import_summary.reset();
                }
                forget_reader_import(app);
                is.gate.set(JobPauseGate::run);
            }
            spawn_import_worker(app);
            std::lock_guard g(mem.mutex);
            for (const auto& full : hand) {
                auto it = mem.awaiting.find(full.string());
                if (it == mem.awaiting.end())
                    continue;
                // Recorded with the facts seen in the scan, so a file that changed since then no
                // longer matches and is looked at again.
                mem.handed[it->second.first] = it->second.second;
                mem.awaiting.erase(it);
                mem.dirty = true;
            }
        }
    }
    std::lock_guard g(mem.mutex);
    // Reached without new files too, since dropped entries also set dirty. A failed write leaves
    // dirty set, and the next scan that gets this far tries again.
    if (mem.dirty) {
        if (auto w = library::write_file_replacing(list_file, write_pickup_handed(mem.handed)); !w)
            std::fprintf(stderr, "pick-up list: %s\n", library::display_library_error(library::map_io_error(w.error())).c_str());
        else
            mem.dirty = false;
    }
}

} // namespace app::lib_open
