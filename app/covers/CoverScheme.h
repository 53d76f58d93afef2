#pragma once
// The main window's covers through the private scheme "zbcover": thumbnails
// served before are answered from memory at once; everything else is found in
// the cover store, or made there from the library's own cover, a sibling
// file's cached picture, or the cover inside a book file.

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace app::covers {

inline constexpr std::size_t kMaxCachedThumbnail = 512 * 1024;
inline constexpr std::size_t kMaxCachedBytes = 16 * 1024 * 1024;
inline constexpr std::size_t kMaxMisses = 4096;

enum class CoverKind : std::uint8_t { Thumb = 0, Cover = 1 };

struct CoverRequest {
    CoverKind kind = CoverKind::Thumb;
    std::string key;
};

// "/thumb/<64 lower-case hex>" or "/cover/<...>", nothing more.
std::optional<CoverRequest> parse_cover_uri_path(std::string_view path);

struct CoverResponse {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

CoverResponse response_with_nosniff(int status);
CoverResponse build_cover_response(std::string_view method, std::optional<std::string_view> origin,
    std::string_view mime, std::string bytes);

// What the open library can tell about a key; empty answers when none is open.
class CoverLibrary {
public:
    virtual ~CoverLibrary() = default;
    // The library's own stored cover file for this key.
    virtual std::optional<std::filesystem::path> own_cover(std::string_view key) = 0;
    // SHA-256 of every file of every book holding a file with this hash,
    // sources before converted files, then by file id.
    virtual std::vector<std::string> sibling_file_hashes(std::string_view key) = 0;
    // The first present file known to carry a cover, resolved under the
    // library folder (links followed), with its file name.
    virtual std::optional<std::pair<std::filesystem::path, std::string>> cover_source_file(std::string_view key) = 0;
};

// Set when a library opens, cleared when it closes.
void set_cover_library(std::shared_ptr<CoverLibrary> library);

using Found = std::optional<std::pair<std::filesystem::path, std::string>>; // path, MIME type

Found lookup_cached_cover(const std::filesystem::path& root, CoverKind kind, std::string_view key);
bool extract_book_cover(const std::filesystem::path& file, std::string_view name, const std::filesystem::path& root,
    std::string_view key);
Found load_cover_for_uri(const std::filesystem::path& root, const CoverRequest& request, CoverLibrary* library);

// The memory of thumbnails served and of keys without a cover; one per
// process, guarded by `mutex`.
struct CoverMemory {
    struct Entry {
        std::string bytes;
        std::uint64_t last_use = 0;
    };
    std::mutex mutex;
    std::map<std::string, Entry, std::less<>> thumbnails;
    std::uint64_t total_bytes = 0;
    std::uint64_t use_counter = 0;
    std::set<std::string, std::less<>> misses;
    std::deque<std::string> miss_order;

    std::optional<std::string> hit(std::string_view key);
    void remember(const std::string& key, std::string bytes);
    void miss(const std::string& key);
    void drop_entry(std::map<std::string, Entry, std::less<>>::iterator it);
};

void cover_cache_forget(std::string_view key);
void cover_cache_clear();


struct SchemeCall {
    std::string label;
    std::string method;
    std::string path;
    std::optional<std::string> origin;
};

// The handler: answers at once from memory where it can, else hands the work
// to `blocking` (the run time's blocking pool). `root` is the cover store's root.
void serve_cover_request(SchemeCall call, std::filesystem::path root, std::function<void(CoverResponse)> respond,
    const std::function<void(std::function<void()>)>& blocking);

} // namespace app::covers
