#pragma once
// The pool of read-only connections of an open library: at most four, handed
// out most recently returned first; a borrower waits at most 30 seconds.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "library/Error.h"
#include "library/Schema.h"
#include "textkey/Collator.h"

namespace library {

inline constexpr std::size_t POOL_LIMIT = 4;
inline constexpr std::chrono::seconds POOL_WAIT { 30 };
inline constexpr int BUSY_TIMEOUT_MS = 5000;

class LibraryPool;

// A borrowed reader. Dropping it gives it back; a connection left inside a
// transaction is rolled back first, so a slot never stays busy.
class PooledConnection {
public:
    PooledConnection() = default;
    PooledConnection(std::shared_ptr<LibraryPool> pool, std::unique_ptr<sql::Connection> c);
    ~PooledConnection();
    PooledConnection(PooledConnection&&) noexcept = default;
    PooledConnection& operator=(PooledConnection&& other) noexcept;

    sql::Connection& operator*() { return *m_c; }
    sql::Connection* operator->() { return m_c.get(); }
    sql::Connection* get() { return m_c.get(); }

private:
    friend void library_pool_return(LibraryPool& pool, PooledConnection&& c);
    std::shared_ptr<LibraryPool> m_pool;
    std::unique_ptr<sql::Connection> m_c;
};

struct SortCollatorCache {
    std::mutex mutex;
    std::string language;
    std::shared_ptr<const textkey::Collator> collator;
};

class LibraryPool : public std::enable_shared_from_this<LibraryPool> {
public:
    explicit LibraryPool(std::filesystem::path library_folder);

    const std::filesystem::path& library_folder() const { return m_folder; }
    const std::filesystem::path& database_path() const { return m_db_path; }
    std::size_t open_count();
    std::size_t idle_count();
    SortCollatorCache& collator_cache() { return m_collators; }
    // Probed on first use and kept for the open library; a failing probe keeps
    // nothing, so the next use probes again.
    const SchemaFeatures* features(sql::Connection& c);

    std::chrono::milliseconds wait_limit = POOL_WAIT;

private:
    friend LibResult<PooledConnection> library_pool_get(const std::shared_ptr<LibraryPool>& pool);
    friend LibResult<std::optional<PooledConnection>> library_pool_try_get(const std::shared_ptr<LibraryPool>& pool, std::size_t keep_free);
    friend void library_pool_return(LibraryPool& pool, PooledConnection&& c);
    friend class PooledConnection;
    void give_back(std::unique_ptr<sql::Connection> c);

    std::filesystem::path m_folder;
    std::filesystem::path m_db_path;
    std::mutex m_mutex;
    std::condition_variable m_waiters;
    std::vector<std::unique_ptr<sql::Connection>> m_idle;
    std::size_t m_open = 0;
    SortCollatorCache m_collators;
    std::mutex m_features_mutex;
    std::optional<SchemaFeatures> m_features;
};

std::shared_ptr<LibraryPool> new_library_pool(const std::filesystem::path& library_folder);
[[nodiscard]] LibResult<PooledConnection> library_pool_get(const std::shared_ptr<LibraryPool>& pool);
// Never waits: an idle connection, else a new one while under the limit,
// else none; also none unless `keep_free` connections (idle or not yet
// opened) stay free for the borrowers that wait.
[[nodiscard]] LibResult<std::optional<PooledConnection>> library_pool_try_get(const std::shared_ptr<LibraryPool>& pool, std::size_t keep_free = 0);
void library_pool_return(LibraryPool& pool, PooledConnection&& c);

[[nodiscard]] sql::SqlResult<sql::Connection> open_read_only_connection(const std::filesystem::path& path);
[[nodiscard]] sql::SqlResult<void> set_connection_pragma(sql::Connection& c, std::string_view name, std::string_view value);
[[nodiscard]] sql::SqlResult<void> set_connection_pragma(sql::Connection& c, std::string_view name, int64_t value);
[[nodiscard]] sql::SqlResult<void> set_busy_timeout(sql::Connection& c, int ms);

} // namespace library
