#include "app/covers/CoverScheme.h"

#include <fstream>
#include <unistd.h>

#include <gtest/gtest.h>

#include "meta/CoverStore.h"
#include "meta/JpegEncode.h"

using namespace app::covers;
namespace fs = std::filesystem;

namespace {

std::string key_of(char c) { return std::string(64, c); }

// Makes a plain grey picture of the given size, since only a decodable JPEG can be turned into a
// thumbnail.
std::string jpeg(std::uint32_t w, std::uint32_t h)
{
    // Three bytes a pixel; the cast comes first so that the product is worked out in size_t and
    // not in 32 bits.
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(w) * h * 3, 120);
    auto bytes = meta::encode_jpeg_rgb(w, h, rgb, 90);
    return std::string(bytes->begin(), bytes->end());
}

// A folder for one test, removed with all its content at the end. The process id keeps parallel
// runs apart and the counter keeps the tests of one run apart.
struct Scratch {
    fs::path root = fs::temp_directory_path() / ("zb-covers-" + std::to_string(::getpid()) + "-" + std::to_string(++n));
    static inline int n = 0;
    Scratch() { fs::create_directories(root); }
    ~Scratch() { fs::remove_all(root); }
};

// Only own_cover looks at the key; siblings and source are given for whichever key asks.
// source_asks shows whether the search got as far as the book file.
class FakeLibrary : public CoverLibrary {
public:
    std::map<std::string, fs::path> own;
    std::vector<std::string> siblings;
    std::optional<std::pair<fs::path, std::string>> source;
    int source_asks = 0;
    std::optional<fs::path> own_cover(std::string_view key) override
    {
        auto it = own.find(std::string(key));
        return it == own.end() ? std::nullopt : std::optional<fs::path>(it->second);
    }
    std::vector<std::string> sibling_file_hashes(std::string_view) override { return siblings; }
    std::optional<std::pair<fs::path, std::string>> cover_source_file(std::string_view) override
    {
        ++source_asks;
        return source;
    }
};

// Collects the answers of the handler. The work meant for the pool runs before serve returns, so a
// test can read its answer at once without waiting.
struct Served {
    std::vector<CoverResponse> answers;
    int workers = 0;
    void serve(SchemeCall call, const fs::path& root)
    {
        serve_cover_request(
            std::move(call), root, [this](CoverResponse r) { answers.push_back(std::move(r)); },
            [this](std::function<void()> work) {
                ++workers;
                work();
            });
    }
    // Reads the latest answer only, so at least one request must have been served. The name must
    // match in case too.
    std::optional<std::string> header(const std::string& name) const
    {
        for (const auto& [k, v] : answers.back().headers)
            if (k == name)
                return v;
        return std::nullopt;
    }
};

} // namespace

TEST(CoverScheme, PathRules)
{
    struct Case {
        std::string path;
        bool ok;
    };
    // The refused rows each bend one rule: upper-case digits, a wrong kind, 63 digits instead of
    // 64, something after the key, or no key at all.
    const Case cases[] = {
        { "/thumb/" + key_of('a'), true },
        { "/cover/" + key_of('0'), true },
        { "/thumb/" + std::string(64, 'A'), false },
        { "/thumbs/" + key_of('a'), false },
        { "/thumb/" + std::string(63, 'a'), false },
        { "/thumb/" + key_of('a') + "/", false },
        { "/picture/" + key_of('a'), false },
        { "", false },
        { "/", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_cover_uri_path(c.path).has_value(), c.ok) << c.path;
}

// A wrong window gets 403 even for a well-formed GET, while a wrong method from the main window
// gets 404. The refusal still carries the nosniff header.
TEST(CoverScheme, OnlyTheMainWindowAndOnlyGetOrHead)
{
    Scratch s;
    Served served;
    served.serve({ "settings", "GET", "/thumb/" + key_of('b'), std::nullopt }, s.root);
    EXPECT_EQ(served.answers.back().status, 403);
    served.serve({ "reader-" + std::string(32, 'a'), "GET", "/thumb/" + key_of('b'), std::nullopt }, s.root);
    EXPECT_EQ(served.answers.back().status, 403);
    served.serve({ "main", "POST", "/thumb/" + key_of('b'), std::nullopt }, s.root);
    EXPECT_EQ(served.answers.back().status, 404);
    EXPECT_EQ(served.header("X-Content-Type-Options"), "nosniff");
}

TEST(CoverScheme, ThumbnailsComeFromMemoryOnceServed)
{
    Scratch s;
    // Without a library the cover store alone has to supply the picture.
    set_cover_library(nullptr);
    const auto key = key_of('c');
    std::string pic = jpeg(300, 450);
    meta::MetaCover cover { std::vector<std::uint8_t>(pic.begin(), pic.end()), "image/jpeg" };
    ASSERT_TRUE(meta::store_cover_image(s.root, key, cover).ok());
    // Drops what the process may already remember about this key, so that the first request below
    // has to use a worker.
    cover_cache_forget(key);

    Served served;
    served.serve({ "main", "GET", "/thumb/" + key, "zolva://localhost" }, s.root);
    ASSERT_EQ(served.answers.back().status, 200);
    EXPECT_EQ(served.workers, 1);
    EXPECT_EQ(served.header("Content-Type"), "image/jpeg");
    EXPECT_EQ(served.header("Cache-Control"), "private, max-age=31536000, immutable");
    EXPECT_EQ(served.header("Access-Control-Allow-Origin"), "zolva://localhost");
    // A copy, because the next answer becomes the back of the vector.
    auto body = served.answers.back().body;

    // The second request and a HEAD need no worker; the file could even be gone.
    fs::remove_all(s.root / "thumbs");
    served.serve({ "main", "GET", "/thumb/" + key, std::nullopt }, s.root);
    EXPECT_EQ(served.workers, 1);
    EXPECT_EQ(served.answers.back().body, body);
    EXPECT_EQ(served.header("Access-Control-Allow-Origin"), "*");
    // An origin from elsewhere still gets its status, but no header that would let its page read
    // the answer.
    served.serve({ "main", "HEAD", "/thumb/" + key, "https://elsewhere.example" }, s.root);
    EXPECT_EQ(served.answers.back().status, 200);
    EXPECT_TRUE(served.answers.back().body.empty());
    EXPECT_FALSE(served.header("Access-Control-Allow-Origin"));
    EXPECT_FALSE(served.header("Vary"));

    // With the memory of the key gone the request goes to a worker again, which raises the count
    // from 1 to 2. The status is not checked, as the thumbnails folder was removed above.
    cover_cache_forget(key);
    served.serve({ "main", "GET", "/thumb/" + key, std::nullopt }, s.root);
    EXPECT_EQ(served.workers, 2);
}

TEST(CoverScheme, MissesAreRememberedUntilForgottenOrCleared)
{
    Scratch s;
    set_cover_library(nullptr);
    const auto key = key_of('d');
    Served served;
    served.serve({ "main", "GET", "/thumb/" + key, std::nullopt }, s.root);
    EXPECT_EQ(served.answers.back().status, 404);
    served.serve({ "main", "GET", "/thumb/" + key, std::nullopt }, s.root);
    EXPECT_EQ(served.workers, 1); // a known miss needs no worker
    // Clearing drops the remembered misses as well as the thumbnails, so the third request
    // searches again.
    cover_cache_clear();
    served.serve({ "main", "GET", "/thumb/" + key, std::nullopt }, s.root);
    EXPECT_EQ(served.workers, 2);
}

TEST(CoverScheme, LookupThroughTheLibrary)
{
    Scratch s;
    FakeLibrary lib;
    const auto own_key = key_of('1');
    auto own_file = s.root / "library-cover.jpg";
    std::ofstream(own_file, std::ios::binary) << jpeg(200, 300);
    lib.own[own_key] = own_file;

    // The full picture of a book's own cover is the library's file, not a copy.
    auto full = load_cover_for_uri(s.root / "store", { CoverKind::Cover, own_key }, &lib);
    ASSERT_TRUE(full);
    EXPECT_EQ(full->first, own_file);
    // Nothing was written to the store for the full picture.
    EXPECT_FALSE(meta::cover_cache_path(s.root / "store", own_key));
    // Its thumbnail is made in the store.
    auto thumb = load_cover_for_uri(s.root / "store", { CoverKind::Thumb, own_key }, &lib);
    ASSERT_TRUE(thumb);
    EXPECT_EQ(thumb->second, "image/jpeg");

    // A converted file's key finds its source's cached cover.
    const auto converted = key_of('2');
    // The converted key comes first in its own sibling list and has nothing cached, so the search
    // has to go on to the second hash.
    lib.siblings = { converted, own_key };
    auto sibling = load_cover_for_uri(s.root / "store", { CoverKind::Thumb, converted }, &lib);
    ASSERT_TRUE(sibling);
    // The same path shows that the sibling's thumbnail is used where it lies, not copied under the
    // converted key.
    EXPECT_EQ(sibling->first, thumb->first);

    // No cover anywhere: the book file is tried, and a missing file gives nothing.
    const auto none = key_of('3');
    // With no siblings and no cover of its own, the key can only be answered from the book file.
    lib.siblings.clear();
    lib.source = std::make_pair(s.root / "missing.epub", std::string("missing.epub"));
    EXPECT_FALSE(load_cover_for_uri(s.root / "store", { CoverKind::Thumb, none }, &lib));
    EXPECT_EQ(lib.source_asks, 1);
}

TEST(CoverMemory, Limits)
{
    CoverMemory m;
    // 600000 bytes is over the limit of 524288 for one thumbnail.
    m.remember("big", std::string(600000, 'x')); // served, never kept
    EXPECT_FALSE(m.hit("big"));
    for (int i = 0; i < 32; ++i)
        m.remember("k" + std::to_string(i), std::string(512 * 1024, 'y'));
    // 32 entries of 512 KiB make exactly 16 MiB, so the memory is full but nothing has been pushed
    // out yet.
    EXPECT_EQ(m.total_bytes, kMaxCachedBytes);
    EXPECT_TRUE(m.hit("k0")); // served a moment ago: it stays
    // One more entry would make 16.5 MiB. The hit on k0 renewed its last use, which leaves k1 as
    // the oldest, and dropping it brings the total back to 16 MiB.
    m.remember("new", std::string(512 * 1024, 'z'));
    EXPECT_TRUE(m.hit("k0"));
    EXPECT_FALSE(m.hit("k1")); // the least recently served went
    EXPECT_LE(m.total_bytes, kMaxCachedBytes);

    // The loop runs 4097 times, one more than the limit, so exactly the oldest miss has to go.
    for (std::size_t i = 0; i <= kMaxMisses; ++i)
        m.miss("miss" + std::to_string(i));
    EXPECT_FALSE(m.misses.contains("miss0"));
    EXPECT_TRUE(m.misses.contains("miss1"));
    EXPECT_EQ(m.misses.size(), kMaxMisses);
    // A key that gains a thumbnail stops being a miss; otherwise it would be held as both.
    m.remember("miss5", "thumb");
    EXPECT_FALSE(m.misses.contains("miss5"));
}
