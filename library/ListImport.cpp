/*
 * Applies an imported book list through the handle's writer connection. Once the handle is known
 * to be writable and the ids are reduced to unique ones, the work goes as a callback to
 * record_change, which passes in the ids to visit and a list for side records. Each book goes
 * through shelves, then metadata with provenance, then its reading update, and may end with a
 * revision bump. The shelf map and activity list outlive the single book, so a shelf made for one
 * book serves the next and reading activity ends up in one record.
 */
#include "library/ListImport.h"

#include <bit>
#include <map>
#include <unordered_set>

#include "library/BookEdit.h"
#include "library/BookReader.h"
#include "library/BookRows.h"
#include "library/BookWrite.h"
#include "library/Collections.h"
#include "library/Files.h"
#include "library/Library.h"
#include "library/ReadingUpdates.h"
#include "library/Timestamp.h"
#include "textkey/Text.h"

namespace library {

namespace {

using ShelfKey = std::pair<bool, std::string>; // (for comics, name key)

// Compares bit patterns, so a NaN equals an identical NaN, while 0.0 and -0.0 differ. Two missing
// values match; a missing one never matches a present one, not even 0.0.
bool same_progress_bits(const std::optional<double>& a, const std::optional<double>& b)
{
    if (!a || !b)
        return !a && !b;
    return std::bit_cast<uint64_t>(*a) == std::bit_cast<uint64_t>(*b);
}

} // namespace

LibResult<ChangeOutcome> apply_list_import(LibraryHandle& h, const ListImportRequest& r)
{
    ZB_TRY(require_writable(h));
    const auto ids = ZB_TRY(unique_book_ids(r.book_ids));
    const std::unordered_set<int64_t> overwrite(r.overwrite.begin(), r.overwrite.end());
    sql::Connection& c = h.writer;

    auto work = [&](const std::vector<int64_t>& kept, std::vector<UndoSideRecord>& side) -> LibResult<void> {
        std::map<ShelfKey, int64_t> shelves;
        {
            // The second query does without book_kind and reports each shelf as a book shelf. If
            // two rows share a key, try_emplace keeps the first one read.
            auto st = ZB_TRY(prepare_with_fallback(c, "SELECT id, name, book_kind FROM collections WHERE kind = 'manual'",
                "SELECT id, name, 'book' FROM collections WHERE kind = 'manual'"));
            while (ZB_TRY(st->step()))
                shelves.try_emplace(ShelfKey { st->text(2) == "comic", textkey::name_key(st->text(1)) }, st->i64(0));
        }
        std::vector<ActivityChange> activity;

        for (int64_t id : kept) {
            // meta_written is kept apart from changed because a metadata write takes the place of
            // the revision bump at the end of the loop.
            bool changed = false, meta_written = false;
            if (auto e = r.enrichments.find(id); e != r.enrichments.end()) {
                const ListEnrichment& en = e->second;
                BookMeta meta = ZB_TRY(load_book_meta(c, id));
                const bool comic = meta.kind == BookKind::comic;
                for (const auto& raw : en.collections) {
                    std::string name = textkey::clean_text(raw);
                    // A blank or overlong name is skipped without failing the import; the limit
                    // counts code points, not bytes.
                    if (name.empty() || textkey::code_point_count(name) > MAX_COLLECTION_NAME_CHARS)
                        continue;
                    // The kind is part of the key, so a comic and a book naming the same shelf get
                    // two separate shelves.
                    ShelfKey key { comic, textkey::name_key(name) };
                    auto found = shelves.find(key);
                    if (found == shelves.end()) {
                        ZB_TRY(sql::execute(c, "INSERT INTO collections(uid, name, kind, book_kind, created_at) VALUES (?1, ?2, 'manual', ?3, ?4)",
                            random_hex(16), name, comic ? "comic" : "book", now_text()));
                        const int64_t cid = c.last_insert_rowid();
                        auto row = ZB_TRY(read_collection_row(c, cid));
                        // There is no earlier image to record, since the shelf did not exist
                        // before this import.
                        if (row)
                            side.push_back(CollectionRecord { cid, std::nullopt, collection_image(*row) });
                        found = shelves.emplace(key, cid).first;
                    }
                    auto st = ZB_TRY(c.cached("INSERT OR IGNORE INTO collection_zerez(collection_id, book_id) VALUES (?1, ?2)"));
                    st->bind_all(found->second, id);
                    ZB_TRY(st->run());
                    // A book already on the shelf makes the insert a no-op with zero changes, so
                    // importing the same list again does not count as a change.
                    if (st->changes() > 0)
                        changed = true;
                }
                BookEdit edit;
                edit.tags_add = en.tags;
                edit.identifiers_add = en.identifiers;
                // An existing rating wins over the imported one, and the favourite mark can only
                // be switched on here.
                if (!meta.rating && en.rating && *en.rating >= 1)
                    edit.rating = std::optional<uint8_t>(*en.rating);
                if (!meta.favourite && en.favourite)
                    edit.favourite = true;
                ZB_TRY(validate_book_edit(edit));
                BookMeta next = meta;
                apply_edit_to_meta(edit, next, 0);
                // Tags or identifiers the book already has may leave the metadata equal; then
                // neither the book nor its provenance is written.
                if (next != meta) {
                    ZB_TRY(update_book_meta(c, id, meta, next, r.keep_in_order, r.names));
                    meta_written = true;
                    std::vector<std::string> fields;
                    for (const char* f : diff_book_meta(next, meta))
                        fields.emplace_back(f);
                    ZB_TRY(update_provenance_for_edit(c, id, meta.identifiers, fields));
                    for (const auto& f : fields) {
                        ProvenanceEntry p { f, ProvenanceSource::user, std::nullopt, r.now_text };
                        if (r.source_addon)
                            p = ProvenanceEntry { f, ProvenanceSource::addon, r.source_addon, r.now_text };
                        ZB_TRY(record_provenance(c, id, p));
                    }
                }
            }
            if (auto u = r.updates.find(id); u != r.updates.end()) {
                auto current = ZB_TRY(book_is_live(c, id));
                if (current.live) {
                    ReadingPlan plan = plan_reading_update(current.state, u->second, r.origin, r.now_ticks);
                    // A conflicting plan is written only for books listed in overwrite; any other
                    // plan kind besides apply leaves the state alone.
                    const bool allowed = plan.kind == ReadingPlan::apply || (plan.kind == ReadingPlan::conflict && overwrite.count(id));
                    if (allowed) {
                        ZB_TRY(write_reading_state(c, id, plan.state, false));
                        changed = true;
                        const bool same = current.state && current.state->status == plan.state.status
                            && same_progress_bits(current.state->progress, plan.state.progress)
                            && current.state->read_at == plan.state.read_at;
                        // Activity is logged only for a regular apply that alters status, progress
                        // or read date. An overwritten conflict is stored and counts as a change,
                        // but logs nothing.
                        if (plan.kind == ReadingPlan::apply && !same)
                            ZB_TRY(record_update_activity(c, id, plan.state, r.now_text, activity));
                    }
                }
            }
            if (changed && !meta_written)
                ZB_TRY(bump_book_revision(c, id));
        }
        if (!activity.empty())
            side.push_back(activity_undo_record(activity));
        return {};
    };
    return record_change(h, UndoKind::list_import, ids, work, RecordOptions { true });
}

} // namespace library
