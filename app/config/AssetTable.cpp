/*
 * Serves the packed front end: a request path is decoded, tried under several names, looked up by
 * hash, decompressed and given a content type. HTML pages also get a content security policy
 * extended with their script hashes. The table keeps no cache, so each asset_get decompresses
 * afresh.
 */
#include "app/config/AssetTable.h"

#include <brotli/decode.h>

#include "app/config/AssetIndex.h"
#include "platform/Utf8.h"

namespace app::config {

using namespace packed;

namespace {

const AssetRow* find_row(std::string_view path)
{
    // Leaves before the remainders below, which would divide by zero if the tables were empty.
    if (kRowCount == 0)
        return nullptr;
    // The first hash, with seed 0, picks a bucket; that bucket's own seed then drives the second
    // hash, which picks the slot. One probe is enough, with no collision chain to follow.
    std::size_t bucket = fnv1a(path.data(), path.size(), 0) % kSeedCount;
    std::size_t slot = fnv1a(path.data(), path.size(), kSeeds[bucket]) % kSlotCount;
    int index = kSlots[slot];
    if (index < 0)
        return nullptr;
    const AssetRow& row = kRows[index];
    // An unknown path can also land on a filled slot, so the stored path has the last word.
    if (std::string_view(row.path, row.path_len) != path)
        return nullptr;
    return &row;
}

std::string decompress(const AssetRow& row)
{
    std::string out(row.raw_len, '\0');
    // Goes in as the buffer's capacity and comes back as the number of bytes written.
    std::size_t out_len = out.size();
    auto rc = BrotliDecoderDecompress(row.packed_len, zb_packed_assets + row.offset, &out_len,
        reinterpret_cast<std::uint8_t*>(out.data()));
    if (rc != BROTLI_DECODER_RESULT_SUCCESS)
        return {};
    out.resize(out_len);
    return out;
}

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

std::optional<std::string> AssetTable::asset_get(std::string_view path) const
{
    const AssetRow* row = find_row(path);
    if (!row)
        return std::nullopt;
    return decompress(*row);
}

// The second view of each pair is the still compressed data, pointing into the linked-in bytes
// without a copy.
std::vector<std::pair<std::string_view, std::string_view>> AssetTable::asset_iter() const
{
    std::vector<std::pair<std::string_view, std::string_view>> out;
    for (std::size_t i = 0; i < kRowCount; ++i)
        out.emplace_back(std::string_view(kRows[i].path, kRows[i].path_len),
            std::string_view(reinterpret_cast<const char*>(zb_packed_assets + kRows[i].offset), kRows[i].packed_len));
    return out;
}

// The shared script hashes come first, then those of the named page; any other page name gets the
// shared ones alone.
std::vector<std::string_view> AssetTable::asset_csp_hashes(std::string_view page) const
{
    std::vector<std::string_view> out;
    for (std::size_t i = 0; i < kScriptHashCount; ++i)
        out.emplace_back(kScriptHashes[i]);
    auto add = [&](const char* const* list, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i)
            out.emplace_back(list[i]);
    };
    if (page == "/index.html")
        add(kPageHashes0, kPageHashCount0);
    else if (page == "/settings.html")
        add(kPageHashes1, kPageHashCount1);
    else if (page == "/reader.html")
        add(kPageHashes2, kPageHashCount2);
    return out;
}

std::string percent_decode_lossy(std::string_view text)
{
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie inside the text: "%41" has size 3, so 0 + 2 < 3 holds and it
        // becomes "A", while "%4" is kept as written.
        if (text[i] == '%' && i + 2 < text.size()) {
            int hi = hex_value(text[i + 1]);
            int lo = hex_value(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                bytes += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        bytes += text[i];
    }
    // Checked only once all bytes are joined, because one character may be spread over several
    // escapes, as in "%C3%A9".
    return platform::utf8_lossy(bytes);
}

std::string_view content_type_for(std::string_view path)
{
    struct Type {
        std::string_view ext, type;
    };
    static constexpr Type kTypes[] = {
        { ".html", "text/html" }, { ".js", "text/javascript" }, { ".css", "text/css" },
        { ".woff2", "font/woff2" }, { ".png", "image/png" }, { ".webp", "image/webp" },
        { ".svg", "image/svg+xml" }, { ".json", "application/json" },
    };
    for (const auto& t : kTypes)
        if (path.ends_with(t.ext))
            return t.type;
    return "application/octet-stream";
}

std::optional<ServedAsset> serve_asset(const AssetTable& table, std::string_view request_path, std::string_view policy)
{
    std::string_view p = request_path;
    // Drops a single trailing slash, so "/" becomes empty and later "index.html", while
    // "/settings/" is looked up as "/settings".
    if (p.ends_with('/'))
        p.remove_suffix(1);
    std::string path = percent_decode_lossy(p);
    if (path.starts_with('/'))
        path.erase(0, 1);
    if (path.empty())
        path = "index.html";
    const std::string key = "/" + path;
    // Tried in order: for "/settings" the exact name, then "/settings.html", then
    // "/settings/index.html". The last entry gives the start page for unknown paths, so a missing
    // file is answered with HTML.
    const std::string candidates[] = { key, key + ".html", key + "/index.html", "/index.html" };
    for (const auto& c : candidates) {
        auto bytes = table.asset_get(c);
        if (!bytes)
            continue;
        // The type follows the candidate that matched, not the path requested.
        ServedAsset out { c, std::move(*bytes), std::string(content_type_for(c)), std::nullopt };
        if (c.ends_with(".html")) {
            std::string with_hashes;
            for (auto h : table.asset_csp_hashes(c)) {
                with_hashes += ' ';
                with_hashes += h;
            }
            // Hash sources join the script-src directive only.
            std::string pol(policy);
            auto at = pol.find("script-src 'self'");
            // Each hash brings its own leading space, so "script-src 'self';" becomes "script-src
            // 'self' h1 h2;". A policy without that exact text is passed on unchanged, so its
            // wording must stay in step with the directive table.
            if (at != std::string::npos)
                pol.insert(at + std::string_view("script-src 'self'").size(), with_hashes);
            out.policy = std::move(pol);
        }
        return out;
    }
    // Reached only when even "/index.html" is not in the table.
    return std::nullopt;
}

} // namespace app::config
