#include "library/SortPos.h"

namespace library {

namespace {

#define ZB_SQL_TRY(expr)                                   \
    ({                                                     \
        auto zb_r = (expr);                                \
        if (!zb_r)                                         \
            return platform::err(std::move(zb_r).error()); \
        std::move(zb_r).value();                           \
    })

sql::SqlResult<std::optional<double>> next_after(sql::Connection& c, int64_t id, double p)
{
    auto st = ZB_SQL_TRY(c.cached("SELECT MIN(sort_pos) FROM books WHERE trashed_at IS NULL AND id <> ?1 AND sort_pos > ?2"));
    st->bind(1, id).bind(2, p);
    ZB_SQL_TRY(st->step());
    return st->opt_real(0);
}

} // namespace

sql::SqlResult<void> renumber_sort_positions(sql::Connection& c)
{
    return sql::execute(c,
        "WITH ranked AS (SELECT id, ROW_NUMBER() OVER (ORDER BY sort_pos IS NULL, sort_pos, title_key, id) * 1024.0 AS pos FROM books) "
        "UPDATE books SET sort_pos = ranked.pos FROM ranked WHERE books.id = ranked.id");
}

sql::SqlResult<void> place_new_book_sort_pos(sql::Connection& c, int64_t id)
{
    auto version = ZB_SQL_TRY(sql::query_i64(c, "PRAGMA user_version"));
    if (version.value_or(0) < 21)
        return {};
    std::optional<sql::Blob> key;
    {
        auto st = ZB_SQL_TRY(c.cached("SELECT title_key FROM books WHERE id = ?1"));
        st->bind(1, id);
        if (!ZB_SQL_TRY(st->step()))
            return platform::err(sql::no_row_error());
        int type = sqlite3_column_type(st->raw(), 0);
        if (type == SQLITE_BLOB)
            key = st->blob(0);
        else if (type != SQLITE_NULL)
            return platform::err(sql::binding_error("invalid column type at index 0"));
    }
    std::optional<double> position;
    if (key) {
        std::optional<std::pair<int64_t, double>> pred;
        {
            auto st = ZB_SQL_TRY(c.cached("SELECT id, sort_pos FROM books WHERE trashed_at IS NULL AND (title_key, id) < (?1, ?2) "
                                          "AND sort_pos IS NOT NULL ORDER BY title_key DESC, id DESC LIMIT 1"));
            st->bind(1, *key).bind(2, id);
            if (ZB_SQL_TRY(st->step()))
                pred = std::pair<int64_t, double>(st->i64(0), st->real(1));
        }
        if (pred) {
            double p = pred->second;
            auto n = ZB_SQL_TRY(next_after(c, id, p));
            if (!n) {
                position = p + SORT_POS_STEP;
            } else if (*n - p <= SORT_POS_MIN_GAP) {
                ZB_SQL_TRY(renumber_sort_positions(c));
                auto st = ZB_SQL_TRY(c.cached("SELECT sort_pos FROM books WHERE id = ?1"));
                st->bind(1, pred->first);
                ZB_SQL_TRY(st->step());
                double p2 = st->real(0);
                auto n2 = ZB_SQL_TRY(next_after(c, id, p2));
                position = n2 ? (p2 + *n2) * 0.5 : p2 + SORT_POS_STEP;
            } else {
                position = (p + *n) * 0.5;
            }
        }
    }
    if (!position) {
        auto st = ZB_SQL_TRY(c.cached("SELECT MIN(sort_pos) FROM books WHERE trashed_at IS NULL AND id <> ?1 AND sort_pos IS NOT NULL"));
        st->bind(1, id);
        ZB_SQL_TRY(st->step());
        auto m = st->opt_real(0);
        position = m ? *m - SORT_POS_STEP : SORT_POS_STEP;
    }
    return sql::execute(c, "UPDATE books SET sort_pos = ?1 WHERE id = ?2", *position, id);
}

} // namespace library
