/*
 * Finds book files in the inbox folders and passes them on once they have stopped changing. A scan
 * walks the folders into a table of sizes and modification times, compares it with what earlier
 * scans left pending, hashes the files that match and looks their digests up in the seen list.
 * What remains is queued as one batch and marked only when the queue took it. scan_mutex keeps
 * scans from overlapping, seen_mutex guards the tables, and wake_mutex serves the waiting loop.
 * The library's writer is released before a folder is walked.
 */
#include "app/library/InboxWatch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>

#include <openssl/evp.h>

#include "app/lib/AppState.h"
#include "app/library/ImportState.h"
#include "app/library/LibraryState.h"
#include "app/library/Open.h"
#include "app/settings/PerLibrary.h"
#include "meta/BookFormat.h"
#include "platform/Utf8.h"

namespace app::lib_open {

namespace fs = std::filesystem;

InboxState& inbox_state(ipc::AppHandle& app)
{
    app.states().try_manage(std::make_shared<InboxState>());
    return app.states().state<InboxState>();
}

// Loading under the lock keeps two first callers from both reading the file. The returned lock
// still holds seen_mutex, which is not recursive, so a caller must let it go before asking again.
std::unique_lock<std::mutex> lock_inbox_seen(InboxState& s, const fs::path& data_dir)
{
    std::unique_lock g(s.seen_mutex);
    if (!s.loaded) {
        s.pending.clear();
        s.hashed.clear();
        s.seen = load_inbox_seen(data_dir);
        s.loaded = true;
    }
    return g;
}

// Takes no lock itself, so the caller must hold seen_mutex. The seen list stays, but files have to
// be hashed again before they can be recognised.
void clear_inbox_cache(InboxState& s)
{
    s.pending.clear();
    s.hashed.clear();
}

std::optional<FileFacts> inbox_file_facts(const fs::path& p)
{
    // lstat does not follow a link, so a symlink fails the regular-file test.
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    auto size = static_cast<std::uint64_t>(st.st_size);
    if (size == 0 || size > INBOX_MAX_SIZE)
        return std::nullopt;
    // The seconds are signed, and casting a time before 1970 would wrap to a huge value. It stays
    // 0 instead, which a forced scan does not accept as old enough.
    std::uint64_t ns = 0;
    if (st.st_mtim.tv_sec >= 0)
        ns = static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000000000ULL + static_cast<std::uint64_t>(st.st_mtim.tv_nsec);
    return FileFacts { size, ns };
}

bool inbox_name_wanted(std::string_view name)
{
    if (name.empty() || name[0] == '.' || name.starts_with("~$"))
        return false;
    // Folding ASCII is enough for the fixed names and endings below: "Novel.EPUB.Part" is refused
    // for its ending.
    std::string lower(name);
    for (auto& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    if (lower == "thumbs.db" || lower == "ehthumbs.db" || lower == "desktop.ini" || lower == "icon\r")
        return false;
    for (std::string_view ext : { ".part", ".crdownload", ".download", ".tmp", ".temp", ".incomplete", ".filepart",
             ".opdownload", ".partial" })
        if (lower.ends_with(ext))
            return false;
    return meta::book_format_for_path(name).has_value();
}

void walk_inbox_folder(const fs::path& folder, int depth, std::map<fs::path, FileFacts>& found,
    const std::function<bool(const fs::path&, const FileFacts&)>& known_seen, std::size_t& counted)
{
    // Tested on entry and again in the loop, since a subfolder may use up the caps. The top folder
    // has depth 0, so folders up to INBOX_MAX_DEPTH levels below it are read.
    if (depth > INBOX_MAX_DEPTH || counted >= INBOX_SCAN_CAP || found.size() >= INBOX_TABLE_CAP)
        return;
    std::error_code ec;
    // With the error_code forms an unreadable folder does not throw; its loop ends and what was
    // found so far stays.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (counted >= INBOX_SCAN_CAP || found.size() >= INBOX_TABLE_CAP)
            return;
        std::error_code sec;
        // Looks at the entry itself, so a linked folder cannot lead the walk in circles or out of
        // the inbox.
        auto st = it->symlink_status(sec);
        if (sec || fs::is_symlink(st))
            continue;
        const std::string name = it->path().filename().native();
        if (!platform::is_valid_utf8(name))
            continue;
        if (fs::is_directory(st)) {
            if (!name.starts_with("."))
                walk_inbox_folder(it->path(), depth + 1, found, known_seen, counted);
            continue;
        }
        if (!inbox_name_wanted(name))
            continue;
        auto facts = inbox_file_facts(it->path());
        if (!facts)
            continue;
        found.emplace(it->path(), *facts);
        if (!known_seen(it->path(), *facts))
            ++counted;
    }
}

std::optional<std::string> hash_regular_file(const fs::path& p)
{
    // Without O_NONBLOCK, opening a FIFO that has no writer would hang. fstat then tests the very
    // file that was opened, which a second look at the path could not promise.
    int fd = ::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return std::nullopt;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    bool ok = ctx && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1;
    std::array<unsigned char, 65536> buf;
    while (ok) {
        auto n = ::read(fd, buf.data(), buf.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0)
            break;
        ok = EVP_DigestUpdate(ctx, buf.data(), static_cast<std::size_t>(n)) == 1;
    }
    unsigned char md[32];
    unsigned int len = 0;
    ok = ok && EVP_DigestFinal_ex(ctx, md, &len) == 1 && len == 32;
    // Success and failure both pass here, so the context and the descriptor are released either
    // way; EVP_MD_CTX_free accepts null.
    EVP_MD_CTX_free(ctx);
    ::close(fd);
    if (!ok)
        return std::nullopt;
    static const char* hex = "0123456789abcdef";
    std::string out(64, '0');
    for (int i = 0; i < 32; ++i) {
        // High half first: byte 0xA7 gives 'a', then '7'.
        out[2 * i] = hex[md[i] >> 4];
        out[2 * i + 1] = hex[md[i] & 15];
    }
    return out;
}

namespace {

// Tests both directions, because an inbox inside the library and a library inside the inbox would
// both let the walk pick up the library's own files.
bool overlaps(const fs::path& a, const fs::path& b)
{
    std::error_code ec;
    auto ca = fs::weakly_canonical(a, ec);
    if (ec)
        ca = a.lexically_normal();
    auto cb = fs::weakly_canonical(b, ec);
    if (ec)
        cb = b.lexically_normal();
    auto inside = [](const fs::path& x, const fs::path& y) {
        auto r = x.lexically_relative(y);
        // For /a/b against /a the relative path is "b" and for equal paths ".", both inside; /c
        // against /a starts with "..".
        return !r.empty() && *r.begin() != "..";
    };
    return inside(ca, cb) || inside(cb, ca);
}

std::uint64_t now_unix_ns()
{
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

} // namespace

ScanAnswer scan_inbox_folders(ipc::AppHandle& app, bool forced, std::uint64_t now_ns)
{
    auto* as = app.states().try_state<lib::AppState>();
    if (!as || !as->data_dir_ready)
        return {};
    auto& s = inbox_state(app);
    std::unique_lock scan(s.scan_mutex, std::defer_lock);
    // A forced scan waits its turn; a routine one gives way to the scan already running.
    if (forced)
        scan.lock();
    else if (!scan.try_lock())
        return {};

    fs::path library_folder;
    std::string uid;
    {
        auto lib = library_state(app).open_library();
        if (!lib)
            return {};
        // The folder and the uid are read under the writer, and the end of this block releases it,
        // so slow disk work does not hold up other writers.
        auto w = hold_writer(*lib);
        if (!w || lib->handle.read_only())
            return {};
        library_folder = lib->handle.folder;
        auto u = library::read_library_uid(lib->handle.writer);
        if (!u || u->empty())
            return {};
        uid = *u;
    }
    auto folders = settings::inbox_folders_for_library(settings::load_app_settings(as->data_dir), uid);
    if (folders.empty())
        return {};

    ScanAnswer answer;
    std::vector<std::pair<fs::path, SeenEntry>> candidates;
    {
        auto seen_lock = lock_inbox_seen(s, as->data_dir);
        // A path is known only while its size and time still equal those at hashing, so an edited
        // file is hashed again.
        auto known_seen = [&](const fs::path& p, const FileFacts& f) {
            auto it = s.hashed.find(p);
            return it != s.hashed.end() && it->second.facts == f && seen_contains(s.seen, uid, { it->second.sha256, f.size });
        };
        std::map<fs::path, FileFacts> found;
        std::size_t counted = 0;
        for (const auto& folder : folders) {
            std::error_code ec;
            if (!fs::is_directory(folder, ec) || fs::is_symlink(fs::symlink_status(folder, ec)) || overlaps(folder, library_folder))
                continue;
            walk_inbox_folder(folder, 0, found, known_seen, counted);
        }
        // Paths no longer found are forgotten, which keeps the tables from growing with files long
        // gone.
        std::erase_if(s.pending, [&](const auto& kv) { return !found.count(kv.first); });
        std::erase_if(s.hashed, [&](const auto& kv) { return !found.count(kv.first); });
        if (now_ns == 0)
            now_ns = now_unix_ns();
        for (const auto& [path, facts] : found) {
            if (known_seen(path, facts)) {
                s.pending.erase(path);
                continue;
            }
            // A forced scan skips the settling for a file last changed at least 2 s ago. The
            // comparison with now_ns must come first, as a time in the future would wrap the
            // unsigned subtraction. At 10 s, a change at 8 s passes, while one at 9 s must match
            // its pending entry.
            bool at_once = forced && facts.mtime_ns != 0 && facts.mtime_ns <= now_ns && now_ns - facts.mtime_ns >= 2000000000ULL;
            auto pend = s.pending.find(path);
            bool ready = at_once || (pend != s.pending.end() && pend->second == facts);
            if (!ready) {
                s.pending[path] = facts;
                answer.again = true;
                continue;
            }
            auto digest = hash_regular_file(path);
            if (!digest) {
                answer.again = true;
                continue;
            }
            // Checked again after hashing, because a file written to meanwhile may have a digest
            // that fits neither its old nor its new content.
            auto after = inbox_file_facts(path);
            if (!after) {
                s.pending.erase(path);
                continue;
            }
            if (!(*after == facts)) {
                s.pending[path] = *after;
                answer.again = true;
                continue;
            }
            s.hashed[path] = { facts, *digest };
            // A candidate keeps its pending entry until the queue accepts it, so after a refusal
            // an unchanged file is ready at the next scan.
            SeenEntry e { *digest, facts.size };
            if (seen_contains(s.seen, uid, e))
                s.pending.erase(path);
            else
                candidates.emplace_back(path, e);
        }
    }
    if (candidates.empty())
        return answer;
    std::vector<fs::path> paths;
    for (const auto& c : candidates)
        paths.push_back(c.first);
    auto q = queue_import_files(app, uid, paths);
    if (!q) {
        std::fprintf(stderr, "inbox import: %s\n", q.error().message.c_str());
        return answer;
    }
    // Nothing is marked here or after the error above, so a later scan can offer the same contents
    // again.
    if (*q != Queued::queued)
        return answer;
    auto seen_lock = lock_inbox_seen(s, as->data_dir);
    for (const auto& [path, e] : candidates) {
        mark_inbox_seen(s.seen, uid, e);
        s.pending.erase(path);
    }
    // A failed save is only logged; the marks still hold in memory.
    if (auto w = save_inbox_seen(s.seen, as->data_dir); !w)
        std::fprintf(stderr, "inbox seen save: %s\n", w.error().c_str());
    answer.handed = candidates.size();
    return answer;
}

void wake_inbox_watch(ipc::AppHandle& app)
{
    auto& s = inbox_state(app);
    {
        // Setting the flag under the mutex keeps a wake that arrives during a scan from being
        // lost: the loop finds it set and skips the wait.
        std::lock_guard g(s.wake_mutex);
        s.wake_flag = true;
    }
    s.wake.notify_all();
}

void run_inbox_watch(ipc::AppHandle& app)
{
    auto& s = inbox_state(app);
    for (;;) {
        auto a = scan_inbox_folders(app, false);
        std::unique_lock g(s.wake_mutex);
        // Waits 4 s when files are still settling, otherwise 15 s. A spurious wake-up only brings
        // the next scan forward.
        if (!s.wake_flag)
            s.wake.wait_for(g, a.again ? std::chrono::milliseconds(4000) : std::chrono::milliseconds(15000));
        s.wake_flag = false;
    }
}

} // namespace app::lib_open
