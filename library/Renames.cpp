/*
 * Gives an author, series or tag a new name and carries the change through to its books. The
 * public functions lead to rename_row, which cleans the name, derives its key and picks one of
 * three ways: a merge when another row already answers to that name, a bare update when no book
 * uses the row, or a recorded change over the books. That last way runs through rename_on_zerez,
 * shared by all three kinds. RenameContext carries the old and new names between these steps and
 * must be filled before the recorded change begins.
 */
#include "library/Renames.h"

#include "library/BookReader.h"
#include "library/BookRows.h"
#include "library/BookWrite.h"
#include "library/Library.h"
#include "library/Location.h"
#include "library/NameMerges.h"
#include "library/NameTables.h"
#include "library/TagChanges.h"

#include <unordered_map>

namespace library {

namespace {

enum class Row { author, series, tag };

// What differs between the three tables. Parameter order matters to the callers: other_with_key
// takes the key, then the id to leave out; plain_update takes id, name, key.
struct RowText {
    const char* empty;
    const char* other_with_key;
    const char* plain_update;
};

// The author and series updates also clear sort, as the old sort text belonged to the old name.
// The tag update has no such column to clear.
RowText texts(Row r)
{
    switch (r) {
    case Row::author:
        return { "empty author name", "SELECT id FROM authors WHERE name_key = ?1 AND id != ?2",
            "UPDATE authors SET name = ?2, sort = NULL, name_key = ?3 WHERE id = ?1" };
    case Row::series:
        return { "empty series name", "SELECT id FROM series WHERE name_key = ?1 AND id != ?2",
            "UPDATE series SET name = ?2, sort = NULL, name_key = ?3 WHERE id = ?1" };
    default:
        return { "empty tag name", "SELECT id FROM tags WHERE name_key = ?1 AND id != ?2",
            "UPDATE tags SET name = ?2, name_key = ?3 WHERE id = ?1" };
    }
}

// Another author stored surname first whose display form has the new key.
LibResult<std::optional<int64_t>> author_by_display_form(sql::Connection& c, int64_t id, const std::string& key)
{
    // The display form is worked out in code and not in SQL, so each name with a comma is tried in
    // turn. If several match, the lowest id wins.
    auto st = ZB_TRY(c.cached("SELECT id, name FROM authors WHERE id != ?1 AND instr(name, ',') > 0 ORDER BY id"));
    st->bind(1, id);
    while (ZB_TRY(st->step()))
        if (make_name_key(person_display_name(ZB_TRY(st->req_text(1)))) == key)
            return std::optional<int64_t>(st->i64(0));
    return std::optional<int64_t> {};
}

LibResult<ChangeOutcome> rename_row(LibraryHandle& h, Row row, int64_t id, std::string_view new_name)
{
    ZB_TRY(require_writable(h));
    const RowText t = texts(row);
    sql::Connection& c = h.writer;
    RenameContext ctx;
    ctx.row_id = id;
    ctx.new_name = clean_name(new_name);
    // Tested after cleaning, so a name that cleaning reduces to nothing is refused as well.
    if (ctx.new_name.empty())
        return platform::err(LibraryError::invalid(t.empty));
    if (row == Row::tag) {
        ctx.current_name = ZB_TRY(read_tag_name(c, id));
    } else {
        NameAndSort cur = ZB_TRY(row == Row::author ? author_name_and_sort(c, id) : series_name_and_sort(c, id));
        ctx.current_name = std::move(cur.name);
        ctx.current_sort = std::move(cur.sort);
    }
    ctx.new_key = make_name_key(ctx.new_name);
    // The row's own id is left out, so a new spelling that yields the same key does not collide
    // with itself.
    std::optional<int64_t> other = ZB_TRY(sql::query_i64(c, t.other_with_key, ctx.new_key, id));
    if (!other && row == Row::author)
        other = ZB_TRY(author_by_display_form(c, id, ctx.new_key));
    // The key already belongs to another row, so this one is merged into it; a plain update would
    // leave two rows for one name. This comes before the unchanged-name test, so even an unchanged
    // name can end in a merge.
    if (other) {
        switch (row) {
        case Row::author:
            return merge_authors_into(h, { id }, *other);
        case Row::series:
            return merge_series_into(h, { id }, *other);
        case Row::tag:
            return change_tags_on_zerez(h, UndoKind::tag_rename, { id }, *other);
        }
    }
    // Compares the exact text, not the key, so a change of spelling alone still goes through.
    if (ctx.new_name == ctx.current_name)
        return ChangeOutcome {};
    auto books = ZB_TRY(row == Row::author ? zerez_with_authors(c, { id })
            : row == Row::series           ? zerez_with_series(c, { id })
                                           : zerez_with_tags(c, { id }));
    // No book is affected, so the row is updated directly and no undo step is recorded.
    if (books.empty()) {
        ZB_TRY(sql::execute(c, t.plain_update, id, ctx.new_name, ctx.new_key));
        h.snapshot.due = true;
        return ChangeOutcome {};
    }
    // Tags leave before the location settings are read, because a tag rename never plans file
    // moves.
    if (row == Row::tag)
        return rename_tag_on_zerez(h, books, ctx);
    ctx.keep_in_order = ZB_TRY(read_keep_in_order(h));
    ctx.fallback_names = h.placeholders;
    // One time is taken for the whole change, so all its books carry the same modified_at.
    ctx.time = now_text();
    return row == Row::author ? rename_author_on_zerez(h, books, ctx) : rename_series_on_zerez(h, books, ctx);
}

LibResult<ChangeOutcome> rename_on_zerez(LibraryHandle& h, Row row, const std::vector<int64_t>& book_ids, const RenameContext& ctx)
{
    const UndoKind kind = row == Row::author ? UndoKind::author_rename : row == Row::series ? UndoKind::series_rename : UndoKind::tag_rename;
    const bool plans = row != Row::tag && ctx.keep_in_order;
    RecordOptions options;
    options.mark_for_side_records = true;
    return record_change(
        h, kind, book_ids,
        [&](const std::vector<int64_t>& kept, std::vector<UndoSideRecord>& side) -> LibResult<void> {
            sql::Connection& c = h.writer;
            std::unordered_map<int64_t, std::optional<LocationPlan>> planned;
            // Locations are worked out under the old name, so this must run before the UPDATE;
            // afterwards there would be nothing to compare with.
            if (plans)
                for (int64_t id : kept)
                    planned.emplace(id, book_location_plan(ZB_TRY(load_book_meta(c, id)), ctx.fallback_names));
            ZB_TRY(sql::execute(c, texts(row).plain_update, ctx.row_id, ctx.new_name, ctx.new_key));
            for (int64_t id : kept) {
                std::optional<BookMeta> meta;
                switch (row) {
                case Row::author: {
                    // Loaded after the name was updated, so the match key is built from the new
                    // author name.
                    meta = ZB_TRY(load_book_meta(c, id));
                    ZB_TRY(sql::execute(c,
                        "UPDATE books SET modified_at = ?2, match_key = ?3, revision = revision + 1\n"
                        "                     WHERE id = ?1",
                        id, ctx.time, meta_match_key(*meta)));
                    ZB_TRY(record_provenance(c, id, ProvenanceEntry { "authors", ProvenanceSource::user, std::nullopt, ctx.time }));
                    break;
                }
                case Row::series:
                    ZB_TRY(sql::execute(c, "UPDATE books SET modified_at = ?2, revision = revision + 1 WHERE id = ?1", id, ctx.time));
                    ZB_TRY(record_provenance(c, id, ProvenanceEntry { "series", ProvenanceSource::user, std::nullopt, ctx.time }));
                    // A series rename leaves match_key alone, so the book is loaded again only
                    // when its location has to be compared.
                    if (plans)
                        meta = ZB_TRY(load_book_meta(c, id));
                    break;
                case Row::tag:
                    // Takes the current time directly, because rename_row does not set ctx.time
                    // for tags.
                    ZB_TRY(sql::execute(c, "UPDATE books SET modified_at = ?2, revision = revision + 1 WHERE id = ?1", id, now_text()));
                    ZB_TRY(record_provenance(c, id, ProvenanceEntry { "tags", ProvenanceSource::user, std::nullopt, std::nullopt }));
                    break;
                }
                // Files are queued for moving only when the new name really changes the book's
                // planned location.
                if (plans && meta && book_location_plan(*meta, ctx.fallback_names) != planned[id])
                    ZB_TRY(queue_book_renames(c, id));
            }
            // The side record keeps the old name, and for authors and series the old sort that the
            // update cleared, so undo has them to restore.
            switch (row) {
            case Row::author:
                side.push_back(AuthorNameRecord { { ctx.row_id, ctx.current_name, ctx.current_sort, ctx.new_name, std::nullopt } });
                break;
            case Row::series:
                side.push_back(SeriesNameRecord { { ctx.row_id, ctx.current_name, ctx.current_sort, ctx.new_name, std::nullopt } });
                break;
            case Row::tag:
                side.push_back(TagNameRecord { ctx.row_id, ctx.current_name, ctx.new_name });
                break;
            }
            return {};
        },
        options);
}

} // namespace

LibResult<ChangeOutcome> rename_author(LibraryHandle& h, int64_t id, std::string_view n) { return rename_row(h, Row::author, id, n); }
LibResult<ChangeOutcome> rename_series(LibraryHandle& h, int64_t id, std::string_view n) { return rename_row(h, Row::series, id, n); }
LibResult<ChangeOutcome> rename_tag(LibraryHandle& h, int64_t id, std::string_view n) { return rename_row(h, Row::tag, id, n); }

// The context is used as given: keep_in_order, fallback_names and time must be set by the caller,
// as rename_row does.
LibResult<ChangeOutcome> rename_author_on_zerez(LibraryHandle& h, const std::vector<int64_t>& ids, const RenameContext& ctx)
{
    return rename_on_zerez(h, Row::author, ids, ctx);
}

LibResult<ChangeOutcome> rename_series_on_zerez(LibraryHandle& h, const std::vector<int64_t>& ids, const RenameContext& ctx)
{
    return rename_on_zerez(h, Row::series, ids, ctx);
}

LibResult<ChangeOutcome> rename_tag_on_zerez(LibraryHandle& h, const std::vector<int64_t>& ids, const RenameContext& ctx)
{
    return rename_on_zerez(h, Row::tag, ids, ctx);
}

LibResult<std::vector<OtherLanguageName>> author_other_names(sql::Connection& c, std::string_view author_name)
{
    // The name is cleaned and keyed as in a rename, so any spelling with the same key finds the
    // author. An unknown author gives an empty list, not an error.
    const std::string key = make_name_key(clean_name(author_name));
    auto st = ZB_TRY(c.cached("SELECT n.name, n.language FROM author_names n JOIN authors a ON a.id = n.author_id\n"
                              "         WHERE a.name_key = ?1 ORDER BY n.name_key"));
    st->bind(1, key);
    std::vector<OtherLanguageName> out;
    while (ZB_TRY(st->step()))
        out.push_back(OtherLanguageName { ZB_TRY(st->req_text(0)), st->opt_text(1) });
    return out;
}

} // namespace library
