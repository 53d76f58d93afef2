#include "library/Undo.h"

#include "library/BookReader.h"

namespace library {

std::optional<uint64_t> history_push(UndoHistory& h, UndoKind kind, std::vector<BookSnapshot> before, std::vector<BookSnapshot> after)
{
    if (before.empty() && after.empty())
        return std::nullopt;
    h.redo.clear();
    ++h.sequence;
    h.undo.push_back(UndoStep { kind, h.sequence, std::move(before), std::move(after), std::nullopt });
    while (h.undo.size() > UNDO_LIMIT)
        h.undo.pop_front();
    return h.sequence;
}

LibResult<std::optional<BookSnapshot>> read_book_snapshot(sql::Connection& c, int64_t id)
{
    auto row = ZB_TRY(c.cached("SELECT cover, cover_fit, trashed_at FROM books WHERE id = ?1"));
    row->bind(1, id);
    if (!ZB_TRY(row->step()))
        return std::optional<BookSnapshot> {};
    BookSnapshot s;
    s.id = id;
    s.cover = row->opt_text(0);
    s.cover_fit = row->opt_text(1);
    s.trashed_at = row->opt_text(2);
    row->reset();
    s.meta = ZB_TRY(load_book_meta(c, id));
    {
        auto q = ZB_TRY(c.cached("SELECT collection_id, position FROM collection_zerez WHERE book_id = ?1 ORDER BY collection_id"));
        q->bind(1, id);
        for (;;) {
            if (!ZB_TRY(q->step()))
                break;
            s.collections.emplace_back(q->i64(0), q->opt_i64(1));
        }
    }
    {
        auto q = ZB_TRY(c.cached("SELECT p.file_id, p.locator, p.fraction FROM file_positions p JOIN files f ON f.id = p.file_id "
                                 "WHERE f.book_id = ?1 ORDER BY p.file_id"));
        q->bind(1, id);
        for (;;) {
            if (!ZB_TRY(q->step()))
                break;
            s.positions.push_back(FilePosition { q->i64(0), q->text(1), q->opt_real(2) });
        }
    }
    s.reading_state = ZB_TRY(load_reading_state(c, id));
    return std::optional<BookSnapshot>(std::move(s));
}

} // namespace library
