#pragma once
// The library's file routines: temporary names in the target folder, durable
// whole-file replacement, renames that never replace, hashed and cloned
// copies, and the one checked resolver of stored relative paths.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/Result.h"

namespace library {

namespace fs = std::filesystem;

template <class T>
using IoResult = platform::Result<T, std::error_code>;

inline constexpr std::string_view TEMP_FILE_PREFIX = ".zolvabooks-tmp-";
inline constexpr std::string_view ASIDE_PREFIX = ".zolvabooks-tmp-aside-";
inline constexpr std::size_t HASH_CHUNK = 262144;

std::string random_hex(std::size_t bytes);
std::string hex_encode(std::span<const uint8_t> bytes);
std::string sha256_hex(std::string_view bytes);
// ".zolvabooks-tmp-<pid>-<n>-<8 hex>.partial"
std::string temp_file_name();

struct FileDigest {
    std::string sha256;
    uint64_t size = 0;
};

struct HashedCopy {
    std::string sha256;
    uint64_t size = 0;
    bool copied = true; // false when the destination is a copy-on-write clone
};

IoResult<FileDigest> file_sha256(const fs::path& path);

// Writes under a temporary name, flushes file and folder, then renames into place.
IoResult<void> write_file_replacing(const fs::path& target, std::string_view bytes);
// Renames over an existing target, retrying short denials and busy files.
IoResult<void> rename_with_retry(const fs::path& from, const fs::path& to);
// Fails with the already-exists error instead of replacing a target.
IoResult<void> rename_no_replace(const fs::path& from, const fs::path& to);
IoResult<void> sync_file_to_disk(const fs::path& path);
IoResult<void> sync_folder(const fs::path& folder);

IoResult<FileDigest> copy_stream_hashed(const fs::path& source, const fs::path& destination, bool sync);
IoResult<HashedCopy> copy_file_hashed(const fs::path& source, const fs::path& destination, bool sync);
bool reflink_supported(const fs::path& a, const fs::path& b);

// Removes a file or a whole folder tree; errors are ignored.
void remove_path_forcibly(const fs::path& path);

// The base folder joined with a stored "/"-separated relative path; none when
// any piece is empty, ".", "..", or holds a backslash, a colon or a NUL, so a
// stored path can never lead outside the base folder.
std::optional<fs::path> join_rel_path(const fs::path& base, std::string_view relative);

// Deletes the temporary file it holds unless keep() was called.
class TempFileGuard {
public:
    explicit TempFileGuard(fs::path path)
        : m_path(std::move(path))
    {
    }
    ~TempFileGuard();
    TempFileGuard(const TempFileGuard&) = delete;
    TempFileGuard& operator=(const TempFileGuard&) = delete;
    fs::path keep() { return std::exchange(m_path, {}); }
    const fs::path& path() const { return m_path; }

private:
    fs::path m_path;
};

// Facts of a path examined without following links.
struct PathFacts {
    bool exists = false;
    bool regular = false;
    bool directory = false;
    bool link = false;
    uint64_t size = 0;
    int64_t mtime_ms = 0; // 0 before 1970
};
PathFacts examine(const fs::path& path, bool follow_links = false);

IoResult<void> set_mtime_ms(const fs::path& path, int64_t mtime_ms);

std::error_code last_os_error();

} // namespace library
