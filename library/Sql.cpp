/*
 * Wraps SQLite handles in movable owners and turns result codes into SqlError values.
 * Connection::cached lends out prepared statements; the borrower binds values, steps through the
 * rows and reads columns, and the StatementRef resets the statement when it goes. A failed bind
 * does not stop the chain of calls: it is stored in the statement and comes out of the next step.
 * Error text is copied at once, because SQLite keeps it in the connection, where later calls
 * overwrite it.
 */
#include "library/Sql.h"

namespace library::sql {

SqlError binding_error(std::string message) { return SqlError { SQLITE_ERROR, std::move(message), true }; }

SqlError no_row_error() { return binding_error("query returned no rows"); }

namespace {
SqlError type_error(int col) { return binding_error("invalid column type at index " + std::to_string(col)); }
} // namespace

Statement::Statement(sqlite3_stmt* stmt, sqlite3* db)
    : m_stmt(stmt)
    , m_db(db)
{
}

Statement::~Statement()
{
    if (m_stmt)
        sqlite3_finalize(m_stmt);
}

// The source is left with a null handle, so just one of the two objects finalizes the statement.
Statement::Statement(Statement&& o) noexcept
    : m_stmt(std::exchange(o.m_stmt, nullptr))
    , m_db(o.m_db)
    , m_error(std::move(o.m_error))
{
}

Statement& Statement::operator=(Statement&& o) noexcept
{
    if (this != &o) {
        if (m_stmt)
            sqlite3_finalize(m_stmt);
        m_stmt = std::exchange(o.m_stmt, nullptr);
        m_db = o.m_db;
        m_error = std::move(o.m_error);
    }
    return *this;
}

// The first failure wins; later ones in the same chain of binds do not replace it.
void Statement::keep(int rc)
{
    if (rc != SQLITE_OK && !m_error)
        m_error = SqlError { sqlite3_extended_errcode(m_db), sqlite3_errmsg(m_db), false };
}

Statement& Statement::bind(int i, int64_t v)
{
    keep(sqlite3_bind_int64(m_stmt, i, v));
    return *this;
}
Statement& Statement::bind(int i, double v)
{
    keep(sqlite3_bind_double(m_stmt, i, v));
    return *this;
}
Statement& Statement::bind(int i, std::string_view v)
{
    // SQLITE_TRANSIENT makes SQLite take its own copy, so the caller's buffer may go away before
    // the step.
    keep(sqlite3_bind_text64(m_stmt, i, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
    return *this;
}
Statement& Statement::bind(int i, std::span<const uint8_t> v)
{
    static const uint8_t empty = 0;
    // SQLite binds NULL for a null pointer, and an empty span may have one. The address of a
    // static byte keeps an empty blob a blob of length zero.
    keep(sqlite3_bind_blob64(m_stmt, i, v.empty() ? &empty : v.data(), v.size(), SQLITE_TRANSIENT));
    return *this;
}
Statement& Statement::bind(int i, Null)
{
    keep(sqlite3_bind_null(m_stmt, i));
    return *this;
}

Statement& Statement::bind_pointer(int i, void* p, const char* type)
{
    // No destructor is passed, so the object stays the caller's and must live as long as the
    // statement may read it.
    keep(sqlite3_bind_pointer(m_stmt, i, p, type, nullptr));
    return *this;
}

SqlError Statement::param_count_error(int given) const
{
    return binding_error("wrong number of parameters: the statement has " + std::to_string(param_count())
        + ", " + std::to_string(given) + " given");
}

SqlResult<bool> Statement::step()
{
    // A kept binding error is reported in place of running the statement. It is cleared on the way
    // out, so it is reported once.
    if (m_error) {
        SqlError e = std::move(*m_error);
        m_error.reset();
        sqlite3_reset(m_stmt);
        return platform::err(std::move(e));
    }
    int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    SqlError e { sqlite3_extended_errcode(m_db), sqlite3_errmsg(m_db), false };
    sqlite3_reset(m_stmt);
    return platform::err(std::move(e));
}

// Rows are stepped over unread, which lets a statement that returns some be run for its effect
// alone.
SqlResult<void> Statement::run()
{
    for (;;) {
        auto r = step();
        if (!r)
            return platform::err(r.error());
        if (!*r)
            return {};
    }
}

void Statement::reset()
{
    // The result is ignored, as sqlite3_reset only repeats the failure of the last step. Clearing
    // the bindings keeps old values from reaching the next borrower, since a reset alone leaves
    // them in place.
    sqlite3_reset(m_stmt);
    sqlite3_clear_bindings(m_stmt);
    m_error.reset();
}

int Statement::param_count() const { return sqlite3_bind_parameter_count(m_stmt); }
// SQLite counts per connection: this is the row count of the last completed INSERT, UPDATE or
// DELETE on it, whichever statement ran that.
int Statement::changes() const { return sqlite3_changes(m_db); }

bool Statement::is_null(int c) const { return sqlite3_column_type(m_stmt, c) == SQLITE_NULL; }
int64_t Statement::i64(int c) const { return sqlite3_column_int64(m_stmt, c); }
double Statement::real(int c) const { return sqlite3_column_double(m_stmt, c); }

std::string Statement::text(int c) const
{
    // The text must be fetched before its length, because fetching may convert the value and
    // change the byte count. NULL gives an empty string; opt_text tells the two apart.
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, c));
    return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(m_stmt, c))) : std::string();
}

Blob Statement::blob(int c) const
{
    // SQLite returns a null pointer for a blob of length zero too, so NULL and an empty blob both
    // give an empty Blob.
    const auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(m_stmt, c));
    return p ? Blob(p, p + sqlite3_column_bytes(m_stmt, c)) : Blob();
}

std::optional<std::string> Statement::opt_text(int c) const
{
    if (is_null(c))
        return std::nullopt;
    return text(c);
}
std::optional<int64_t> Statement::opt_i64(int c) const
{
    if (is_null(c))
        return std::nullopt;
    return i64(c);
}
std::optional<double> Statement::opt_real(int c) const
{
    if (is_null(c))
        return std::nullopt;
    return real(c);
}

SqlResult<std::string> Statement::req_text(int c) const
{
    // Only NULL is refused; a number comes back converted to text.
    int t = sqlite3_column_type(m_stmt, c);
    if (t == SQLITE_NULL)
        return platform::err(type_error(c));
    return text(c);
}

SqlResult<int64_t> Statement::req_i64(int c) const
{
    // Strict, unlike i64: a REAL or TEXT value is an error and is not converted.
    int t = sqlite3_column_type(m_stmt, c);
    if (t != SQLITE_INTEGER)
        return platform::err(type_error(c));
    return i64(c);
}

Connection::~Connection() { close(); }

Connection::Connection(Connection&& o) noexcept
    : m_db(std::exchange(o.m_db, nullptr))
    , m_capacity(o.m_capacity)
    , m_cache(std::move(o.m_cache))
    , m_remembered(std::move(o.m_remembered))
{
}

Connection& Connection::operator=(Connection&& o) noexcept
{
    if (this != &o) {
        close();
        m_db = std::exchange(o.m_db, nullptr);
        m_capacity = o.m_capacity;
        m_cache = std::move(o.m_cache);
        m_remembered = std::move(o.m_remembered);
    }
    return *this;
}

void Connection::close()
{
    // The cached statements are finalized first. sqlite3_close_v2 then tolerates a statement still
    // held elsewhere and frees the connection once the last one is gone.
    m_cache.clear();
    m_remembered.clear();
    if (m_db) {
        sqlite3_close_v2(m_db);
        m_db = nullptr;
    }
}

SqlResult<Connection> Connection::open(const std::string& path, int flags)
{
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        // A failed open usually still yields a handle, which holds the message and has to be
        // closed; without one the text comes from the code alone.
        SqlError e { db ? sqlite3_extended_errcode(db) : rc, db ? sqlite3_errmsg(db) : sqlite3_errstr(rc), false };
        sqlite3_close_v2(db);
        return platform::err(std::move(e));
    }
    sqlite3_extended_result_codes(db, 1);
    Connection c;
    c.m_db = db;
    return c;
}

// rc counts only when there is no handle; otherwise the connection's own extended code is used.
SqlError Connection::error_of(int rc) const
{
    if (m_db)
        return SqlError { sqlite3_extended_errcode(m_db), sqlite3_errmsg(m_db), false };
    return SqlError { rc, std::string("Error code ") + std::to_string(rc) + ": " + sqlite3_errstr(rc), false };
}

SqlResult<void> Connection::exec(std::string_view sql)
{
    // sqlite3_exec needs a terminated string, which a string_view does not promise.
    std::string text(sql);
    char* msg = nullptr;
    int rc = sqlite3_exec(m_db, text.c_str(), nullptr, nullptr, &msg);
    if (rc != SQLITE_OK) {
        SqlError e { sqlite3_extended_errcode(m_db), msg ? msg : sqlite3_errmsg(m_db), false };
        sqlite3_free(msg);
        return platform::err(std::move(e));
    }
    return {};
}

SqlResult<Statement> Connection::prepare(std::string_view sql)
{
    sqlite3_stmt* st = nullptr;
    // No tail pointer is asked for, so only the first statement of the text is compiled and the
    // rest is ignored.
    int rc = sqlite3_prepare_v3(m_db, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &st, nullptr);
    if (rc != SQLITE_OK)
        return platform::err(error_of(rc));
    // Blank text or a lone comment compiles without error but gives no statement.
    if (!st)
        return platform::err(binding_error("empty statement"));
    return Statement(st, m_db);
}

SqlResult<StatementRef> Connection::cached(std::string_view sql)
{
    for (auto it = m_cache.begin(); it != m_cache.end(); ++it) {
        if (it->first != sql)
            continue;
        // The cache holds one reference itself, so a count above 1 means the statement is lent
        // out. A nested call with the same text goes on searching and, if need be, prepares a
        // second copy.
        if (it->second.use_count() > 1)
            continue; // still held by an outer caller
        if (it != m_cache.begin())
            m_cache.splice(m_cache.begin(), m_cache, it);
        m_cache.front().second->reset();
        return StatementRef(m_cache.front().second);
    }
    auto st = prepare(sql);
    if (!st)
        return platform::err(st.error());
    auto ref = std::make_shared<Statement>(std::move(*st));
    m_cache.emplace_front(std::string(sql), ref);
    // With the default capacity of 16, a seventeenth entry pushes out the one unused longest. If
    // that one is still lent out, its borrower's reference keeps it alive.
    while (m_cache.size() > m_capacity)
        m_cache.pop_back();
    return StatementRef(std::move(ref));
}

void Connection::set_cache_capacity(std::size_t n)
{
    m_capacity = n;
    while (m_cache.size() > m_capacity)
        m_cache.pop_back();
}

void Connection::rollback_if_open()
{
    // SQLite ends a transaction by itself after some errors, so the state is checked first.
    if (in_transaction())
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
}

} // namespace library::sql
