/*
 * Changes the cover key that a book row carries as one undoable change, then deletes the cover
 * files that nothing names any more. The two meet in the names: the sweep gathers keys from the
 * books table and from the undo and redo steps in the handle, and unlinks what is left over. It
 * therefore runs after the change, and not at all when the change failed.
 */
#include "library/CoverSetting.h"

#include <filesystem>
#include <set>
#include <unistd.h>

#include "library/BookRows.h"
#include "library/Library.h"
#include "library/Store.h"

namespace fs = std::filesystem;

namespace library {

LibResult<ChangeOutcome> set_book_cover(LibraryHandle& h, int64_t book_id, const std::optional<std::string>& key, const Clock& clock)
{
    auto out = record_change(h, UndoKind::cover, { book_id }, [&](const std::vector<int64_t>& kept, std::vector<UndoSideRecord>&) -> LibResult<void> {
        sql::Connection& c = h.writer;
        for (int64_t id : kept) {
            // Read before the update, since the old key later decides whether the provenance
            // changes.
            auto old = ZB_TRY(c.cached("SELECT cover FROM books WHERE id = ?1"));
            old->bind(1, id);
            if (!ZB_TRY(old->step()))
                return platform::err(LibraryError(ErrorKind::book_not_found));
            const std::optional<std::string> old_key = old->opt_text(0);
            old->reset();
            // IS NOT compares NULL like a value, so setting what is already there, with no
            // cover_fit, touches no row and leaves revision and modified_at alone.
            auto up = ZB_TRY(c.cached("UPDATE books SET cover = ?2, cover_fit = NULL, modified_at = ?3,\n"
                                      "revision = revision + 1\n"
                                      "WHERE id = ?1 AND (cover IS NOT ?2 OR cover_fit IS NOT NULL)"));
            up->bind(1, id).bind(2, key).bind(3, now_text(clock));
            ZB_TRY(up->run());
            // The same key set again keeps the provenance it had, even when the update cleared a
            // cover_fit.
            if (!key)
                ZB_TRY(clear_provenance(c, id, "cover"));
            else if (key != old_key)
                ZB_TRY(record_provenance(c, id, ProvenanceEntry { "cover", ProvenanceSource::user, std::nullopt, now_text(clock) }));
        }
        return {};
    });
    if (!out)
        return out;
    sweep_orphan_covers(h);
    return out;
}

namespace {

// Both sides count: undo needs the cover from before the step, redo the one from after.
void keep_covers_of(std::set<std::string>& keep, const UndoStep& s)
{
    for (const auto* side : { &s.before, &s.after })
        for (const auto& b : *side)
            if (b.cover)
                keep.insert(*b.cover);
}

} // namespace

std::size_t sweep_orphan_covers(LibraryHandle& h)
{
    // Nothing is unlinked until this set is complete; a failed read of the table returns first.
    std::set<std::string> keep;
    {
        auto st = h.writer.cached("SELECT DISTINCT cover FROM books WHERE cover IS NOT NULL");
        if (!st)
            return 0;
        for (;;) {
            auto row = (*st)->step();
            if (!row)
                return 0; // without the full list of names nothing may go
            if (!*row)
                break;
            if (auto k = (*st)->opt_text(0))
                keep.insert(*k);
        }
        (*st)->reset();
    }
    for (const auto& s : h.undo.undo) {
        keep_covers_of(keep, s);
        // A book a merge took out has no after-state; undo brings its cover back.
        for (const auto& r : s.side_records)
            if (const auto* removed = std::get_if<RemovedBookRecord>(&r); removed && removed->cover)
                keep.insert(*removed->cover);
    }
    for (const auto& s : h.undo.redo)
        keep_covers_of(keep, s);

    std::size_t deleted = 0;
    std::error_code ec;
    const fs::path root = h.data_folder() / "covers";
    // A missing or unreadable covers folder sets ec and ends the loop with nothing deleted. Linked
    // folders are not entered.
    for (fs::directory_iterator shard(root, ec); !ec && shard != fs::directory_iterator(); shard.increment(ec)) {
        if (!shard->is_directory(ec) || shard->is_symlink(ec))
            continue;
        std::error_code ec2;
        for (fs::directory_iterator f(shard->path(), ec2); !ec2 && f != fs::directory_iterator(); f.increment(ec2)) {
            const fs::path p = f->path();
            const std::string stem = p.stem().string();
            // 64 is the length of a SHA-256 in hex, so files with other names stay. The extension
            // plays no part in the comparison.
            if (!f->is_regular_file(ec2) || stem.size() != 64 || keep.count(stem))
                continue;
            if (::unlink(p.c_str()) == 0)
                ++deleted;
        }
    }
    return deleted;
}

} // namespace library
