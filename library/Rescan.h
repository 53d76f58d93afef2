#pragma once
// Comparing the files rows with the disk: missing and returned files, changed
// content, files moved within the library folder, and the journal mode
// switch of a restore.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "library/Error.h"

namespace library {

struct LibraryHandle;

inline constexpr int64_t RESCAN_BATCH = 2000;
inline constexpr uint64_t RESCAN_HASH_BYTES = 268435456; // 256 MiB queued for hashing per batch

struct FileHashItem {
    int64_t id = 0;
    std::string rel_path;
    int64_t size = 0, mtime_ms = 0;
    std::string sha256;
    int64_t observed_size = 0, observed_mtime_ms = 0;
    std::string computed_sha256; // empty until hashed; stays empty when unreadable
};

struct FileCheckBatch {
    bool more = false;
    int64_t next_id = 0;
    uint64_t missing_seen = 0, newly_missing = 0, found_again = 0, already_recorded = 0;
    std::filesystem::path library_folder;
    std::vector<FileHashItem> to_hash;
};

struct FileMove {
    int64_t id = 0;
    std::string rel_path;
    int64_t size = 0, mtime_ms = 0;
};

struct RelocationPlan {
    struct Missing {
        int64_t id;
        int64_t size;
        std::string sha256;
    };
    std::vector<Missing> missing;
    std::unordered_set<std::string> path_keys;
    std::filesystem::path library_folder;
};

[[nodiscard]] LibResult<std::string> set_journal_mode_delete(sql::Connection& c);
[[nodiscard]] LibResult<std::string> set_journal_mode_wal(sql::Connection& c);
[[nodiscard]] LibResult<FileCheckBatch> check_files_batch(LibraryHandle& h, int64_t after_id, int64_t limit);
void refresh_file_presence(FileCheckBatch& batch);
[[nodiscard]] LibResult<FileCheckBatch> apply_file_hashes(LibraryHandle& h, FileCheckBatch batch);
[[nodiscard]] LibResult<uint64_t> rescan_all_files(LibraryHandle& h);
[[nodiscard]] LibResult<std::optional<RelocationPlan>> plan_relocation(LibraryHandle& h);
std::vector<FileMove> find_moved_files(const RelocationPlan& plan);
[[nodiscard]] LibResult<uint64_t> apply_relocations(LibraryHandle& h, const std::vector<FileMove>& moves);
[[nodiscard]] LibResult<uint64_t> relocate_missing_files(LibraryHandle& h);

} // namespace library
