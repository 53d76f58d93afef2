/*
 * Serves book covers and thumbnails for a custom URI scheme. serve_cover_request answers
 * thumbnails from memory where it can, including remembered misses, and hands the rest to
 * `blocking`, where load_cover_for_uri searches the disk cache, the library and finally the book
 * itself. What it finds or fails to find for a thumbnail goes back into the shared CoverMemory.
 * That memory has its own mutex, which callers take before using its methods; the library pointer
 * has another.
 */
#include "app/covers/CoverScheme.h"

#include <fstream>
#include <map>
#include <mutex>
#include <deque>
#include <set>
#include <sstream>
#include <sys/stat.h>

#include "meta/CoverStore.h"
#include "meta/ReadMetadata.h"
#include "platform/Utf8.h"

namespace app::covers {

namespace fs = std::filesystem;

namespace {

// Keys are exactly 64 lowercase hex digits. They are later used to find files in the cache, and
// this rule keeps slashes and dots out of them.
bool is_key(std::string_view key)
{
    if (key.size() != 64)
        return false;
    for (char c : key)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

std::optional<std::string> read_all(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::stringstream ss;
    ss << in.rdbuf();
    // An empty file gives an empty string, not nothing: copying no characters sets the fail bit of
    // `ss`, and that stream is not tested.
    if (in.bad())
        return std::nullopt;
    return ss.str();
}

// stat follows symbolic links, so a link to a regular file counts as one.
bool is_plain_file(const fs::path& p)
{
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string mime_of(const fs::path& p)
{
    auto ext = p.extension().string();
    for (auto& c : ext)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext == ".png")
        return "image/png";
    if (ext == ".gif")
        return "image/gif";
    if (ext == ".webp")
        return "image/webp";
    return "image/jpeg";
}

bool store(const fs::path& root, std::string_view key, std::string bytes, std::string mime)
{
    try {
        meta::MetaCover cover { std::vector<std::uint8_t>(bytes.begin(), bytes.end()), std::move(mime) };
        return meta::store_cover_image(root, key, cover).ok();
    } catch (...) {
        return false; // a fault inside a store is a failed store
    }
}

CoverMemory& cache()
{
    static CoverMemory c;
    return c;
}

std::mutex g_library_mutex;
std::shared_ptr<CoverLibrary> g_library;

// Returns a shared owner, so a request that is still running keeps its library alive when
// set_cover_library replaces it.
std::shared_ptr<CoverLibrary> current_library()
{
    std::lock_guard lock(g_library_mutex);
    return g_library;
}

} // namespace

// The size is taken off before the erase, which invalidates `it`. The subtraction is capped
// because the unsigned total would otherwise wrap round.
void CoverMemory::drop_entry(std::map<std::string, Entry, std::less<>>::iterator it)
{
    total_bytes -= std::min<std::uint64_t>(total_bytes, it->second.bytes.size());
    thumbnails.erase(it);
}

void CoverMemory::remember(const std::string& key, std::string bytes)
{
    // Done before the size check, so a thumbnail too large to keep still ends the remembered miss.
    misses.erase(key);
    if (bytes.size() > kMaxCachedThumbnail)
        return;
    // An older entry for the same key goes first, or its bytes would stay in the total after being
    // replaced.
    if (auto it = thumbnails.find(key); it != thumbnails.end())
        drop_entry(it);
    // Evicts the least recently used thumbnail, found by a scan for the lowest `last_use`, until
    // the new one fits. The emptiness test keeps the scan from dereferencing the end of the map.
    while (total_bytes + bytes.size() > kMaxCachedBytes && !thumbnails.empty()) {
        auto oldest = thumbnails.begin();
        for (auto it = thumbnails.begin(); it != thumbnails.end(); ++it)
            if (it->second.last_use < oldest->second.last_use)
                oldest = it;
        drop_entry(oldest);
    }
    ++use_counter;
    total_bytes += bytes.size();
    thumbnails[key] = Entry { std::move(bytes), use_counter };
}

void CoverMemory::miss(const std::string& key)
{
    if (thumbnails.contains(key) || misses.contains(key))
        return;
    // `miss_order` can hold keys that have already left `misses`, because remember and
    // cover_cache_forget erase from the set alone. Both sizes are therefore limited, and erasing a
    // key that is no longer in the set does nothing.
    while ((misses.size() >= kMaxMisses || miss_order.size() >= kMaxMisses) && !miss_order.empty()) {
        misses.erase(miss_order.front());
        miss_order.pop_front();
    }
    misses.insert(key);
    miss_order.push_back(key);
}

std::optional<std::string> CoverMemory::hit(std::string_view key)
{
    auto it = thumbnails.find(key);
    if (it == thumbnails.end())
        return std::nullopt;
    it->second.last_use = ++use_counter;
    // Returned as a copy, so the caller can release the lock before sending it.
    return it->second.bytes;
}

void set_cover_library(std::shared_ptr<CoverLibrary> library)
{
    std::lock_guard lock(g_library_mutex);
    g_library = std::move(library);
}

std::optional<CoverRequest> parse_cover_uri_path(std::string_view path)
{
    if (path.empty())
        path = "/";
    // "/thumb/" and "/cover/" are both seven characters, so a valid path has 71. The length is
    // tested first, which makes the fixed positions below valid to read.
    if (path.size() != 1 + 5 + 1 + 64 || path[0] != '/' || path[6] != '/')
        return std::nullopt;
    auto word = path.substr(1, 5);
    auto key = path.substr(7);
    if (!is_key(key))
        return std::nullopt;
    if (word == "thumb")
        return CoverRequest { CoverKind::Thumb, std::string(key) };
    if (word == "cover")
        return CoverRequest { CoverKind::Cover, std::string(key) };
    return std::nullopt;
}

CoverResponse response_with_nosniff(int status) { return { status, { { "X-Content-Type-Options", "nosniff" } }, {} }; }

CoverResponse build_cover_response(std::string_view method, std::optional<std::string_view> origin, std::string_view mime,
    std::string bytes)
{
    auto r = response_with_nosniff(200);
    r.headers.emplace_back("Content-Type", std::string(mime));
    r.headers.emplace_back("Cache-Control", "private, max-age=31536000, immutable");
    // A request without an origin gets the wildcard, and a listed origin is echoed back. Any other
    // origin gets neither header, so a browser withholds the response from a script reading it
    // across origins.
    if (!origin) {
        r.headers.emplace_back("Access-Control-Allow-Origin", "*");
        r.headers.emplace_back("Vary", "Origin");
    } else if (*origin == "null" || *origin == "zolva://localhost" || *origin == "http://zolva.localhost"
        || *origin == "https://zolva.localhost") {
        r.headers.emplace_back("Access-Control-Allow-Origin", std::string(*origin));
        r.headers.emplace_back("Vary", "Origin");
    }
    // HEAD gets the same headers as GET but an empty body.
    if (method != "HEAD")
        r.body = std::move(bytes);
    return r;
}

Found lookup_cached_cover(const fs::path& root, CoverKind kind, std::string_view key)
{
    if (kind == CoverKind::Cover)
        return meta::cover_cache_path(root, key);
    auto thumb = meta::thumbnail_path(root, key);
    if (thumb && is_plain_file(*thumb))
        return std::make_pair(*thumb, std::string("image/jpeg"));
    return std::nullopt;
}

bool extract_book_cover(const fs::path& file, std::string_view name, const fs::path& root, std::string_view key)
{
    try {
        // Reading a book may throw on a damaged file; the handler below turns that into "no
        // cover".
        auto meta = meta::read_book_metadata(file, name);
        if (!meta.cover)
            return false;
        return meta::store_cover_image(root, key, *meta.cover).ok();
    } catch (...) {
        return false;
    }
}

// Tries the cheaper sources first: the cache under this key, the library's own cover, the cached
// files of sibling hashes, a thumbnail made from a cached full cover, and last the book file.
// Without a library only the first step runs.
Found load_cover_for_uri(const fs::path& root, const CoverRequest& req, CoverLibrary* library)
{
    if (auto found = lookup_cached_cover(root, req.kind, req.key))
        return found;
    if (!library)
        return std::nullopt;
    if (auto own = library->own_cover(req.key)) {
        if (req.kind == CoverKind::Cover)
            return std::make_pair(*own, mime_of(*own));
        // The store reports just success, so the new thumbnail is looked up again to get its path.
        // If any part fails, the search goes on with the siblings.
        if (auto bytes = read_all(*own); bytes && store(root, req.key, std::move(*bytes), mime_of(*own)))
            if (auto found = lookup_cached_cover(root, req.kind, req.key))
                return found;
    }
    auto siblings = library->sibling_file_hashes(req.key);
    for (const auto& h : siblings)
        if (h != req.key)
            if (auto found = lookup_cached_cover(root, req.kind, h))
                return found;
    if (req.kind == CoverKind::Thumb) {
        // Stores the full cover under the requested key even when it came from a sibling, so the
        // next request finds the thumbnail at the first lookup.
        auto from_full = [&](std::string_view source) -> Found {
            auto full = meta::cover_cache_path(root, source);
            if (!full)
                return std::nullopt;
            auto bytes = read_all(full->first);
            if (!bytes || !store(root, req.key, std::move(*bytes), full->second))
                return std::nullopt;
            return lookup_cached_cover(root, CoverKind::Thumb, req.key);
        };
        // The first full cover found decides the answer: if no thumbnail comes of it, the result
        // is nothing and the book file is not opened.
        if (meta::cover_cache_path(root, req.key))
            return from_full(req.key);
        for (const auto& h : siblings)
            if (h != req.key && meta::cover_cache_path(root, h))
                return from_full(h);
    }
    auto source = library->cover_source_file(req.key);
    if (!source || !is_plain_file(source->first) || !platform::is_valid_utf8(source->second))
        return std::nullopt;
    if (!extract_book_cover(source->first, source->second, root, req.key))
        return std::nullopt;
    return lookup_cached_cover(root, req.kind, req.key);
}

// Drops both the thumbnail and the miss for one key, so the next request searches the disk again.
// The key may stay in `miss_order`, which miss() allows for.
void cover_cache_forget(std::string_view key)
{
    auto& c = cache();
    std::lock_guard lock(c.mutex);
    if (auto it = c.thumbnails.find(key); it != c.thumbnails.end())
        c.drop_entry(it);
    if (auto it = c.misses.find(key); it != c.misses.end())
        c.misses.erase(it);
}

// Forgets the misses and keeps the thumbnails, so keys that had no cover are searched for again.
// The set and its queue are emptied together.
void cover_cache_clear()
{
    auto& c = cache();
    std::lock_guard lock(c.mutex);
    c.misses.clear();
    c.miss_order.clear();
}

// Calls `respond` once on each path, either directly or from the task given to `blocking`.
void serve_cover_request(SchemeCall call, fs::path root, std::function<void(CoverResponse)> respond,
    const std::function<void(std::function<void()>)>& blocking)
{
    if (call.label != "main") {
        respond(response_with_nosniff(403));
        return;
    }
    bool readable = call.method == "GET" || call.method == "HEAD";
    auto req = parse_cover_uri_path(call.path);
    if (readable && req && req->kind == CoverKind::Thumb) {
        auto& c = cache();
        std::unique_lock lock(c.mutex);
        if (auto bytes = c.hit(req->key)) {
            // Released before responding, so that a slow receiver does not block other requests
            // for the memory.
            lock.unlock();
            respond(build_cover_response(call.method, call.origin, "image/jpeg", std::move(*bytes)));
            return;
        }
        if (c.misses.contains(req->key)) {
            lock.unlock();
            respond(response_with_nosniff(404));
            return;
        }
    }
    // The task may run after this function has returned, so it owns its copies of the call, the
    // root and the callback.
    blocking([call = std::move(call), root = std::move(root), respond = std::move(respond), req, readable] {
        if (!readable || !req) {
            respond(response_with_nosniff(404));
            return;
        }
        auto library = current_library();
        auto found = load_cover_for_uri(root, *req, library.get());
        auto& c = cache();
        if (!found) {
            // Only thumbnail misses are remembered, as the quick path above looks up nothing else.
            // A missing full cover is searched for each time.
            if (req->kind == CoverKind::Thumb) {
                std::lock_guard lock(c.mutex);
                c.miss(req->key);
            }
            respond(response_with_nosniff(404));
            return;
        }
        auto bytes = read_all(found->first);
        // A file that was found but cannot be read gives 404 without being recorded as a miss, so
        // a later request tries again.
        if (!bytes) {
            respond(response_with_nosniff(404));
            return;
        }
        // The quick path labels each remembered thumbnail "image/jpeg", so nothing of another type
        // may enter the memory.
        if (req->kind == CoverKind::Thumb && found->second == "image/jpeg") {
            std::lock_guard lock(c.mutex);
            // Passed as a copy, because the response below still needs the bytes.
            c.remember(req->key, *bytes);
        }
        respond(build_cover_response(call.method, call.origin, found->second, std::move(*bytes)));
    });
}

} // namespace app::covers
