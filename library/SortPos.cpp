/*
 * Gives a new book a position in the hand-sorted order by placing it halfway between its
 * predecessor by title and the next live position. place_new_book_sort_pos finds that pair and
 * writes the result. When the two are too close to fit a number between, open_gap_locally spreads
 * the books around them, and renumber_sort_positions takes over if the window would span every
 * live book. Either one may move the predecessor, so its position is read again before the
 * midpoint is taken.
 */
#include "library/SortPos.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace library {

namespace {

// A GNU statement expression: it yields the value, or returns the error from the enclosing
// function. The SqlError is passed on as it is.
#define ZB_SQL_TRY(expr)                                   \
    ({                                                     \
        auto zb_r = (expr);                                \
        if (!zb_r)                                         \
            return platform::err(std::move(zb_r).error()); \
        std::move(zb_r).value();                           \
    })

// MIN over no rows still gives one row holding NULL, so the result is none when no live book lies
// above p.
sql::SqlResult<std::optional<double>> next_after(sql::Connection& c, int64_t id, double p)
{
    auto st = ZB_SQL_TRY(c.cached("SELECT MIN(sort_pos) FROM books WHERE trashed_at IS NULL AND id <> ?1 AND sort_pos > ?2"));
    st->bind(1, id).bind(2, p);
    ZB_SQL_TRY(st->step());
    return st->opt_real(0);
}

struct Placed {
    int64_t id;
    double pos;
    std::optional<sql::Blob> key;
};

// The books of a window, live and trashed, strictly between two positions.
// Live books come through their order index, trashed ones through theirs.
sql::SqlResult<std::vector<Placed>> books_between(sql::Connection& c, int64_t skip, std::optional<double> lo, std::optional<double> hi)
{
    std::vector<Placed> out;
    // A missing bound is bound as NULL and replaced by -1e308 or 1e308, which leaves that side
    // open. Live books without a position drop out, since a comparison with NULL is not true.
    for (const char* sql : { "SELECT id, sort_pos, title_key FROM books WHERE trashed_at IS NULL AND id <> ?1 "
                             "AND sort_pos > COALESCE(?2, -1e308) AND sort_pos < COALESCE(?3, 1e308)",
             "SELECT id, sort_pos, title_key FROM books WHERE trashed_at IS NOT NULL AND sort_pos IS NOT NULL AND id <> ?1 "
             "AND sort_pos > COALESCE(?2, -1e308) AND sort_pos < COALESCE(?3, 1e308)" }) {
        auto st = ZB_SQL_TRY(c.cached(sql));
        st->bind(1, skip).bind(2, lo).bind(3, hi);
        for (;;) {
            if (!ZB_SQL_TRY(st->step()))
                break;
            Placed b { st->i64(0), st->real(1), std::nullopt };
            if (sqlite3_column_type(st->raw(), 2) == SQLITE_BLOB)
                b.key = st->blob(2);
            out.push_back(std::move(b));
        }
    }
    // The two result lists are merged into the order that renumber_sort_positions uses: position,
    // then title key, then id. Books that share a position therefore keep a fixed order when they
    // are spread apart.
    std::sort(out.begin(), out.end(), [](const Placed& a, const Placed& b) {
        if (a.pos != b.pos)
            return a.pos < b.pos;
        if (a.key != b.key)
            return a.key < b.key; // no key sorts first, as NULL does
        return a.id < b.id;
    });
    return out;
}

// The position of the live book `offset` places below (or above) p, not
// counting the new book; none when there are fewer.
sql::SqlResult<std::optional<double>> live_bound(sql::Connection& c, int64_t skip, double p, int64_t offset, bool below)
{
    // The offset skips that many nearer books: with 32 the answer is the 33rd live book on that
    // side, which leaves 32 inside the window.
    auto st = ZB_SQL_TRY(c.cached(below ? "SELECT sort_pos FROM books WHERE trashed_at IS NULL AND id <> ?1 AND sort_pos < ?2 "
                                          "ORDER BY sort_pos DESC LIMIT 1 OFFSET ?3"
                                        : "SELECT sort_pos FROM books WHERE trashed_at IS NULL AND id <> ?1 AND sort_pos > ?2 "
                                          "ORDER BY sort_pos LIMIT 1 OFFSET ?3"));
    st->bind(1, skip).bind(2, p).bind(3, offset);
    if (!ZB_SQL_TRY(st->step()))
        return std::optional<double> {};
    return std::optional<double>(st->real(0));
}

// Spreads the books around a closed gap over the room of a window that grows
// until the room suffices, so that one crowded spot does not make every book
// of the library move. False when the window would take in the whole library.
sql::SqlResult<bool> open_gap_locally(sql::Connection& c, int64_t skip, double p)
{
    // Starts with 32 live books on each side and doubles to 64, 128 and so on. The search ends at
    // the latest when a side runs out of books, because an open side needs no check for room.
    for (int64_t half = SORT_POS_WINDOW / 2;; half *= 2) {
        auto lo = ZB_SQL_TRY(live_bound(c, skip, p, half, true));
        auto hi = ZB_SQL_TRY(live_bound(c, skip, p, half, false));
        if (!lo && !hi)
            return false;
        auto books = ZB_SQL_TRY(books_between(c, skip, lo, hi));
        const double m = static_cast<double>(books.size());
        double first = 0, step = SORT_POS_STEP;
        if (lo && hi) {
            // m books between two fixed bounds make m + 1 gaps. With 65 books and bounds 33 apart
            // the step is 0.5, below the minimum of 1, so the window grows; with bounds 132 apart
            // the step is 2 and the books fit.
            step = (*hi - *lo) / (m + 1);
            if (!(step >= SORT_POS_LOCAL_STEP))
                continue;
            first = *lo + step;
        } else if (lo) {
            first = *lo + SORT_POS_STEP;
        } else {
            // Counts back from the upper bound so that the last book of the window ends up one
            // full step below it.
            first = *hi - SORT_POS_STEP * m;
        }
        for (std::size_t i = 0; i < books.size(); ++i) {
            const double pos = first + step * static_cast<double>(i);
            // Books already in the right place are not written. The list was read to its end
            // beforehand, so these updates cannot disturb the query that filled it.
            if (pos != books[i].pos)
                ZB_SQL_TRY(sql::execute(c, "UPDATE books SET sort_pos = ?1 WHERE id = ?2", pos, books[i].id));
        }
        return true;
    }
}

} // namespace

// Numbers all books, trashed ones included, as 1024, 2048, 3072 and so on in their present order;
// those without a position come last.
sql::SqlResult<void> renumber_sort_positions(sql::Connection& c)
{
    return sql::execute(c,
        "WITH ranked AS (SELECT id, ROW_NUMBER() OVER (ORDER BY sort_pos IS NULL, sort_pos, title_key, id) * 1024.0 AS pos FROM books) "
        "UPDATE books SET sort_pos = ranked.pos FROM ranked WHERE books.id = ranked.id");
}

sql::SqlResult<void> place_new_book_sort_pos(sql::Connection& c, int64_t id)
{
    // A library with a user_version below 21 is left as it is, and the call still succeeds.
    auto version = ZB_SQL_TRY(sql::query_i64(c, "PRAGMA user_version"));
    if (version.value_or(0) < 21)
        return {};
    std::optional<sql::Blob> key;
    {
        auto st = ZB_SQL_TRY(c.cached("SELECT title_key FROM books WHERE id = ?1"));
        st->bind(1, id);
        if (!ZB_SQL_TRY(st->step()))
            return platform::err(sql::no_row_error());
        // A NULL key is accepted and sends the book to the front; a key of any type other than
        // BLOB is an error.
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
            // The id breaks ties between equal title keys. Live books without a key or a position
            // cannot be the predecessor.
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
                // The predecessor is the last live book, so there is nothing to halve and a full
                // step is added.
                position = p + SORT_POS_STEP;
            } else if (*n - p <= SORT_POS_MIN_GAP) {
                if (!ZB_SQL_TRY(open_gap_locally(c, id, p)))
                    ZB_SQL_TRY(renumber_sort_positions(c));
                auto st = ZB_SQL_TRY(c.cached("SELECT sort_pos FROM books WHERE id = ?1"));
                st->bind(1, pred->first);
                ZB_SQL_TRY(st->step());
                double p2 = st->real(0);
                auto n2 = ZB_SQL_TRY(next_after(c, id, p2));
                position = n2 ? (p2 + *n2) * 0.5 : p2 + SORT_POS_STEP;
            } else {
                // With neighbours at 1024 and 2048 the book gets 1536. Halving a gap of 1024
                // thirty times leaves about 0.00000095, which no longer exceeds SORT_POS_MIN_GAP
                // and counts as closed.
                position = (p + *n) * 0.5;
            }
        }
    }
    // Reached when the book has no key or no predecessor: it goes one step before the first live
    // book, so positions may become zero or negative. With no other positioned live book it gets
    // 1024.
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
