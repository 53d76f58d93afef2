#pragma once
// Stored files are replaced whole: the new text goes to a temporary file in
// the target's folder, is flushed to disk and renamed over the target, so a
// reader sees the old or the new file and a failed write leaves the old one.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/Result.h"

namespace app::settings {

struct FileError {
    std::error_code code;
    std::string message;
};

// ".zolvabooks-tmp-<pid>-<counter>-<8 hex>.partial" beside target; creates nothing.
std::filesystem::path temp_path_beside(const std::filesystem::path& target);

// Replaces target, retrying a refused rename a few times with short sleeps.
[[nodiscard]] platform::Result<void, FileError> rename_with_retry(
    const std::filesystem::path& from, const std::filesystem::path& to);

// Creates the temporary file exclusively, writes, fsyncs, closes and renames;
// on any failure the temporary file is removed and the target is unchanged.
[[nodiscard]] platform::Result<void, FileError> replace_file(const std::filesystem::path& target, std::string_view bytes);

// The whole file, or nothing when it cannot be read.
std::optional<std::string> read_whole_file(const std::filesystem::path& path);

FileError file_error(std::error_code code);

} // namespace app::settings
