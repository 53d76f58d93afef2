/*
 * Takes snapshots of books, compares them and keeps the undo history within its limits.
 * read_book_snapshot gathers one book's state from several tables; history_push makes a numbered
 * step from the before and after states, and history_append_capped stores it and drops the oldest
 * steps when there are too many.
 */
#include "library/Undo.h"

#include "library/BookReader.h"

#include <array>

namespace library {

namespace {

// Indexed by the numeric value of UndoKind, so the words must stand in the order of the enum, and
// a new kind needs its word at the same position.
constexpr std::array<const char*, 26> KIND_WORDS = { "edit", "tag_rename", "tag_merge", "tag_delete", "cover", "trash",
    "restore", "collection_add", "collection_remove", "collection_rename", "collection_mark", "collection_delete",
    "not_duplicates", "merge", "reading_sync", "list_import", "book_info", "remove_format", "annotations", "clippings_import",
    "author_rename", "author_merge", "series_rename", "series_merge", "smart_collection_create", "smart_collection_update" };

// A book counts once, through before, although its after state is held too: 3 books and 2 side
// records make 5 entries.
std::size_t step_entries(const UndoStep& s) { return s.before.size() + s.side_records.size(); }

} // namespace

const char* undo_kind_word(UndoKind k) { return KIND_WORDS[static_cast<std::size_t>(k)]; }

// The fields are listed by hand, so one added to BookSnapshot or BookMeta must be added here, or a
// change in it alone goes unnoticed.
bool BookSnapshot::operator==(const BookSnapshot& o) const
{
    if (id != o.id || cover != o.cover || cover_fit != o.cover_fit || trashed_at != o.trashed_at || provenance != o.provenance
        || collection_ids != o.collection_ids || positions != o.positions || reading_state != o.reading_state)
        return false;
    const BookMeta &a = meta, &b = o.meta;
    return same_people(a.authors, b.authors) && a.title == b.title && a.title_sort == b.title_sort && a.subtitle == b.subtitle
        && a.description == b.description && a.publisher == b.publisher && a.published == b.published && a.rating == b.rating
        && a.favourite == b.favourite && a.series == b.series && a.tags == b.tags && a.languages == b.languages
        && a.identifiers == b.identifiers && a.original == b.original && a.kind == b.kind;
}

uint64_t history_append_capped(UndoHistory& h, UndoStep step)
{
    const uint64_t seq = step.sequence;
    h.undo.push_back(std::move(step));
    if (h.undo.size() > UNDO_LIMIT)
        h.undo.pop_front();
    std::size_t entries = 0;
    for (const auto& s : h.undo)
        entries += step_entries(s);
    // Steps of 30000, 15000 and 10000 entries exceed the limit together, so the oldest goes and
    // 25000 remain. The size check keeps the newest step even when it is over the limit alone.
    while (entries > UNDO_ENTRY_LIMIT && h.undo.size() > 1) {
        entries -= step_entries(h.undo.front());
        h.undo.pop_front();
    }
    return seq;
}

std::optional<uint64_t> history_push(UndoHistory& h, UndoKind kind, std::vector<BookSnapshot> before, std::vector<BookSnapshot> after,
    std::vector<UndoSideRecord> side_records)
{
    // An empty change returns before redo is cleared, so it uses up no number and the redo steps
    // survive.
    if (before.empty() && after.empty() && side_records.empty())
        return std::nullopt;
    h.redo.clear();
    ++h.sequence;
    UndoStep step;
    step.kind = kind;
    step.sequence = h.sequence;
    step.before = std::move(before);
    step.after = std::move(after);
    step.side_records = std::move(side_records);
    return history_append_capped(h, std::move(step));
}

// A missing book is a success with an empty optional, not an error.
LibResult<std::optional<BookSnapshot>> read_book_snapshot(sql::Connection& c, int64_t id)
{
    BookSnapshot s;
    s.id = id;
    {
        auto row = ZB_TRY(c.cached("SELECT cover, cover_fit, trashed_at FROM books WHERE id = ?1"));
        row->bind(1, id);
        if (!ZB_TRY(row->step()))
            return std::optional<BookSnapshot> {};
        s.cover = row->opt_text(0);
        s.cover_fit = row->opt_text(1);
        s.trashed_at = row->opt_text(2);
    }
    s.meta = ZB_TRY(load_book_meta(c, id));
    for (auto& p : ZB_TRY(load_provenance(c, id))) {
        // The key is copied out first because p itself is then moved into the map.
        std::string field = p.field;
        s.provenance.insert_or_assign(std::move(field), std::move(p));
    }
    {
        // Snapshots compare these ids element by element, so a fixed order is needed for equal
        // memberships to compare equal.
        auto q = ZB_TRY(c.cached("SELECT collection_id FROM collection_zerez WHERE book_id = ?1 ORDER BY collection_id"));
        q->bind(1, id);
        while (ZB_TRY(q->step()))
            s.collection_ids.push_back(q->i64(0));
    }
    s.reading_state = ZB_TRY(load_reading_state(c, id));
    // Dropped so that two states differing only in this time compare equal. The file positions
    // below do keep theirs.
    if (s.reading_state)
        s.reading_state->updated_at.reset();
    {
        auto q = ZB_TRY(c.cached("SELECT fp.file_id, fp.locator, fp.fraction, fp.updated_at\n"
                                 "FROM file_positions fp JOIN files f ON f.id = fp.file_id\n"
                                 "WHERE f.book_id = ?1 ORDER BY fp.file_id"));
        q->bind(1, id);
        while (ZB_TRY(q->step()))
            s.positions.push_back(FilePosition { q->i64(0), q->text(1), q->opt_real(2), q->text(3) });
    }
    return std::optional<BookSnapshot>(std::move(s));
}

} // namespace library
