/*
 * Decides, by reading alone, whether a step can still be put back. The side records are tested
 * against the database and the folder, then each book's present snapshot is compared with the
 * state the step left. The first obstacle ends the work with a conflict or gone result and a name
 * to show; otherwise the present snapshots are handed on for the merge. Parts of a book that the
 * step did not change are ignored, so unrelated later edits do not block it. The answer holds only
 * while the caller's transaction keeps the data still.
 */
#include "library/UndoApply.h"

#include <algorithm>
#include <sys/stat.h>

#include "library/Annotation.h"
#include "library/Annotations.h"
#include "library/Collections.h"
#include "library/Files.h"
#include "library/Library.h"
#include "library/NameTables.h"
#include "library/Removal.h"
#include "library/UndoParts.h"

namespace fs = std::filesystem;

namespace library {

namespace {

using undo_parts::removed_file_id;
using undo_parts::Visitor;

// The list of current states stays empty in a refusal, so callers must look at refused before
// indexing it.
UndoCheck refuse(UndoResult r, std::string name)
{
    UndoCheck out;
    out.refused = r;
    out.name = std::move(name);
    return out;
}

// Anything whose attributes cannot be read counts as absent.
bool path_exists(const fs::path& p)
{
    struct stat st {};
    // The link itself is examined, not its target, so a dangling symbolic link still counts as
    // present and occupies its path.
    return ::lstat(p.c_str(), &st) == 0;
}

LibResult<bool> book_exists(sql::Connection& c, int64_t id)
{
    return ZB_TRY(sql::query_i64(c, "SELECT EXISTS(SELECT 1 FROM books WHERE id = ?1)", id)).value_or(0) != 0;
}

// These six fields are what the stricter comparison in reading_holds goes by; the test for whether
// the step changed the state at all uses the type's own equality instead.
bool same_progress(const ReadingState& a, const ReadingState& b)
{
    return a.status == b.status && a.progress == b.progress && a.origin == b.origin && a.read_at == b.read_at
        && a.started_at == b.started_at && a.finished_at == b.finished_at;
}

// Whether the current reading state still is what the step left.
bool reading_holds(const UndoStep& step, const BookSnapshot& target, const BookSnapshot& other, const BookSnapshot& current)
{
    const auto &t = target.reading_state, &o = other.reading_state, &now = current.reading_state;
    if (t == o)
        return true;
    // When the step left no reading state, there must still be none; when it left one, one must
    // still exist.
    if (!o || !now)
        return !o && !now;
    // Syncs, imports and edits that kept the status are about the details, so all six fields must
    // still match. For other changes the status alone decides: after an edit from status A to B,
    // later progress under B is no conflict. An edit that created the state also falls in this
    // looser group.
    const bool close = step.kind == UndoKind::reading_sync || step.kind == UndoKind::list_import
        || (step.kind == UndoKind::edit && t && t->status == o->status);
    return close ? same_progress(*now, *o) : now->status == o->status;
}

bool listed(const std::vector<int64_t>& ids, int64_t id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); }

// Memberships the step added must still be there, and those it removed must still be absent. With
// before {1, 2} and after {2, 3}, a current {2, 3, 9} passes, {2, 9} fails because 3 is missing,
// and {1, 2, 3} fails because 1 is back.
bool collections_hold(const BookSnapshot& target, const BookSnapshot& other, const BookSnapshot& current)
{
    for (int64_t id : other.collection_ids)
        if (!listed(target.collection_ids, id) && !listed(current.collection_ids, id))
            return false;
    for (int64_t id : target.collection_ids)
        if (!listed(other.collection_ids, id) && listed(current.collection_ids, id))
            return false;
    return true;
}

bool book_holds(const UndoStep& step, const BookSnapshot& t, const BookSnapshot& o, const BookSnapshot& now)
{
    using namespace undo_parts;
    // A part blocks only if the step changed it and it has changed again since. After a step on
    // the title, a later series edit passes but a later title edit does not.
    for (const auto& part : META_PARTS)
        if (!part.same(t.meta, o.meta) && !part.same(now.meta, o.meta))
            return false;
    if (!same_cover(t, o) && !same_cover(now, o))
        return false;
    // Only being in the trash or not is compared, so a different trashing time is no conflict.
    if (t.trashed_at.has_value() != o.trashed_at.has_value() && now.trashed_at.has_value() != o.trashed_at.has_value())
        return false;
    if (t.positions != o.positions && now.positions != o.positions)
        return false;
    return reading_holds(step, t, o, now) && collections_hold(t, o, now);
}

LibResult<std::optional<UndoCheck>> check_collection(sql::Connection& c, const UndoStep& step, const CollectionRecord& r)
{
    using R = std::optional<UndoCheck>;
    auto now = ZB_TRY(read_collection_row(c, r.collection_id));
    // No row is the expected state when the step deleted the collection. If the step left one, its
    // disappearance means gone.
    if (!now) {
        if (!r.replaces)
            return R {};
        return R { refuse(UndoResult::gone, r.restore ? r.restore->name : r.replaces->name) };
    }
    // The step left no collection here, yet the id is in use, so putting the old one back would
    // collide with it.
    if (!r.replaces)
        return R { refuse(UndoResult::conflict, r.restore ? r.restore->name : std::string()) };
    if (collection_image(*now) != *r.replaces)
        return R { refuse(UndoResult::conflict, now->name) };
    // What remains to be checked is a manual collection that the step created and that is about to
    // be deleted.
    if (r.restore || now->kind != "manual")
        return R {};
    // Deleting the collection again may take out only the books the step put in.
    auto st = ZB_TRY(c.cached("SELECT book_id FROM collection_zerez WHERE collection_id = ?1"));
    st->bind(1, r.collection_id);
    while (ZB_TRY(st->step())) {
        const int64_t member = st->i64(0);
        bool put_in = false;
        // A member counts as put in when the step's after state lists the collection for that book
        // and its before state does not. If the step created the collection with books 1 and 2 and
        // book 8 was added later, 8 is not found and the step is refused.
        for (std::size_t i = 0; i < step.before.size() && !put_in; ++i)
            put_in = step.before[i].id == member && listed(step.after[i].collection_ids, r.collection_id)
                && !listed(step.before[i].collection_ids, r.collection_id);
        if (!put_in)
            return R { refuse(UndoResult::conflict, now->name) };
    }
    return R {};
}

// The row must still bear the name the step left, and no other row may hold the key of the name to
// restore. Leaving out the row's own id lets a rename that does not alter the key be undone. A
// missing row is reported as a conflict here, not as gone.
LibResult<std::optional<UndoCheck>> check_name(sql::Connection& c, std::string_view table, int64_t id, const std::string& restore,
    const std::string& replaces)
{
    using R = std::optional<UndoCheck>;
    // The table name is one of three fixed words.
    const std::string t(table);
    auto now = ZB_TRY(sql::query_text(c, "SELECT name FROM " + t + " WHERE id = ?1", id));
    auto taken = ZB_TRY(sql::query_i64(c, "SELECT EXISTS(SELECT 1 FROM " + t + " WHERE name_key = ?1 AND id != ?2)",
        make_name_key(restore), id));
    if (!now || *now != replaces || taken.value_or(0))
        return R { refuse(UndoResult::conflict, replaces) };
    return R {};
}

LibResult<std::optional<UndoCheck>> check_removed_file(sql::Connection& c, const fs::path& folder, const RemovedFileRecord& r)
{
    using R = std::optional<UndoCheck>;
    if (!ZB_TRY(book_exists(c, r.book_id)))
        return R { refuse(UndoResult::gone, r.book_title) };
    const std::string title = ZB_TRY(book_title(c, r.book_id));
    // A record may carry no file id, and then there is nothing to collide with. Otherwise the id
    // must be free for the row to be inserted again.
    if (auto id = removed_file_id(r))
        if (ZB_TRY(sql::query_i64(c, "SELECT EXISTS(SELECT 1 FROM files WHERE id = ?1)", *id)).value_or(0))
            return R { refuse(UndoResult::conflict, title) };
    // Without a trash name there is no file to move, so the paths need no check.
    if (!r.trash_name)
        return R {};
    if (!path_exists(folder / DATA_FOLDER / "trash" / *r.trash_name))
        return R { refuse(UndoResult::gone, title) };
    // The old path must be valid inside the folder and unoccupied, so that the file moved back
    // does not land on another one.
    auto dest = join_rel_path(folder, r.path);
    if (!dest || path_exists(*dest))
        return R { refuse(UndoResult::conflict, title) };
    return R {};
}

LibResult<std::optional<UndoCheck>> check_file_owner(sql::Connection& c, const FileOwnerRecord& r)
{
    using R = std::optional<UndoCheck>;
    auto owner = ZB_TRY(sql::query_i64(c, "SELECT book_id FROM files WHERE id = ?1", r.file_id));
    if (!owner)
        return R { refuse(UndoResult::gone, ZB_TRY(book_title(c, r.holder))) };
    if (*owner == r.holder)
        return R {};
    // The conflict names the book that owns the file now, while a vanished file is reported under
    // the book the step gave it to.
    return R { refuse(UndoResult::conflict, ZB_TRY(book_title(c, *owner))) };
}

LibResult<std::optional<UndoCheck>> check_annotations(sql::Connection& c, const AnnotationsRecord& r)
{
    using R = std::optional<UndoCheck>;
    for (const auto& e : r.entries) {
        if (!ZB_TRY(book_exists(c, e.book_id)))
            return R { refuse(UndoResult::gone, {}) };
        auto now = ZB_TRY(read_annotation(c, e.annotation_id));
        std::optional<Annotation> left;
        // If the step deleted the annotation, the expected value stays empty and the annotation
        // must still be absent. A row that cannot be parsed is an error, not a refusal, so the
        // step stays in the history.
        if (e.replaces) {
            left = annotation_from_table_row(*e.replaces);
            if (!left)
                return platform::err(LibraryError::internal("malformed annotation record"));
        }
        if (now != left)
            return R { refuse(UndoResult::conflict, ZB_TRY(book_title(c, e.book_id))) };
    }
    return R {};
}

LibResult<std::optional<UndoCheck>> check_extra(sql::Connection& c, const fs::path& folder, const UndoStep& step, const UndoSideRecord& r)
{
    using R = std::optional<UndoCheck>;
    // The generic handler at the end catches every record type without its own handler, so a newly
    // added type passes unchecked until it gets one.
    return std::visit(Visitor {
                          [&](const CollectionRecord& x) { return check_collection(c, step, x); },
                          [&](const TagNameRecord& x) { return check_name(c, "tags", x.tag_id, x.restore, x.replaces); },
                          [&](const AuthorNameRecord& x) { return check_name(c, "authors", x.id, x.restore_name, x.replaces_name); },
                          [&](const SeriesNameRecord& x) { return check_name(c, "series", x.id, x.restore_name, x.replaces_name); },
                          [&](const RemovedBookRecord& x) -> LibResult<R> {
                              // The removed book's id must still be free, since its row is to be
                              // put back under it.
                              if (ZB_TRY(book_exists(c, x.book_id)))
                                  return R { refuse(UndoResult::conflict, x.title) };
                              return R {};
                          },
                          [&](const RemovedFileRecord& x) { return check_removed_file(c, folder, x); },
                          [&](const FileOwnerRecord& x) { return check_file_owner(c, x); },
                          [&](const AnnotationsRecord& x) { return check_annotations(c, x); },
                          // The rest guard themselves in their statements.
                          [](const auto&) -> LibResult<R> { return R {}; },
                      },
        r);
}

} // namespace

LibResult<UndoCheck> check_undo_step(sql::Connection& c, const fs::path& folder, const UndoStep& step,
    const std::vector<const UndoSideRecord*>& ordered)
{
    for (const UndoSideRecord* r : ordered)
        if (auto failed = ZB_TRY(check_extra(c, folder, step, *r)))
            return std::move(*failed);
    // Both lists are read with one index below, so unequal lengths must stop the check before the
    // loop.
    if (step.before.size() != step.after.size())
        return platform::err(LibraryError::internal("malformed undo step"));
    UndoCheck out;
    out.current.reserve(step.before.size());
    for (std::size_t i = 0; i < step.before.size(); ++i) {
        const BookSnapshot &target = step.before[i], &other = step.after[i];
        auto now = ZB_TRY(read_book_snapshot(c, target.id));
        if (!now)
            return refuse(UndoResult::gone, other.meta.title);
        if (!book_holds(step, target, other, *now))
            return refuse(UndoResult::conflict, now->meta.title);
        // One state is added for each entry of before, which lets the caller use the same index.
        out.current.push_back(std::move(*now));
    }
    return out;
}

} // namespace library
