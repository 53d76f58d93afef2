#pragma once
// Library-side routines of moving a library to another folder while it stays
// open: inventory, a resumable copy pass, a verify pass, and the final pass
// that runs with the open library locked.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "library/Error.h"

namespace library {

struct LibraryHandle;

struct MoveEntry {
    std::filesystem::path path; // relative to the library folder
    uint64_t size = 0;
    std::optional<int64_t> modified; // milliseconds since 1970
};

struct MoveInventory {
    std::vector<MoveEntry> files;
    std::vector<std::filesystem::path> links;
    uint64_t total_bytes = 0;
};

struct CopiedFile {
    std::string sha256;
    uint64_t size = 0;
    std::optional<int64_t> modified;
};
using CopiedFiles = std::map<std::filesystem::path, CopiedFile>;

struct MoveProgress {
    uint64_t files_done = 0, files_total = 0, bytes_done = 0, bytes_total = 0;
    uint8_t phase = 0; // 0 copy, 1 verify
};

struct CopyOutcome {
    enum Kind : uint8_t { done, cancelled, mismatched } kind = done;
    std::vector<std::string> mismatched_paths;
};

using CancelTest = std::function<bool()>;
using ProgressSink = std::function<void(const MoveProgress&)>;

[[nodiscard]] LibResult<MoveInventory> move_library_files(const std::filesystem::path& folder);
bool already_copied(const CopiedFiles& copied, const MoveEntry& entry);
[[nodiscard]] LibResult<CopyOutcome> copy_library_files(const std::filesystem::path& source, const std::filesystem::path& destination,
    const MoveInventory& inventory, CopiedFiles& copied, const CancelTest& cancel, const ProgressSink& progress);
[[nodiscard]] LibResult<CopyOutcome> verify_library_copy(const std::filesystem::path& destination, const CopiedFiles& copied,
    const std::optional<std::vector<MoveEntry>>& subset, const CancelTest& cancel, const ProgressSink& progress);
[[nodiscard]] LibResult<CopyOutcome> complete_library_copy(LibraryHandle& h, const std::filesystem::path& destination, CopiedFiles& copied);
std::string path_to_slash_text(const std::filesystem::path& path);

} // namespace library
