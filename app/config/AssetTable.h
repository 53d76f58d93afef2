#pragma once
// The front end packed into the program: each file one Brotli stream,
// decompressed anew on every request.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace app::config {

class AssetTable {
public:
    // The exact row for a path (leading "/", compared byte for byte), decompressed.
    std::optional<std::string> asset_get(std::string_view path) const;
    // Every row as (path, stored bytes).
    std::vector<std::pair<std::string_view, std::string_view>> asset_iter() const;
    // Every script hash source, then the page's own.
    std::vector<std::string_view> asset_csp_hashes(std::string_view page_path) const;
};

struct ServedAsset {
    std::string path; // the row that answered
    std::string bytes;
    std::string content_type;
    std::optional<std::string> policy; // for pages only
};

// Request path (no origin) to the answering row, with the fallbacks ".html",
// "/index.html" and finally "index.html". Nothing when even that is missing.
std::optional<ServedAsset> serve_asset(const AssetTable& table, std::string_view request_path, std::string_view policy);

std::string_view content_type_for(std::string_view path);
// Percent-decoding where byte sequences that are not UTF-8 become U+FFFD.
std::string percent_decode_lossy(std::string_view text);

} // namespace app::config
