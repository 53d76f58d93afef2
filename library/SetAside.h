#pragma once
// Files set aside while an operation deletes or replaces them inside one
// transaction: each file moves to a temporary name in its own folder and a
// note in `aside` says so, both before the transaction begins, so that a
// crash at any point leaves enough for the next open to keep or restore it.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "library/Error.h"

namespace library {

struct AsideEntry {
    std::filesystem::path path; // the file's own place
    std::filesystem::path temp; // where it lies meanwhile
    std::string temp_rel;       // the text stored in aside.temp
};

// The files one operation has set aside, in order. A set dropped without
// commit or rollback puts its files back and leaves the notes to the next open.
class AsideSet {
public:
    explicit AsideSet(std::filesystem::path library_folder)
        : folder(std::move(library_folder))
    {
    }
    ~AsideSet();
    AsideSet(const AsideSet&) = delete;
    AsideSet& operator=(const AsideSet&) = delete;

    std::filesystem::path folder;
    std::vector<AsideEntry> entries;
};

enum class AsideOutcome : uint8_t {
    moved_aside, // under its temporary name, noted and in the set
    absent,      // nothing at the path; nothing written
    altered,     // something else is there, or it could not be examined; left alone
};

// ".zolvabooks-tmp-aside-<pid>-<12 hex>.partial"
std::string aside_temp_name();
// The stored temporary path for a stored file path: the same folder.
std::string aside_temp_rel(std::string_view rel_path);
// A note names a temporary file of the aside form beside the file it stands for.
bool valid_aside_note(std::string_view temp_rel, std::string_view rel_path);

// Runs on the writer connection outside any transaction, so the note commits at once.
[[nodiscard]] LibResult<AsideOutcome> set_file_aside(AsideSet& set, sql::Connection& c, const std::string& rel_path,
    int64_t size, int64_t mtime_ms, const std::string& sha256);
// After the caller's commit: the temporary files go, and their notes.
void aside_commit(AsideSet& set, sql::Connection& c);
// After the caller's failure: the files return under their own names.
void aside_rollback(AsideSet& set, sql::Connection& c);

// Does the file at a path (not followed when a link) match a files row: a
// regular file of that size with that modification time, or else that hash.
[[nodiscard]] LibResult<bool> file_matches_record(const std::filesystem::path& path, int64_t size, int64_t mtime_ms,
    const std::string& sha256);
// The file's SHA-256 equals the text; a missing file is false.
[[nodiscard]] LibResult<bool> file_hash_matches(const std::filesystem::path& path, const std::string& sha256);

} // namespace library
