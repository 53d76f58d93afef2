#pragma once
// A small binding over SQLite: connections, prepared statements with a
// per-connection statement cache, and the binding's own error value.

#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <sqlite3.h>

#include "platform/Result.h"

namespace library::sql {

struct SqlError {
    int code = SQLITE_ERROR; // extended result code; SQLITE_ERROR for the binding's own errors
    std::string message;
    bool binding = false;    // raised by this binding, not by SQLite

    int primary() const { return code & 0xff; }
};

template <class T>
using SqlResult = platform::Result<T, SqlError>;

SqlError binding_error(std::string message);

using Blob = std::vector<uint8_t>;
struct Null { };

class Statement {
public:
    Statement(sqlite3_stmt* stmt, sqlite3* db);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;

    // Binding failures are kept and reported by the next step().
    Statement& bind(int index, int64_t v);
    Statement& bind(int index, int v) { return bind(index, static_cast<int64_t>(v)); }
    Statement& bind(int index, bool v) { return bind(index, static_cast<int64_t>(v ? 1 : 0)); }
    Statement& bind(int index, double v);
    Statement& bind(int index, std::string_view v);
    Statement& bind(int index, const char* v) { return bind(index, std::string_view(v)); }
    Statement& bind(int index, const std::string& v) { return bind(index, std::string_view(v)); }
    Statement& bind(int index, std::span<const uint8_t> v);
    Statement& bind(int index, const Blob& v) { return bind(index, std::span<const uint8_t>(v)); }
    Statement& bind(int index, Null);
    // An object only the program's own SQL functions read; `type` must outlive the statement.
    Statement& bind_pointer(int index, void* p, const char* type);
    template <class T>
    Statement& bind(int index, const std::optional<T>& v)
    {
        return v ? bind(index, *v) : bind(index, Null {});
    }

    // Binds the values to ?1..?n; a different parameter count is an error.
    template <class... A>
    Statement& bind_all(const A&... values)
    {
        if (param_count() != static_cast<int>(sizeof...(A)))
            m_error = param_count_error(static_cast<int>(sizeof...(A)));
        int i = 1;
        (bind(i++, values), ...);
        return *this;
    }

    SqlResult<bool> step(); // true when a row is ready
    SqlResult<void> run();  // steps to the end
    void reset();
    int param_count() const;
    int changes() const;
    sqlite3_stmt* raw() const { return m_stmt; }

    bool is_null(int col) const;
    int64_t i64(int col) const;
    double real(int col) const;
    std::string text(int col) const;
    Blob blob(int col) const;
    std::optional<std::string> opt_text(int col) const;
    std::optional<int64_t> opt_i64(int col) const;
    std::optional<double> opt_real(int col) const;
    // NULL (or a value of another storage class for req_text) is a column type error.
    SqlResult<std::string> req_text(int col) const;
    SqlResult<int64_t> req_i64(int col) const;

private:
    SqlError param_count_error(int given) const;
    void keep(int rc);

    sqlite3_stmt* m_stmt = nullptr;
    sqlite3* m_db = nullptr;
    std::optional<SqlError> m_error;
};

// A statement borrowed from a connection's cache; reset when the borrower is
// done, so that no half-read statement keeps the schema or a read open.
class StatementRef {
public:
    StatementRef() = default;
    explicit StatementRef(std::shared_ptr<Statement> s)
        : m_s(std::move(s))
    {
    }
    ~StatementRef()
    {
        if (m_s)
            m_s->reset();
    }
    StatementRef(StatementRef&&) noexcept = default;
    StatementRef& operator=(StatementRef&& o) noexcept
    {
        if (m_s)
            m_s->reset();
        m_s = std::move(o.m_s);
        return *this;
    }
    Statement* operator->() const { return m_s.get(); }
    Statement& operator*() const { return *m_s; }
    explicit operator bool() const { return m_s != nullptr; }

private:
    std::shared_ptr<Statement> m_s;
};

class Connection {
public:
    Connection() = default;
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&& other) noexcept;

    static SqlResult<Connection> open(const std::string& path, int flags);

    explicit operator bool() const { return m_db != nullptr; }
    sqlite3* raw() const { return m_db; }
    void close();

    SqlResult<void> exec(std::string_view sql); // one or more statements, no parameters
    SqlResult<Statement> prepare(std::string_view sql);
    // Statements stay prepared in a small cache; one still in use elsewhere is
    // never handed out twice.
    SqlResult<StatementRef> cached(std::string_view sql);
    void set_cache_capacity(std::size_t n);

    // Values a read-only connection may keep while nothing else commits: each
    // is stored with the data_version it was read at and is only good for that.
    struct Remembered {
        int64_t version = 0;
        int64_t value = 0;
    };
    std::unordered_map<std::string, Remembered>& remembered() { return m_remembered; }

    bool in_transaction() const { return m_db && !sqlite3_get_autocommit(m_db); }
    void rollback_if_open();
    SqlError error_of(int rc) const;
    int64_t last_insert_rowid() const { return sqlite3_last_insert_rowid(m_db); }

private:
    sqlite3* m_db = nullptr;
    std::size_t m_capacity = 16;
    std::list<std::pair<std::string, std::shared_ptr<Statement>>> m_cache; // most recent first
    std::unordered_map<std::string, Remembered> m_remembered;
};

// Runs one statement to its end with the values bound to ?1..?n.
template <class... A>
SqlResult<void> execute(Connection& c, std::string_view sql, const A&... values)
{
    auto st = c.cached(sql);
    if (!st)
        return platform::err(st.error());
    (*st)->bind_all(values...);
    return (*st)->run();
}

// First column of the first row as text / integer; none when no row.
template <class... A>
SqlResult<std::optional<std::string>> query_text(Connection& c, std::string_view sql, const A&... values)
{
    auto st = c.cached(sql);
    if (!st)
        return platform::err(st.error());
    (*st)->bind_all(values...);
    auto row = (*st)->step();
    if (!row)
        return platform::err(row.error());
    if (!*row)
        return std::optional<std::string> {};
    return (*st)->opt_text(0);
}

template <class... A>
SqlResult<std::optional<int64_t>> query_i64(Connection& c, std::string_view sql, const A&... values)
{
    auto st = c.cached(sql);
    if (!st)
        return platform::err(st.error());
    (*st)->bind_all(values...);
    auto row = (*st)->step();
    if (!row)
        return platform::err(row.error());
    if (!*row)
        return std::optional<int64_t> {};
    return (*st)->opt_i64(0);
}

// The binding's own error for a query that must give a row.
SqlError no_row_error();

} // namespace library::sql
