/*
 * Lends read-only SQLite connections to callers, opening them on demand and keeping returned ones
 * for reuse. m_mutex guards m_idle and m_open, where m_open counts borrowed, idle and still
 * opening connections together. A borrowed connection travels in a PooledConnection, whose
 * destructor hands it to give_back; that rolls back, stores it as idle and wakes one waiter. The
 * handle also shares ownership of the pool, so the pool outlives its borrowers.
 */
#include "library/Pool.h"

#include "library/Files.h"
#include "library/TextFunctions.h"

#include <algorithm>

namespace library {

PooledConnection::PooledConnection(std::shared_ptr<LibraryPool> pool, std::unique_ptr<sql::Connection> c)
    : m_pool(std::move(pool))
    , m_c(std::move(c))
{
}

PooledConnection::~PooledConnection()
{
    // A moved-from or already returned handle has null pointers and gives nothing back.
    if (m_pool && m_c)
        m_pool->give_back(std::move(m_c));
}

PooledConnection& PooledConnection::operator=(PooledConnection&& o) noexcept
{
    if (this != &o) {
        // The connection held so far goes back first. Merely overwriting it would close it while
        // m_open still counted it, and the slot would be lost for good.
        if (m_pool && m_c)
            m_pool->give_back(std::move(m_c));
        m_pool = std::move(o.m_pool);
        m_c = std::move(o.m_c);
    }
    return *this;
}

LibraryPool::LibraryPool(std::filesystem::path folder)
    : m_folder(std::move(folder))
    , m_db_path(m_folder / ".zolvabooks" / "library.sqlite")
{
}

std::size_t LibraryPool::open_count()
{
    std::lock_guard lock(m_mutex);
    return m_open;
}

std::size_t LibraryPool::idle_count()
{
    std::lock_guard lock(m_mutex);
    return m_idle.size();
}

const SchemaFeatures* LibraryPool::features(sql::Connection& c)
{
    {
        std::lock_guard lock(m_features_mutex);
        if (m_features)
            return &*m_features;
    }
    // Probed outside the lock: a reader and the writer may probe at once, and
    // the first record stored stays.
    auto f = probe_schema_features(c);
    std::lock_guard lock(m_features_mutex);
    if (f && !m_features)
        m_features = *f;
    // The returned pointer stays valid for the life of the pool, because the record is set once
    // and not replaced. A failed probe can still return the record another thread stored
    // meanwhile.
    return m_features ? &*m_features : nullptr;
}

void LibraryPool::give_back(std::unique_ptr<sql::Connection> c)
{
    // The rollback runs before the connection becomes visible in m_idle, and outside the lock so
    // that it holds up no other borrower.
    c->rollback_if_open();
    {
        std::lock_guard lock(m_mutex);
        m_idle.push_back(std::move(c));
    }
    m_waiters.notify_one();
}

std::shared_ptr<LibraryPool> new_library_pool(const std::filesystem::path& folder)
{
    return std::make_shared<LibraryPool>(folder);
}

sql::SqlResult<sql::Connection> open_read_only_connection(const std::filesystem::path& path)
{
    // NOMUTEX turns off SQLite's own locking for the connection, so one thread at a time may use
    // it.
    return sql::Connection::open(path.string(), SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
}

sql::SqlResult<void> set_connection_pragma(sql::Connection& c, std::string_view name, std::string_view value)
{
    std::string literal = "'";
    for (char ch : value) {
        if (ch == '\'')
            literal += "''";
        else
            literal.push_back(ch);
    }
    literal += "'";
    return c.exec("PRAGMA " + std::string(name) + "=" + literal);
}

sql::SqlResult<void> set_connection_pragma(sql::Connection& c, std::string_view name, int64_t value)
{
    return c.exec("PRAGMA " + std::string(name) + "=" + std::to_string(value));
}

sql::SqlResult<void> set_busy_timeout(sql::Connection& c, int ms)
{
    int rc = sqlite3_busy_timeout(c.raw(), ms);
    if (rc != SQLITE_OK)
        return platform::err(c.error_of(rc));
    return {};
}

namespace {

LibResult<sql::Connection> open_reader(const std::filesystem::path& path)
{
    PathFacts f = examine(path);
    if (!f.exists || !f.regular)
        return platform::err(LibraryError(ErrorKind::not_a_library));
    auto c = ZB_TRY(open_read_only_connection(path));
    ZB_TRY(set_busy_timeout(c, BUSY_TIMEOUT_MS));
    ZB_TRY(set_connection_pragma(c, "query_only", "ON"));
    ZB_TRY(set_connection_pragma(c, "trusted_schema", "OFF"));
    // A list window's 200 rows touch some 1,600 pages of the linked tables;
    // with 4 MB a reader read them from the file again for every window.
    ZB_TRY(set_connection_pragma(c, "cache_size", int64_t { -16384 }));
    ZB_TRY(set_connection_pragma(c, "temp_store", "MEMORY"));
    ZB_TRY(register_text_functions(c));
    // The facets alone use some thirty statements; fewer kept made every
    // call prepare them again.
    c.set_cache_capacity(64);
    return c;
}

} // namespace

LibResult<PooledConnection> library_pool_get(const std::shared_ptr<LibraryPool>& pool)
{
    auto deadline = std::chrono::steady_clock::now() + pool->wait_limit;
    std::unique_lock lock(pool->m_mutex);
    for (;;) {
        if (!pool->m_idle.empty()) {
            auto c = std::move(pool->m_idle.back());
            pool->m_idle.pop_back();
            return PooledConnection(pool, std::move(c));
        }
        if (pool->m_open < POOL_LIMIT) {
            // The slot is counted before the lock is released, so other callers cannot pass
            // POOL_LIMIT while this one opens its file. If opening fails the slot is given up
            // again and one waiter is woken, which may then try to open a connection itself.
            ++pool->m_open;
            lock.unlock();
            auto opened = open_reader(pool->m_db_path);
            if (opened)
                return PooledConnection(pool, std::make_unique<sql::Connection>(std::move(*opened)));
            lock.lock();
            --pool->m_open;
            lock.unlock();
            pool->m_waiters.notify_one();
            return platform::err(std::move(opened).error());
        }
        // The deadline is fixed once at the top, so repeated wakeups do not lengthen the wait.
        // After a timeout the state is checked again, and a connection or slot freed at the last
        // moment is still taken on the next round.
        if (pool->m_waiters.wait_until(lock, deadline) == std::cv_status::timeout && pool->m_idle.empty()
            && pool->m_open >= POOL_LIMIT)
            return platform::err(LibraryError(ErrorKind::busy));
    }
}

LibResult<std::optional<PooledConnection>> library_pool_try_get(const std::shared_ptr<LibraryPool>& pool, std::size_t keep_free)
{
    std::unique_lock lock(pool->m_mutex);
    // Free means idle plus not yet opened. With 3 open and 1 of them idle that is 1 + (4 - 3) = 2:
    // keep_free = 1 gets the idle one, keep_free = 2 gets none.
    const std::size_t free = pool->m_idle.size() + (POOL_LIMIT - std::min(pool->m_open, POOL_LIMIT));
    if (free <= keep_free)
        return std::optional<PooledConnection>();
    if (!pool->m_idle.empty()) {
        auto c = std::move(pool->m_idle.back());
        pool->m_idle.pop_back();
        return std::optional<PooledConnection>(PooledConnection(pool, std::move(c)));
    }
    ++pool->m_open;
    lock.unlock();
    auto opened = open_reader(pool->m_db_path);
    if (opened)
        return std::optional<PooledConnection>(PooledConnection(pool, std::make_unique<sql::Connection>(std::move(*opened))));
    lock.lock();
    --pool->m_open;
    lock.unlock();
    pool->m_waiters.notify_one();
    return platform::err(std::move(opened).error());
}

void library_pool_return(LibraryPool& pool, PooledConnection&& c)
{
    if (c.m_c)
        pool.give_back(std::move(c.m_c));
    // Both members are now empty, so the handle's destructor does nothing more.
    c.m_pool.reset();
}

} // namespace library
