// Gives every book of an existing library a stored cover, so that the scrolling benchmark
// waits for real pictures rather than placeholders:
//
//     zb_bench_cover_fill <library folder> [pictures]
//
// It draws `pictures` distinct 600x900 JPEG covers (default 400) and links one of them,
// under a key of the book's own, into the library's cover store; then it sets each book's
// cover to its key. Every book has its own address, so nothing is shared between cards
// that a real library would not share. Books that already have a cover keep it.

#include <sqlite3.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "library/Library.h"
#include "meta/JpegEncode.h"

namespace fs = std::filesystem;

namespace {

std::uint64_t mix(std::uint64_t x)
{
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

std::string key_for(std::int64_t id)
{
    std::string key;
    char part[17];
    std::uint64_t x = static_cast<std::uint64_t>(id) ^ 0x5a6f6c7661ULL;
    for (int i = 0; i < 4; i++) {
        x = mix(x);
        std::snprintf(part, sizeof part, "%016" PRIx64, x);
        key += part;
    }
    return key;
}

// A cloth-like picture: two hues in bands, a few blocks and grain, so that it compresses
// about as well as a printed cover does.
std::vector<std::uint8_t> picture(int n, int w, int h)
{
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(w) * h * 3);
    std::uint64_t seed = mix(static_cast<std::uint64_t>(n) + 1);
    const int r0 = static_cast<int>(seed & 0xff), g0 = static_cast<int>((seed >> 8) & 0xff), b0 = static_cast<int>((seed >> 16) & 0xff);
    const int band = 40 + static_cast<int>((seed >> 24) % 120);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            std::uint64_t g = mix(seed ^ (static_cast<std::uint64_t>(y) << 20) ^ static_cast<std::uint64_t>(x));
            int grain = static_cast<int>(g % 25) - 12;
            bool block = (y / band) % 3 == 1 && x > w / 8 && x < w * 7 / 8;
            int shade = (y * 255) / h;
            auto px = &rgb[(static_cast<std::size_t>(y) * w + x) * 3];
            px[0] = static_cast<std::uint8_t>(std::clamp((block ? 255 - r0 : r0) / 2 + shade / 3 + grain, 0, 255));
            px[1] = static_cast<std::uint8_t>(std::clamp((block ? 255 - g0 : g0) / 2 + shade / 4 + grain, 0, 255));
            px[2] = static_cast<std::uint8_t>(std::clamp((block ? 255 - b0 : b0) / 2 + shade / 5 + grain, 0, 255));
        }
    return rgb;
}

int fail(const char* what, const std::string& detail)
{
    std::fprintf(stderr, "zb_bench_cover_fill: %s: %s\n", what, detail.c_str());
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: zb_bench_cover_fill <library folder> [pictures]\n");
        return 2;
    }
    const fs::path folder = argv[1];
    const int pictures = argc > 2 ? std::max(1, std::atoi(argv[2])) : 400;
    const fs::path data = folder / library::DATA_FOLDER;
    const fs::path store = data / "covers";
    const fs::path source = data / "bench-pictures";

    std::error_code ec;
    fs::create_directories(source, ec);
    if (ec)
        return fail("folder", ec.message());
    for (int n = 0; n < pictures; n++) {
        fs::path p = source / (std::to_string(n) + ".jpg");
        if (fs::exists(p))
            continue;
        auto jpeg = meta::encode_jpeg_rgb(600, 900, picture(n, 600, 900), 85);
        if (!jpeg)
            return fail("jpeg", p.string());
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(jpeg->data()), static_cast<std::streamsize>(jpeg->size()));
    }

    sqlite3* db = nullptr;
    if (sqlite3_open((data / "library.sqlite").c_str(), &db) != SQLITE_OK)
        return fail("open", sqlite3_errmsg(db));
    sqlite3_busy_timeout(db, 10000);
    std::vector<std::int64_t> ids;
    {
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(db, "SELECT id FROM books WHERE cover IS NULL", -1, &s, nullptr);
        while (sqlite3_step(s) == SQLITE_ROW)
            ids.push_back(sqlite3_column_int64(s, 0));
        sqlite3_finalize(s);
    }
    sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    sqlite3_stmt* set = nullptr;
    sqlite3_prepare_v2(db, "UPDATE books SET cover = ?1 WHERE id = ?2", -1, &set, nullptr);
    for (auto id : ids) {
        const std::string key = key_for(id);
        const fs::path dir = store / key.substr(0, 2);
        fs::create_directories(dir, ec);
        const fs::path target = dir / (key + ".jpg");
        if (!fs::exists(target)) {
            fs::create_hard_link(source / (std::to_string(id % pictures) + ".jpg"), target, ec);
            if (ec)
                return fail("link", ec.message());
        }
        sqlite3_bind_text(set, 1, key.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(set, 2, id);
        if (sqlite3_step(set) != SQLITE_DONE)
            return fail("update", sqlite3_errmsg(db));
        sqlite3_reset(set);
    }
    sqlite3_finalize(set);
    if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
        return fail("commit", sqlite3_errmsg(db));
    sqlite3_close(db);
    std::printf("%zu books given covers from %d pictures\n", ids.size(), pictures);
    return 0;
}
