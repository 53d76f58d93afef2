#pragma once
// Side files that an add-on import leaves beside a downloaded book X: the hint
// ".X.zolva-hint.json" and the cover ".X.zolva-cover"; and the sweep of
// staged files that no pending import item needs any more.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "platform/Result.h"

namespace library {

// Metadata an add-on knows of a file it hands over.
struct ImportHint {
    std::optional<std::string> addon, title;
    std::vector<std::string> authors;
    std::optional<std::string> description, language, series;
    std::optional<double> series_index;
    std::optional<std::string> publisher, published;
    std::vector<std::string> tags;
    std::optional<std::string> isbn;
};

std::optional<std::filesystem::path> import_hint_path(const std::filesystem::path& file);
std::optional<std::filesystem::path> import_cover_path(const std::filesystem::path& file);
// Compact JSON, members in their fixed order, only those with a value.
std::string import_hint_text(const ImportHint& hint);

[[nodiscard]] platform::Result<void, std::error_code> write_import_hint_file(const std::filesystem::path& file, const ImportHint& hint);
[[nodiscard]] platform::Result<void, std::error_code> write_import_cover_file(const std::filesystem::path& file,
    std::span<const uint8_t> bytes);
void remove_import_side_files(const std::filesystem::path& file);

// Removes files older than `age` outside `keep` below `folder` (never the
// folder itself, never through links) and empty subfolders; counts removals.
void sweep_stale_staged_files(const std::filesystem::path& folder, const std::set<std::filesystem::path>& keep,
    std::chrono::nanoseconds age, uint64_t& removed,
    std::filesystem::file_time_type now = std::filesystem::file_time_type::clock::now());

} // namespace library
