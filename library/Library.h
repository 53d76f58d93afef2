#pragma once
// One open library: its folder, its lock, its one writer connection and the
// pool of readers. Every other part of the program reaches a library's
// database through a LibraryHandle.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "library/Error.h"
#include "library/LockFile.h"
#include "library/Names.h"
#include "library/Pool.h"
#include "library/Schema.h"
#include "library/Undo.h"

namespace library {

enum class OpenMode : uint8_t { normal, read_only, take_over };
std::optional<OpenMode> parse_open_mode(std::string_view word);

struct LibraryNames {
    std::string unknown_author;
    std::string untitled;
};

struct ReadOnlyCause {
    enum Kind : uint8_t { none, requested, newer_schema, reason } kind = none;
    int64_t found = 0, known = 0;
    std::string text;
};

struct SnapshotBookkeeping {
    std::optional<std::string> last_prepared;
    uint64_t sequence = 0;
    std::shared_ptr<std::pair<std::mutex, uint64_t>> shared = std::make_shared<std::pair<std::mutex, uint64_t>>();
    bool due = false;
};

struct LibraryHandle {
    std::filesystem::path folder;
    std::string app_version;
    UndoHistory undo;
    std::optional<Placeholders> placeholders;
    ReadOnlyCause cause;
    int64_t schema_found = SCHEMA_VERSION, schema_known = SCHEMA_VERSION;
    SnapshotBookkeeping snapshot;
    sql::Connection writer;
    std::span<const MigrationStep> steps = migration_steps();
    std::shared_ptr<SharedLock> lock;
    std::unique_ptr<std::mutex> pool_mutex = std::make_unique<std::mutex>();
    std::shared_ptr<LibraryPool> pool;

    std::filesystem::path data_folder() const { return folder / ".zolvabooks"; }
    // A read-only cause, or a lock another session took over meanwhile.
    bool read_only() const;
    std::string read_only_reason() const;
};

inline constexpr std::string_view DATA_FOLDER = ".zolvabooks";

[[nodiscard]] LibResult<LibraryHandle> open_library_db(const std::filesystem::path& folder, const std::string& app_version,
    OpenMode mode, const std::optional<LibraryNames>& names, const Clock& clock = system_clock());
void release_library_handle(LibraryHandle& handle);

// The handle's pool, created on first use.
std::shared_ptr<LibraryPool> library_pool(LibraryHandle& handle);
[[nodiscard]] LibResult<PooledConnection> borrow_reader(LibraryHandle& handle);

void read_placeholder_names(LibraryHandle& handle);
[[nodiscard]] LibResult<std::optional<std::string>> read_library_setting(sql::Connection& c, std::string_view key);
[[nodiscard]] sql::SqlResult<void> write_library_setting(sql::Connection& c, std::string_view key, std::string_view value);
[[nodiscard]] sql::SqlResult<void> write_two_library_settings(sql::Connection& c, std::string_view k1, std::string_view v1,
    std::string_view k2, std::string_view v2);
[[nodiscard]] LibResult<std::string> read_library_uid(sql::Connection& c);
[[nodiscard]] LibResult<bool> read_mcp_share_text(LibraryHandle& handle);
[[nodiscard]] LibResult<void> set_mcp_share_text(LibraryHandle& handle, bool on);
[[nodiscard]] LibResult<void> apply_library_sort_language(sql::Connection& c);
[[nodiscard]] LibResult<bool> ensure_sort_keys_current(sql::Connection& c);
void switch_to_read_only(LibraryHandle& handle, std::string reason);
std::size_t sweep_library_temp_files(const std::filesystem::path& folder, int64_t min_age_seconds);
[[nodiscard]] LibResult<void> init_library_meta(LibraryHandle& handle, const std::optional<LibraryNames>& names,
    const Clock& clock = system_clock());
// The settings every writable library connection runs with.
[[nodiscard]] LibResult<void> configure_writer_connection(sql::Connection& c);

// A read-only handle refuses writes before anything is touched.
[[nodiscard]] LibResult<void> require_writable(const LibraryHandle& handle);

// Runs a deferred transaction; a failure (of the work or of COMMIT) rolls back.
template <class F>
auto in_transaction(sql::Connection& c, F&& work) -> decltype(work())
{
    if (auto b = c.exec("BEGIN DEFERRED"); !b)
        return platform::err(LibraryError(b.error()));
    auto r = work();
    if (!r) {
        c.rollback_if_open();
        return r;
    }
    if (auto cm = c.exec("COMMIT"); !cm) {
        c.rollback_if_open();
        return platform::err(LibraryError(cm.error()));
    }
    return r;
}

} // namespace library
