/*
 * Puts library data back to what an undo step captured, through SQL on the caller's connection
 * and, for removed files, a rename out of the trash folder. Side records enter at
 * apply_undo_extra, which picks a handler by the record's type. Book snapshots enter at
 * restore_book_fields, which compares three states and writes only parts the step itself changed,
 * so later edits to other parts stay. An error ends the work at once and leaves earlier SQL writes
 * in place for the caller to roll back. File moves lie outside any database transaction, so
 * finished ones are handed over in `moves`.
 */
#include "library/UndoApply.h"

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

#include "library/Annotation.h"
#include "library/Annotations.h"
#include "library/BookRows.h"
#include "library/BookWrite.h"
#include "library/Files.h"
#include "library/Library.h"
#include "library/NameTables.h"
#include "library/Names.h"
#include "library/Store.h"
#include "library/UndoParts.h"
#include "library/UserText.h"

namespace fs = std::filesystem;

namespace library {

namespace {

using undo_parts::Visitor;

// Captured table and column names are the program's own, read from the
// schema when the rows were captured; quoted all the same.
std::string sql_name(std::string_view name)
{
    // Doubling an inner quote is SQL's escape inside a quoted name: a"b becomes "a""b".
    std::string out = "\"";
    for (char ch : name) {
        if (ch == '"')
            out += '"';
        out += ch;
    }
    return out + '"';
}

// Lists the columns in captured order, the same order in which placeholder_text numbers the
// parameters and run_rows binds the cells.
std::string column_text(const TableRows& t)
{
    std::string out;
    for (const auto& c : t.columns) {
        if (!out.empty())
            out += ", ";
        out += sql_name(c);
    }
    return out;
}

// For n = 3 this gives ?1, ?2, ?3. The explicit numbers let a WHERE guard added behind the list
// use a value again without raising the parameter count that run_rows checks.
std::string placeholder_text(std::size_t n)
{
    std::string out;
    for (std::size_t i = 1; i <= n; ++i) {
        if (i > 1)
            out += ", ";
        out += "?" + std::to_string(i);
    }
    return out;
}

// Binds by the type the cell was captured with, so NULL, integer, real, text and blob each go back
// as the same storage kind.
void bind_cell(sql::Statement& st, int at, const SqlCell& v)
{
    std::visit(Visitor {
                   [&](std::monostate) { st.bind(at, sql::Null {}); },
                   [&](int64_t x) { st.bind(at, x); },
                   [&](double x) { st.bind(at, x); },
                   [&](const std::string& x) { st.bind(at, x); },
                   [&](const std::vector<uint8_t>& x) { st.bind(at, x); },
               },
        v);
}

// Runs the prepared statement once per captured row, with the first cell bound at `first_param`. A
// `first_param` of 2 leaves ?1 to the caller, so a row of three cells then needs a statement with
// four parameters.
LibResult<void> run_rows(sql::Statement& st, const TableRows& t, std::size_t first_param = 1)
{
    for (const auto& row : t.rows) {
        // Checked before binding, since a row of the wrong width would leave parameters unbound or
        // bind past the last one. Rows already run are not taken back here.
        if (row.size() + first_param - 1 != static_cast<std::size_t>(st.param_count()))
            return platform::err(LibraryError::internal("captured row of " + t.table + " does not fit its columns"));
        st.reset();
        for (std::size_t i = 0; i < row.size(); ++i)
            bind_cell(st, static_cast<int>(i + first_param), row[i]);
        ZB_TRY(st.run());
    }
    return {};
}

// Without a captured image the collection did not exist in the state being restored, so it is
// deleted. With one, the row is inserted again or, if the id is still there, overwritten.
LibResult<void> put_back_collection(sql::Connection& c, const CollectionRecord& r)
{
    if (!r.restore) {
        ZB_TRY(sql::execute(c, "DELETE FROM collections WHERE id = ?1", r.collection_id));
        return {};
    }
    const CollectionImage& x = *r.restore;
    // The column is looked up because a library's table may lack book_kind, and naming a column
    // that is not there would make the statement fail to prepare.
    const bool book_kind = ZB_TRY(column_exists(c, "collections", "book_kind"));
    // Both texts use the same parameter numbers. The second one leaves out ?5, so the binds from 6
    // on serve either. On a conflict uid and created_at keep the values of the existing row, and
    // only then is the revision raised.
    auto st = ZB_TRY(c.cached(book_kind
            ? "INSERT INTO collections(id, uid, name, kind, book_kind, query, position, created_at, cloth, glyph)\n"
              "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)\n"
              "ON CONFLICT(id) DO UPDATE SET name = excluded.name, kind = excluded.kind, book_kind = excluded.book_kind,\n"
              "query = excluded.query, position = excluded.position, cloth = excluded.cloth, glyph = excluded.glyph,\n"
              "revision = revision + 1"
            : "INSERT INTO collections(id, uid, name, kind, query, position, created_at, cloth, glyph)\n"
              "VALUES (?1, ?2, ?3, ?4, ?6, ?7, ?8, ?9, ?10)\n"
              "ON CONFLICT(id) DO UPDATE SET name = excluded.name, kind = excluded.kind,\n"
              "query = excluded.query, position = excluded.position, cloth = excluded.cloth, glyph = excluded.glyph,\n"
              "revision = revision + 1"));
    st->bind(1, r.collection_id).bind(2, x.uid).bind(3, x.name).bind(4, x.kind);
    if (book_kind)
        st->bind(5, x.book_kind);
    st->bind(6, x.query).bind(7, x.position).bind(8, x.created_at).bind(9, x.cloth).bind(10, x.glyph);
    ZB_TRY(st->run());
    return {};
}

// Inserts the captured rows first, then points other tables' rows at the book again. The tables
// are filled in the order of the record, so rows that others depend on have to come earlier in it.
LibResult<void> put_back_removed_book(sql::Connection& c, const RemovedBookRecord& r)
{
    for (const auto& t : r.rows) {
        if (t.rows.empty())
            continue;
        // OR IGNORE passes over rows that are already present, but in SQLite it does not cover
        // foreign keys. Rows that also name another book, a job or a collection are therefore
        // written only if that still exists. The guards read ?1 and ?2, so they depend on the
        // order of the captured columns.
        std::string guard;
        if (t.table == "not_duplicates")
            guard = " WHERE EXISTS(SELECT 1 FROM books WHERE id = ?1) AND EXISTS(SELECT 1 FROM books WHERE id = ?2)";
        else if (t.table == "calibre_changes")
            guard = " WHERE EXISTS(SELECT 1 FROM calibre_jobs WHERE id = ?2)";
        else if (t.table == "collection_zerez")
            guard = " WHERE EXISTS(SELECT 1 FROM collections WHERE id = ?1)";
        auto st = ZB_TRY(c.prepare("INSERT OR IGNORE INTO " + sql_name(t.table) + " (" + column_text(t) + ") SELECT "
            + placeholder_text(t.columns.size()) + guard));
        ZB_TRY(run_rows(st, t));
    }
    // These rows outlived the book and only lost their link to it. A row that has been deleted
    // since matches nothing, which is no error.
    for (const auto& ref : r.references) {
        if (ref.key_rows.empty())
            continue;
        std::string cond;
        // ?1 is the book id, so the keys start at ?2: two key columns a and b give "a" = ?2 AND
        // "b" = ?3.
        for (std::size_t i = 0; i < ref.key_columns.size(); ++i) {
            if (i)
                cond += " AND ";
            cond += sql_name(ref.key_columns[i]) + " = ?" + std::to_string(i + 2);
        }
        auto st = ZB_TRY(c.prepare("UPDATE " + sql_name(ref.table) + " SET " + sql_name(ref.column) + " = ?1 WHERE " + cond));
        TableRows keys { ref.table, ref.key_columns, ref.key_rows };
        for (const auto& row : keys.rows) {
            // One parameter more than the key has cells, for the book id in ?1.
            if (row.size() + 1 != static_cast<std::size_t>(st.param_count()))
                return platform::err(LibraryError::internal("captured reference of " + ref.table + " does not fit its keys"));
            st.reset();
            st.bind(1, r.book_id);
            for (std::size_t i = 0; i < row.size(); ++i)
                bind_cell(st, static_cast<int>(i + 2), row[i]);
            ZB_TRY(st.run());
        }
    }
    ZB_TRY(bump_book_revision(c, r.book_id));
    return {};
}

// Uses a plain INSERT, unlike the rows of a removed book: a row that clashes with an existing one
// is an error here, and put_back_removed_file then returns the file to the trash.
LibResult<void> put_back_file_rows(sql::Connection& c, const RemovedFileRecord& r)
{
    for (const auto& t : r.rows) {
        if (t.rows.empty())
            continue;
        auto st = ZB_TRY(c.prepare(
            "INSERT INTO " + sql_name(t.table) + " (" + column_text(t) + ") VALUES (" + placeholder_text(t.columns.size()) + ")"));
        ZB_TRY(run_rows(st, t));
    }
    // Files made from this one get their link back once its row exists again. A derived file that
    // has gone since is simply not matched.
    if (auto id = undo_parts::removed_file_id(r))
        for (int64_t derived : r.derived_ids)
            ZB_TRY(sql::execute(c, "UPDATE files SET derived_from = ?1 WHERE id = ?2", *id, derived));
    ZB_TRY(bump_book_revision(c, r.book_id));
    return {};
}

// Moves the file out of the trash before writing its rows, so a failed move leaves the database
// untouched. A record without a trash name restores rows only.
LibResult<void> put_back_removed_file(sql::Connection& c, const fs::path& folder, const RemovedFileRecord& r,
    std::vector<UndoFileMove>& moves)
{
    std::optional<UndoFileMove> moved;
    if (r.trash_name) {
        const fs::path from = folder / DATA_FOLDER / "trash" / *r.trash_name;
        // The captured path is resolved against the library folder, and one that does not resolve
        // is refused before anything on disk changes.
        auto to = join_rel_path(folder, r.path);
        if (!to)
            return platform::err(LibraryError::invalid("not a library path"));
        // The book's folder may have gone along with its last file. A folder that already exists
        // is not an error for create_directories.
        if (to->has_parent_path()) {
            std::error_code ec;
            fs::create_directories(to->parent_path(), ec);
            if (ec)
                return platform::err(map_io_error(ec));
        }
        if (auto mv = rename_with_retry(from, *to); !mv)
            return platform::err(map_io_error(mv.error()));
        moved = UndoFileMove { from, *to };
    }
    // If the rows fail, the file goes back to the trash at once, so disk and database agree again.
    // The result of that second rename is dropped, because the error worth reporting is the one
    // from the rows.
    if (auto rows = put_back_file_rows(c, r); !rows) {
        if (moved)
            (void)rename_with_retry(moved->to, moved->from);
        return rows;
    }
    // Added only after the rows are in. A failure above has already reversed its own move, so an
    // entry there would have the caller reverse it twice.
    if (moved)
        moves.push_back(std::move(*moved));
    return {};
}

// Hands the file back to its former book. Both books are queued for renaming and get a new
// revision, since one loses a file and the other gains it.
LibResult<void> put_back_owner(sql::Connection& c, const FileOwnerRecord& r, bool keep_in_order, const Clock& clock)
{
    ZB_TRY(sql::execute(c, "UPDATE files SET book_id = ?2 WHERE id = ?1", r.file_id, r.give_back_to));
    if (keep_in_order) {
        ZB_TRY(queue_book_renames(c, r.give_back_to, clock));
        ZB_TRY(queue_book_renames(c, r.holder, clock));
    }
    ZB_TRY(bump_book_revision(c, r.give_back_to));
    ZB_TRY(bump_book_revision(c, r.holder));
    return {};
}

LibResult<void> bump_all(sql::Connection& c, const std::vector<int64_t>& ids)
{
    for (int64_t id : ids)
        ZB_TRY(bump_book_revision(c, id));
    return {};
}

// Deletes the annotations that have no captured row and writes back those that have one, in the
// order of the entries.
LibResult<void> put_back_annotations(sql::Connection& c, const AnnotationsRecord& r)
{
    // A set, so a book with ten restored annotations gets one revision bump and not ten.
    std::set<int64_t> books;
    for (const auto& e : r.entries) {
        if (!e.restore) {
            ZB_TRY(sql::execute(c, "DELETE FROM annotations WHERE id = ?1", e.annotation_id));
        } else {
            auto a = annotation_from_table_row(*e.restore);
            if (!a)
                return platform::err(LibraryError::internal("malformed annotation record"));
            // The file may have been removed since the capture. The annotation is then kept on its
            // book without a file, so that no link to a missing row is written.
            if (a->file_id) {
                auto st = ZB_TRY(c.prepare("SELECT EXISTS(SELECT 1 FROM files WHERE id = ?1)"));
                st.bind(1, *a->file_id);
                if (!ZB_TRY(st.step()) || st.i64(0) == 0)
                    a->file_id.reset();
            }
            // An annotation that still exists is overwritten in place, except for its book_id,
            // which the conflict clause leaves alone.
            ZB_TRY(sql::execute(c,
                "INSERT INTO annotations(id, book_id, file_id, cfi, text_excerpt, context_before, context_after,\n"
                "color, note, chapter, source, external_key, created_at, updated_at)\n"
                "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)\n"
                "ON CONFLICT(id) DO UPDATE SET file_id = excluded.file_id, cfi = excluded.cfi, text_excerpt = excluded.text_excerpt,\n"
                "context_before = excluded.context_before, context_after = excluded.context_after, color = excluded.color,\n"
                "note = excluded.note, chapter = excluded.chapter, source = excluded.source, external_key = excluded.external_key,\n"
                "created_at = excluded.created_at, updated_at = excluded.updated_at",
                a->id, a->book_id, a->file_id, a->cfi, a->text_excerpt, a->context_before, a->context_after,
                std::string(color_word(a->color)), a->note, a->chapter, std::string(source_word(a->source)), a->external_key,
                a->created_at, a->updated_at));
        }
        books.insert(e.book_id);
    }
    for (int64_t id : books)
        ZB_TRY(bump_book_revision(c, id));
    return {};
}

// Gives nothing for NULL and for every other type, which lets a caller tell missing text from an
// empty string.
std::optional<std::string> cell_text(const SqlCell& v)
{
    if (const auto* s = std::get_if<std::string>(&v))
        return *s;
    return std::nullopt;
}
// A real is cut toward zero, so 2.9 reads as 2. NULL, text and blobs read as 0.
int64_t cell_int(const SqlCell& v)
{
    if (const auto* i = std::get_if<int64_t>(&v))
        return *i;
    if (const auto* d = std::get_if<double>(&v))
        return static_cast<int64_t>(*d);
    return 0;
}

// Reads cells by column name, so neither the captured order nor an unknown column matters, and a
// column that was not captured leaves its field at the default. Rows without a day column give
// nothing, as the day is part of the key.
std::optional<ActivityRow> activity_of(const TableRows& t, const std::vector<SqlCell>& row)
{
    ActivityRow r;
    bool day = false;
    for (std::size_t i = 0; i < t.columns.size() && i < row.size(); ++i) {
        const std::string& col = t.columns[i];
        if (col == "day") {
            r.day = cell_text(row[i]).value_or("");
            day = true;
        } else if (col == "book_id") {
            r.book_id = cell_int(row[i]);
        } else if (col == "kind") {
            r.kind = cell_text(row[i]).value_or("");
        } else if (col == "origin") {
            r.origin = cell_text(row[i]).value_or("");
        } else if (col == "seconds") {
            r.seconds = cell_int(row[i]);
        } else if (col == "events") {
            r.events = cell_int(row[i]);
        } else if (col == "narrator") {
            r.narrator = cell_text(row[i]);
        } else if (col == "updated_at") {
            r.updated_at = cell_text(row[i]).value_or("");
        }
    }
    if (!day)
        return std::nullopt;
    return r;
}

} // namespace

// Pairs the record's two row sets by day, book, kind and origin. A key found only in `restore` has
// no expected row, so the change had removed it; one found only in `remove` has no target, so the
// change had created it.
std::vector<ActivityEntry> activity_entries(const ReadingActivityRecord& record)
{
    std::vector<ActivityEntry> out;
    // Maps a key to its index in `out`. An index stays good while the vector grows, where a
    // pointer would not, and the entries keep the order in which their keys first appear.
    std::map<std::tuple<std::string, int64_t, std::string, std::string>, std::size_t> at;
    auto add = [&](const std::optional<TableRows>& rows, bool target) {
        if (!rows)
            return;
        for (const auto& cells : rows->rows) {
            auto r = activity_of(*rows, cells);
            if (!r)
                continue;
            auto key = std::make_tuple(r->day, r->book_id, r->kind, r->origin);
            // out.size() is read before the push, so it is the position the new entry will take. A
            // known key keeps its old index, and the second set fills the other half of the same
            // entry.
            auto [it, fresh] = at.emplace(key, out.size());
            if (fresh)
                out.push_back(ActivityEntry { r->day, r->book_id, r->kind, r->origin, std::nullopt, std::nullopt });
            (target ? out[it->second].target : out[it->second].expected) = std::move(*r);
        }
    };
    add(record.restore, true);
    add(record.remove, false);
    return out;
}

// Makes the stored row equal to `row`, or deletes it when there is none. A library without the
// activity table is left as it is, with no error.
LibResult<void> write_activity_row(sql::Connection& c, std::string_view day, int64_t book_id, std::string_view kind,
    std::string_view origin, const std::optional<ActivityRow>& row)
{
    if (!ZB_TRY(table_exists(c, "reading_activity")))
        return {};
    // The origin is part of the key, so the delete and the insert have to use the same cleaned
    // form or they would address different rows.
    const std::string label = clean_origin(origin);
    if (!row) {
        ZB_TRY(sql::execute(c, "DELETE FROM reading_activity WHERE day = ?1 AND book_id = ?2 AND kind = ?3 AND origin = ?4", day, book_id,
            kind, label));
        return {};
    }
    // Selecting from books means that nothing is written for a book that no longer exists. SQLite
    // also needs the WHERE here to tell the upsert's ON CONFLICT from the ON of a join.
    ZB_TRY(sql::execute(c,
        "INSERT INTO reading_activity(day, book_id, kind, origin, seconds, events, narrator, updated_at)\n"
        "SELECT ?1, id, ?3, ?4, ?5, ?6, ?7, ?8 FROM books WHERE id = ?2\n"
        "ON CONFLICT(day, book_id, kind, origin) DO UPDATE SET seconds = excluded.seconds, events = excluded.events,\n"
        "narrator = excluded.narrator, updated_at = excluded.updated_at",
        day, book_id, kind, label, row->seconds, row->events, row->narrator, row->updated_at));
    return {};
}

// Puts the target in place outright if the row still is what the change left, or if both are
// absent. If it was written to since, only the amount the change made is taken back.
LibResult<void> restore_activity_entry(sql::Connection& c, const ActivityEntry& e)
{
    auto now = ZB_TRY(read_activity_row(c, e.day, e.book_id, e.kind, e.origin));
    if (!now && e.expected)
        return {}; // the row the change left has gone since
    if (!now || (e.expected && *e.expected == *now))
        return write_activity_row(c, e.day, e.book_id, e.kind, e.origin, e.target);
    // Someone wrote to the row since: only the change's own difference goes.
    ActivityRow merged = *now;
    // An absent side counts as zero, so one formula covers rows the change created, edited or
    // removed.
    const int64_t ts = e.target ? e.target->seconds : 0, tv = e.target ? e.target->events : 0;
    const int64_t xs = e.expected ? e.expected->seconds : 0, xv = e.expected ? e.expected->events : 0;
    // Say the change took 600 seconds to 900 and reading has since made it 1000: 1000 + (600 -
    // 900) leaves 700. The result is held at zero, and the narrator and time stay those of the
    // current row.
    merged.seconds = std::max<int64_t>(0, now->seconds + (ts - xs));
    merged.events = std::max<int64_t>(0, now->events + (tv - xv));
    // A row with neither time nor events left holds nothing to count, so it is deleted.
    if (merged.seconds == 0 && merged.events == 0)
        return write_activity_row(c, e.day, e.book_id, e.kind, e.origin, std::nullopt);
    return write_activity_row(c, e.day, e.book_id, e.kind, e.origin, merged);
}

// Applies one side record. The visitor has an overload for each record type, and a type without a
// fitting one would not compile. `moves` is filled only by removed files, and `keep_in_order`
// matters only to file owners.
LibResult<void> apply_undo_extra(sql::Connection& c, const fs::path& folder, const UndoSideRecord& record, bool keep_in_order,
    std::vector<UndoFileMove>& moves, const Clock& clock)
{
    return std::visit(Visitor {
                          [&](const CollectionRecord& r) { return put_back_collection(c, r); },
                          [&](const TagNameRecord& r) -> LibResult<void> {
                              // The key is worked out again from the restored name, so that name
                              // and name_key cannot drift apart. Authors and series below do the
                              // same. An id that has gone matches no row.
                              ZB_TRY(sql::execute(c, "UPDATE tags SET name = ?2, name_key = ?3 WHERE id = ?1", r.tag_id, r.restore,
                                  make_name_key(r.restore)));
                              return {};
                          },
                          [&](const AuthorNameRecord& r) -> LibResult<void> {
                              ZB_TRY(sql::execute(c, "UPDATE authors SET name = ?2, sort = ?3, name_key = ?4 WHERE id = ?1", r.id,
                                  r.restore_name, r.restore_sort, make_name_key(r.restore_name)));
                              return {};
                          },
                          [&](const SeriesNameRecord& r) -> LibResult<void> {
                              ZB_TRY(sql::execute(c, "UPDATE series SET name = ?2, sort = ?3, name_key = ?4 WHERE id = ?1", r.id,
                                  r.restore_name, r.restore_sort, make_name_key(r.restore_name)));
                              return {};
                          },
                          [&](const RemoveNotDuplicates& r) -> LibResult<void> {
                              for (auto [a, b] : r.pairs)
                                  ZB_TRY(sql::execute(c, "DELETE FROM not_duplicates WHERE book_a = ?1 AND book_b = ?2", a, b));
                              return {};
                          },
                          [&](const AddNotDuplicates& r) -> LibResult<void> {
                              // A pair is skipped when either book has gone or when it is already
                              // there. created_at is the time of this run, not that of the first
                              // entry.
                              for (auto [a, b] : r.pairs)
                                  ZB_TRY(sql::execute(c,
                                      "INSERT OR IGNORE INTO not_duplicates(book_a, book_b, created_at) SELECT ?1, ?2, ?3\n"
                                      "WHERE EXISTS(SELECT 1 FROM books WHERE id = ?1) AND EXISTS(SELECT 1 FROM books WHERE id = ?2)",
                                      a, b, now_text(clock)));
                              return {};
                          },
                          [&](const RemovedBookRecord& r) { return put_back_removed_book(c, r); },
                          [&](const RemovedFileRecord& r) { return put_back_removed_file(c, folder, r, moves); },
                          [&](const FileOwnerRecord& r) { return put_back_owner(c, r, keep_in_order, clock); },
                          [&](const RemoveOtherNames& r) -> LibResult<void> {
                              // Matched by key and not by spelling or language, so each row of the
                              // author with that key goes.
                              for (const auto& n : r.names)
                                  ZB_TRY(sql::execute(c, "DELETE FROM author_names WHERE author_id = ?1 AND name_key = ?2", r.author_id,
                                      n.key));
                              return bump_all(c, r.book_ids);
                          },
                          [&](const AddOtherNames& r) -> LibResult<void> {
                              // An other-language name equal to the author's own is never stored.
                              for (const auto& n : r.names)
                                  ZB_TRY(sql::execute(c,
                                      "INSERT OR IGNORE INTO author_names(author_id, name, name_key, language) SELECT ?1, ?2, ?3, ?4\n"
                                      "WHERE EXISTS(SELECT 1 FROM authors WHERE id = ?1 AND name_key != ?3)",
                                      r.author_id, n.name, n.key, n.language));
                              return bump_all(c, r.book_ids);
                          },
                          [&](const AnnotationsRecord& r) { return put_back_annotations(c, r); },
                          [&](const ReadingActivityRecord& r) -> LibResult<void> {
                              for (const auto& e : activity_entries(r))
                                  ZB_TRY(restore_activity_entry(c, e));
                              return {};
                          },
                      },
        record);
}

// Restores where a field's value came from. If the target has no entry, the present one is
// cleared, since it would describe a value that is no longer there.
LibResult<void> restore_field_provenance(sql::Connection& c, const BookSnapshot& target, std::string_view field)
{
    auto it = target.provenance.find(std::string(field));
    if (it != target.provenance.end()) {
        ProvenanceEntry e = it->second;
        e.field = std::string(field);
        return record_provenance(c, target.id, e);
    }
    return clear_provenance(c, target.id, field);
}

// `target` is the state to reach, `other` the state on the far side of the step, and `current`
// what the book holds now. A part is written only if target and other differ. If a step changed
// the title and the publisher was edited afterwards, undoing it resets the title and keeps the new
// publisher.
LibResult<void> restore_book_fields(sql::Connection& c, const BookSnapshot& target, const BookSnapshot& other,
    const BookSnapshot& current, bool keep_in_order, const std::optional<Placeholders>& names, const Clock& clock)
{
    const int64_t id = target.id;
    // Metadata: the fields the step changed, over what the book holds now.
    BookMeta working = current.meta;
    std::vector<std::string> fields;
    for (const auto& part : undo_parts::META_PARTS)
        if (!part.same(target.meta, other.meta)) {
            part.take(working, target.meta);
            fields.emplace_back(part.field);
            // The ISBN has a provenance entry of its own but is compared as part of the
            // identifiers, so it has to be named separately.
            if (std::string_view(part.field) == "identifiers")
                fields.emplace_back("isbn");
        }
    // If the book already holds the target values, neither the metadata nor its provenance is
    // touched. Favourite is written like the others but gets no provenance entry.
    if (!(working == current.meta)) {
        ZB_TRY(update_book_meta(c, id, current.meta, working, keep_in_order, names, clock));
        for (const auto& f : fields)
            if (f != "favourite")
                ZB_TRY(restore_field_provenance(c, target, f));
    }

    if (!undo_parts::same_cover(target, other) && !undo_parts::same_cover(current, target)) {
        ZB_TRY(sql::execute(c, "UPDATE books SET cover = ?2, cover_fit = ?3, modified_at = ?4, revision = revision + 1 WHERE id = ?1", id,
            target.cover, target.cover_fit, now_text(clock)));
        ZB_TRY(restore_field_provenance(c, target, "cover"));
    }

    // Counts only as a step into or out of the trash; two different trash times do not make one.
    if (target.trashed_at.has_value() != other.trashed_at.has_value() && current.trashed_at != target.trashed_at)
        ZB_TRY(sql::execute(c, "UPDATE books SET trashed_at = ?2, revision = revision + 1 WHERE id = ?1", id, target.trashed_at));

    // With other {1, 2} and target {2, 3}, the book leaves 1 and returns to 3. A collection 4
    // joined since is in neither list and stays. The flag turns any number of such changes into
    // one revision bump.
    bool memberships = false;
    for (int64_t cid : other.collection_ids)
        if (std::find(target.collection_ids.begin(), target.collection_ids.end(), cid) == target.collection_ids.end()) {
            ZB_TRY(sql::execute(c, "DELETE FROM collection_zerez WHERE collection_id = ?1 AND book_id = ?2", cid, id));
            memberships = true;
        }
    for (int64_t cid : target.collection_ids)
        if (std::find(other.collection_ids.begin(), other.collection_ids.end(), cid) == other.collection_ids.end()) {
            // The collection may have been deleted since, and the book then just does not return
            // to it.
            ZB_TRY(sql::execute(c,
                "INSERT OR IGNORE INTO collection_zerez(collection_id, book_id) SELECT ?1, ?2\n"
                "WHERE EXISTS(SELECT 1 FROM collections WHERE id = ?1)",
                cid, id));
            memberships = true;
        }
    if (memberships)
        ZB_TRY(bump_book_revision(c, id));

    // No state in the target means the step created it, provided the other side has one. It is
    // removed only if the book still has a state.
    if (!target.reading_state) {
        if (other.reading_state && current.reading_state) {
            ZB_TRY(write_reading_state(c, id, std::nullopt, true, clock));
            ZB_TRY(bump_book_revision(c, id));
        }
    } else if (other.reading_state != target.reading_state && current.reading_state != target.reading_state) {
        ReadingState wanted = *target.reading_state;
        // A later opening of the book survives the undo.
        const auto& opened = current.reading_state ? current.reading_state->last_opened_at : std::nullopt;
        // Compares the times as text, which orders them rightly only while they share one format
        // that sorts by time.
        const auto later = [&](const std::optional<std::string>& than) { return !than || *opened > *than; };
        // The current opening is kept only if it is later than both sides of the step. With 10:00
        // in target and 11:00 in other, a current 12:00 stays, while a current 11:00 is the step's
        // own and gives way to 10:00.
        if (opened && later(other.reading_state ? other.reading_state->last_opened_at : std::nullopt) && later(wanted.last_opened_at))
            wanted.last_opened_at = opened;
        ZB_TRY(write_reading_state(c, id, wanted, true, clock));
        ZB_TRY(bump_book_revision(c, id));
    }

    // Positions are replaced as one set: the book's rows are all deleted, then the target's are
    // inserted for files that still exist.
    if (target.positions != other.positions && target.positions != current.positions) {
        ZB_TRY(sql::execute(c, "DELETE FROM file_positions WHERE file_id IN (SELECT id FROM files WHERE book_id = ?1)", id));
        for (const auto& p : target.positions)
            ZB_TRY(sql::execute(c,
                "INSERT OR REPLACE INTO file_positions(file_id, locator, fraction, updated_at) SELECT id, ?2, ?3, ?4 FROM files WHERE id = ?1",
                p.file_id, p.locator, p.fraction, p.updated_at));
        ZB_TRY(bump_book_revision(c, id));
    }
    return {};
}

} // namespace library
