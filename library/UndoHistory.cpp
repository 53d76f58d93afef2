/*
 * Runs library changes so that they can be taken back, and holds the resulting steps in an undo
 * and a redo list with the latest addition at the back. A change snapshots its books, does its
 * work and snapshots them again in one transaction; books that differ go into the step along with
 * the side records the work supplied. Nothing enters the history unless that transaction succeeds.
 * After an undo or redo has been applied, the step is taken from its list, turned round and put on
 * the other one.
 */
#include "library/UndoHistory.h"

#include "library/Library.h"
#include "library/Names.h"
#include "library/Query.h"
#include "library/Snapshots.h"

#include <unordered_map>
#include <unordered_set>

namespace library {

namespace {

// Joins several lambdas into one overloaded callable, so std::visit picks the handler by record
// type.
template <class... F>
struct Visitor : F... {
    using F::operator()...;
};
template <class... F>
Visitor(F...) -> Visitor<F...>;

// The values are given by position, so their order must follow the fields of NameSortChange: the
// restored pair first, then the replaced pair.
NameSortChange swapped(const NameSortChange& n)
{
    return NameSortChange { n.id, n.replaces_name, n.replaces_sort, n.restore_name, n.restore_sort };
}

} // namespace

// The flag is true for a removed book. A recorded change reports such a book as removed, while
// applying the step reports it as restored. An id can occur more than once, so callers must merge
// repeats. Collection and name records yield no books.
std::vector<std::pair<int64_t, bool>> side_record_books(const UndoSideRecord& r)
{
    std::vector<std::pair<int64_t, bool>> out;
    std::visit(Visitor {
                   [&](const RemovedBookRecord& b) { out.emplace_back(b.book_id, true); },
                   [&](const RemovedFileRecord& f) { out.emplace_back(f.book_id, false); },
                   [&](const FileOwnerRecord& f) {
                       // Both books count as touched, since one loses the file and the other gains
                       // it.
                       out.emplace_back(f.give_back_to, false);
                       out.emplace_back(f.holder, false);
                   },
                   [&](const RemoveOtherNames& n) {
                       for (int64_t id : n.book_ids)
                           out.emplace_back(id, false);
                   },
                   [&](const AddOtherNames& n) {
                       for (int64_t id : n.book_ids)
                           out.emplace_back(id, false);
                   },
                   [&](const AnnotationsRecord& a) {
                       // Several entries may concern one book: entries for books 4, 4 and 6 yield
                       // 4 and 6 once each.
                       std::unordered_set<int64_t> seen;
                       for (const auto& e : a.entries)
                           if (seen.insert(e.book_id).second)
                               out.emplace_back(e.book_id, false);
                   },
                   [](const auto&) {},
               },
        r);
    return out;
}

// Swaps what is restored with what is replaced, so applying the result reverses the record.
// Removed books and removed files have no opposite and give none.
std::optional<UndoSideRecord> opposite_record(const UndoSideRecord& r)
{
    // The handlers spell out their return type because std::visit needs the same one from all of
    // them.
    return std::visit(Visitor {
                          [](const CollectionRecord& c) -> std::optional<UndoSideRecord> {
                              return CollectionRecord { c.collection_id, c.replaces, c.restore };
                          },
                          [](const TagNameRecord& t) -> std::optional<UndoSideRecord> {
                              return TagNameRecord { t.tag_id, t.replaces, t.restore };
                          },
                          [](const AuthorNameRecord& a) -> std::optional<UndoSideRecord> { return AuthorNameRecord { swapped(a) }; },
                          [](const SeriesNameRecord& s) -> std::optional<UndoSideRecord> { return SeriesNameRecord { swapped(s) }; },
                          [](const RemoveNotDuplicates& p) -> std::optional<UndoSideRecord> { return AddNotDuplicates { p }; },
                          [](const AddNotDuplicates& p) -> std::optional<UndoSideRecord> { return RemoveNotDuplicates { p }; },
                          [](const RemovedBookRecord&) -> std::optional<UndoSideRecord> { return std::nullopt; },
                          [](const RemovedFileRecord&) -> std::optional<UndoSideRecord> { return std::nullopt; },
                          [](const FileOwnerRecord& f) -> std::optional<UndoSideRecord> {
                              // If file 3 went from book 10 to book 20, the record gives it back
                              // to 10 and has 20 as holder; the opposite gives it back to 20 and
                              // has 10 as holder.
                              return FileOwnerRecord { f.file_id, f.holder, f.give_back_to };
                          },
                          [](const RemoveOtherNames& n) -> std::optional<UndoSideRecord> { return AddOtherNames { n }; },
                          [](const AddOtherNames& n) -> std::optional<UndoSideRecord> { return RemoveOtherNames { n }; },
                          [](const AnnotationsRecord& a) -> std::optional<UndoSideRecord> {
                              AnnotationsRecord out = a;
                              for (auto& e : out.entries)
                                  std::swap(e.restore, e.replaces);
                              return out;
                          },
                          [](const ReadingActivityRecord& r) -> std::optional<UndoSideRecord> {
                              return ReadingActivityRecord { r.remove, r.restore };
                          },
                      },
        r);
}

std::optional<UndoStep> inverse_step(const UndoStep& s)
{
    UndoStep out;
    out.kind = s.kind;
    // The number is kept, so an undone step can be redone under the number it was undone by.
    out.sequence = s.sequence;
    out.before = s.after;
    out.after = s.before;
    out.trash_entry = s.trash_entry;
    for (const auto& r : s.side_records) {
        auto o = opposite_record(r);
        // One record without an opposite makes the whole step irreversible, because a partial
        // inverse would not bring back the full state.
        if (!o)
            return std::nullopt;
        out.side_records.push_back(std::move(*o));
    }
    return out;
}

LibResult<ChangeOutcome> record_change(LibraryHandle& h, UndoKind kind, const std::vector<int64_t>& book_ids, const ChangeWork& work,
    RecordOptions options)
{
    ZB_TRY(require_writable(h));
    const auto ids = ZB_TRY(unique_book_ids(book_ids));
    sql::Connection& c = h.writer;
    ChangeOutcome outcome;
    std::vector<BookSnapshot> befores, afters;
    std::vector<UndoSideRecord> side;
    auto body = [&]() -> LibResult<void> {
        auto before = ZB_TRY(read_book_snapshots(c, ids));
        std::vector<int64_t> kept;
        kept.reserve(before.size());
        // Going through the ids, not the map, keeps their order; ids without a book are dropped.
        for (int64_t id : ids)
            if (before.count(id))
                kept.push_back(id);
        // An empty request is allowed, for work that leaves only side records. A request whose
        // books are all missing fails.
        if (!ids.empty() && kept.empty())
            return platform::err(LibraryError(ErrorKind::book_not_found));
        ZB_TRY(work(kept, side));
        // Maps a book to its position in the outcome, so each book is reported once.
        std::unordered_map<int64_t, std::size_t> listed;
        // After-states and revisions a batch at a time, so the batch's snapshots go as soon as they are compared.
        for (std::size_t at = 0; at < kept.size(); at += SNAPSHOT_BATCH) {
            // The last batch is cut to what is left. If the batch size were 100, 250 books would
            // be read as 0 to 99, 100 to 199 and 200 to 249.
            const std::vector<int64_t> batch(kept.begin() + static_cast<std::ptrdiff_t>(at),
                kept.begin() + static_cast<std::ptrdiff_t>(std::min(kept.size(), at + SNAPSHOT_BATCH)));
            auto afters_by_id = ZB_TRY(read_book_snapshots(c, batch));
            std::unordered_map<int64_t, int64_t> revisions;
            {
                auto st = ZB_TRY(c.cached("SELECT id, revision FROM books WHERE id IN (SELECT value FROM json_each(?1))"));
                // The ids are bound as one JSON array, so the same cached statement serves batches
                // of different lengths.
                st->bind(1, ids_json(batch));
                while (ZB_TRY(st->step()))
                    revisions.emplace(st->i64(0), ZB_TRY(st->req_i64(1)));
            }
            for (int64_t id : batch) {
                auto it = before.find(id);
                auto found = afters_by_id.find(id);
                // Unchanged books stay out of the step. So do books the work deleted; those are
                // reported through their side records further down.
                if (found == afters_by_id.end() || found->second == it->second) {
                    before.erase(it);
                    continue;
                }
                ChangeKind k = ChangeKind::changed;
                if (!it->second.trashed_at && found->second.trashed_at)
                    k = ChangeKind::trashed;
                else if (it->second.trashed_at && !found->second.trashed_at)
                    k = ChangeKind::restored;
                auto rev = revisions.find(id);
                if (rev == revisions.end())
                    return platform::err(LibraryError(sql::no_row_error()));
                listed.emplace(id, outcome.changed.size());
                outcome.changed.push_back(BookChange { id, rev->second, k });
                // Both lists grow together, so equal positions describe the same book, which the
                // checks before an undo rely on. The moves also avoid keeping a second copy of
                // each snapshot.
                befores.push_back(std::move(it->second));
                afters.push_back(std::move(found->second));
                before.erase(it);
            }
        }
        for (const auto& r : side)
            for (auto [id, removed] : side_record_books(r)) {
                // A book already reported keeps its entry and revision; only a removal changes its
                // kind.
                if (auto at = listed.find(id); at != listed.end()) {
                    if (removed)
                        outcome.changed[at->second].kind = ChangeKind::removed;
                    continue;
                }
                if (removed) {
                    listed.emplace(id, outcome.changed.size());
                    // The row can no longer supply a revision, so a fixed marker stands in its
                    // place.
                    outcome.changed.push_back(BookChange { id, REMOVED_REVISION, ChangeKind::removed });
                    continue;
                }
                // This book was touched only through a side record, such as a change of file
                // owner, so its snapshot showed no difference. If its row is gone it is skipped.
                auto rev = ZB_TRY(sql::query_i64(c, "SELECT revision FROM books WHERE id = ?1", id));
                if (!rev)
                    continue;
                listed.emplace(id, outcome.changed.size());
                outcome.changed.push_back(BookChange { id, *rev, ChangeKind::changed });
            }
        return {};
    };
    // An error in the body returns here, before the snapshot flag or the history is touched.
    ZB_TRY(in_transaction(c, body));
    if (!outcome.changed.empty() || (options.mark_for_side_records && !side.empty()))
        h.snapshot.due = true;
    outcome.undo_sequence = history_push(h.undo, kind, std::move(befores), std::move(afters), std::move(side));
    return outcome;
}

const UndoStep* newest_step(const UndoHistory& h) { return h.undo.empty() ? nullptr : &h.undo.back(); }

// The position stays valid only until the list changes.
std::optional<std::size_t> find_step(const UndoHistory& h, uint64_t sequence)
{
    for (std::size_t i = 0; i < h.undo.size(); ++i)
        if (h.undo[i].sequence == sequence)
            return i;
    return std::nullopt;
}

// The position must exist, as it is not checked. Later steps move down by one: taking position 1
// from steps 4, 5, 6 leaves 6 at position 1.
UndoStep take_step(UndoHistory& h, std::size_t at)
{
    UndoStep s = std::move(h.undo[at]);
    h.undo.erase(h.undo.begin() + static_cast<std::ptrdiff_t>(at));
    return s;
}

const UndoStep* newest_redo(const UndoHistory& h) { return h.redo.empty() ? nullptr : &h.redo.back(); }

std::optional<std::size_t> find_redo(const UndoHistory& h, uint64_t sequence)
{
    for (std::size_t i = 0; i < h.redo.size(); ++i)
        if (h.redo[i].sequence == sequence)
            return i;
    return std::nullopt;
}

UndoStep take_redo(UndoHistory& h, std::size_t at)
{
    UndoStep s = std::move(h.redo[at]);
    h.redo.erase(h.redo.begin() + static_cast<std::ptrdiff_t>(at));
    return s;
}

void push_redo(UndoHistory& h, UndoStep step) { h.redo.push_back(std::move(step)); }
void clear_redo(UndoHistory& h) { h.redo.clear(); }

// Only the last entry of each list is compared. With 5 at the end of undo and 6 at the end of redo
// the result is 6; with both lists empty there is none.
std::optional<uint64_t> newest_sequence(const UndoHistory& h)
{
    std::optional<uint64_t> out;
    if (!h.undo.empty())
        out = h.undo.back().sequence;
    if (!h.redo.empty() && (!out || h.redo.back().sequence > *out))
        out = h.redo.back().sequence;
    return out;
}

std::optional<uint64_t> finish_undo(UndoHistory& h, std::size_t at)
{
    UndoStep s = take_step(h, at);
    // Undoing step 8 while redo holds 9 leaves 9, 8 and returns 8. A step that cannot be turned
    // round empties the redo list, and the result is none.
    if (auto inv = inverse_step(s))
        push_redo(h, std::move(*inv));
    else
        clear_redo(h);
    if (h.redo.empty())
        return std::nullopt;
    return h.redo.back().sequence;
}

uint64_t finish_redo(UndoHistory& h, std::size_t at)
{
    UndoStep s = take_redo(h, at);
    // A step on the redo list was turned round once, so it can always be again.
    UndoStep again = inverse_step(s).value_or(std::move(s));
    // The redone step gets a fresh number: redoing 8 when the counter stands at 12 lists it as 13,
    // and 8 no longer finds it.
    again.sequence = ++h.sequence;
    return history_append_capped(h, std::move(again));
}

} // namespace library
