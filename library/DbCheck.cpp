/*
 * Runs SQLite's quick or full check and returns its rows with false NULL reports taken out. A
 * probe on a scratch database decides whether filtering is needed. If it is, the check gets a
 * higher row limit, each suspect column is queried directly, and the result is cut back to the
 * caller's limit.
 */
#include "library/DbCheck.h"

#include "library/Names.h"

#include <map>
#include <mutex>

namespace library {

namespace {

// Whether this SQLite reports the false NULL, probed once on a scratch database.
bool reports_false_nulls()
{
    // A static local, so the probe runs once per process. If the scratch database cannot be set
    // up, the answer is false and rows pass unfiltered.
    static const bool buggy = [] {
        auto c = sql::Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        // The row holds no NULL, so any answer but "ok" is the false report. Column b lies outside
        // the primary key, which makes its stored place differ from its declared one.
        if (!c || !c->exec("CREATE TABLE t (a INTEGER NOT NULL, b INTEGER NOT NULL, c TEXT NOT NULL, d INTEGER NOT NULL, "
                           "PRIMARY KEY (a, c, d)) WITHOUT ROWID; INSERT INTO t VALUES (1, 2, 'x', 0);"))
            return false;
        auto r = sql::query_text(*c, "PRAGMA quick_check");
        return r && *r && **r != "ok";
    }();
    return buggy;
}

constexpr std::string_view NULL_PREFIX = "NULL value in ";

} // namespace

sql::SqlResult<std::vector<std::string>> run_database_check(sql::Connection& c, bool quick, int limit)
{
    const bool filter = reports_false_nulls();
    int64_t extra = 0;
    if (filter) {
        // Room for one false row per row of every WITHOUT ROWID table.
        auto tables = c.prepare("SELECT name FROM sqlite_schema WHERE type = 'table' AND sql LIKE '%WITHOUT ROWID%'");
        if (!tables)
            return platform::err(tables.error());
        std::vector<std::string> names;
        for (;;) {
            auto r = tables->step();
            if (!r)
                return platform::err(r.error());
            if (!*r)
                break;
            names.push_back(tables->text(0));
        }
        for (const auto& n : names) {
            auto count = sql::query_i64(c, "SELECT count(*) FROM " + quote_identifier(n));
            if (count)
                extra += count->value_or(0);
        }
    }
    auto st = c.prepare(std::string(quick ? "PRAGMA quick_check(" : "PRAGMA integrity_check(") + std::to_string(limit + extra) + ")");
    if (!st)
        return platform::err(st.error());
    std::vector<std::string> rows;
    std::map<std::string, bool> verified; // "table.column" -> really holds a NULL
    for (;;) {
        auto r = st->step();
        if (!r)
            return platform::err(r.error());
        if (!*r)
            break;
        std::string line = st->text(0);
        if (filter && line.rfind(NULL_PREFIX, 0) == 0) {
            std::string target = line.substr(NULL_PREFIX.size());
            std::size_t dot = target.find('.');
            if (dot != std::string::npos) {
                // The first line about a column runs the query; later ones for the same column are
                // dropped, so a real NULL is listed once per column.
                auto [it, fresh] = verified.emplace(target, true);
                if (fresh) {
                    auto has = sql::query_i64(c, "SELECT EXISTS(SELECT 1 FROM " + quote_identifier(target.substr(0, dot)) + " WHERE "
                            + quote_identifier(target.substr(dot + 1)) + " IS NULL)");
                    // A failed query counts as a real NULL, so the report is kept when in doubt.
                    it->second = !has || has->value_or(1) != 0;
                    if (it->second)
                        rows.push_back(line);
                }
                continue;
            }
        }
        if (line != "ok")
            rows.push_back(line);
    }
    // Also reached when the filter dropped every row, which then reads as a sound database.
    if (rows.empty())
        return std::vector<std::string> { "ok" };
    if (static_cast<int>(rows.size()) > limit)
        rows.resize(static_cast<std::size_t>(limit));
    return rows;
}

} // namespace library
