/*
 * Removes files and book records in an order that can be reversed until the database has agreed.
 * Stored paths are turned into real ones by resolve_library_file, which refuses whatever leaves
 * the library. remove_format moves the file into the trash folder, lets remove_file_record delete
 * the row as an undoable change, and moves the file back if that fails. empty_trash sets files
 * aside book by book, deletes the book rows in one transaction, and then either finishes or rolls
 * back the sets. Empty folders are cleared last, once the files are really out of them.
 */
#include "library/Removal.h"

#include <cerrno>
#include <map>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "library/BookWrite.h"
#include "library/CoverSetting.h"
#include "library/Files.h"
#include "library/Library.h"
#include "library/Recovery.h"
#include "library/SetAside.h"

namespace fs = std::filesystem;

namespace library {

namespace {

constexpr std::string_view NOT_LIBRARY_PATH = "not a library path";
constexpr std::string_view OUTSIDE = "outside the library";

// Checks the text alone, before the disk is touched. Unlike the placing list check in recovery,
// DATA_FOLDER is refused at every depth; "a//b" fails on its empty middle piece.
bool plain_relative(std::string_view rel)
{
    if (rel.empty() || rel.front() == '/')
        return false;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = rel.find('/', start);
        const std::string_view part = rel.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (part.empty() || part == "." || part == ".." || part == DATA_FOLDER || part.find(':') != std::string_view::npos
            || part.find('\\') != std::string_view::npos)
            return false;
        if (end == std::string_view::npos)
            return true;
        start = end + 1;
    }
}

// Whole components of `inner` begin with those of `outer`.
bool lies_within(const fs::path& inner, const fs::path& outer)
{
    // Comparing components rather than characters keeps "/lib2" from counting as inside "/lib". A
    // path lies within itself, so callers that must exclude the outer folder test for that
    // separately.
    auto i = inner.begin();
    for (auto o = outer.begin(); o != outer.end(); ++o, ++i)
        if (i == inner.end() || *i != *o)
            return false;
    return true;
}

} // namespace

LibResult<std::optional<fs::path>> resolve_library_file(const LibraryHandle& h, std::string_view rel)
{
    using R = std::optional<fs::path>;
    if (!plain_relative(rel))
        return platform::err(LibraryError::invalid(std::string(NOT_LIBRARY_PATH)));
    auto joined = join_rel_path(h.folder, rel);
    if (!joined)
        return platform::err(LibraryError::invalid(std::string(NOT_LIBRARY_PATH)));
    std::error_code ec;
    // Both the library folder and the file's folder are made canonical, so a symbolic link along
    // the way is judged by where it leads.
    const fs::path root = fs::canonical(h.folder, ec);
    if (ec)
        return platform::err(map_io_error(ec));
    if (!joined->has_parent_path())
        return platform::err(LibraryError::invalid(std::string(OUTSIDE)));
    // Only the parent is resolved. The last component stays as it is, so if it is a link, the link
    // itself is what gets moved or deleted, not its target.
    const fs::path folder = fs::canonical(joined->parent_path(), ec);
    if (ec) {
        // A missing folder means a missing file, which is an empty result and not an error.
        if (ec == std::errc::no_such_file_or_directory)
            return R {};
        return platform::err(LibraryError::invalid(std::string(OUTSIDE)));
    }
    if (!lies_within(folder, root) || lies_within(folder, root / DATA_FOLDER))
        return platform::err(LibraryError::invalid(std::string(OUTSIDE)));
    struct stat st {};
    // lstat does not follow a link, so a link whose target is gone still counts as an existing
    // file.
    if (::lstat(joined->c_str(), &st) != 0) {
        if (errno == ENOENT)
            return R {};
        return platform::err(map_io_error(std::error_code(errno, std::generic_category())));
    }
    if (S_ISDIR(st.st_mode))
        return platform::err(LibraryError::invalid("a folder"));
    return R { *joined };
}

LibResult<bool> delete_library_file(const LibraryHandle& h, std::string_view rel)
{
    auto p = ZB_TRY(resolve_library_file(h, rel));
    if (!p)
        return false;
    if (::unlink(p->c_str()) == 0)
        return true;
    // The file can vanish between the check and the unlink, which counts as nothing to delete.
    if (errno == ENOENT)
        return false;
    return platform::err(map_io_error(std::error_code(errno, std::generic_category())));
}

void remove_empty_parent_folders(const LibraryHandle& h, std::string_view rel)
{
    auto p = join_rel_path(h.folder, rel);
    if (!p)
        return;
    // Climbs from the file's own folder: for "A/B/c.epub" it tries A/B, then A, and stops at the
    // library folder. rmdir refuses a folder that still holds something, and that first refusal
    // ends the climb.
    for (fs::path d = p->parent_path(); lies_within(d, h.folder) && d != h.folder; d = d.parent_path())
        if (::rmdir(d.c_str()) != 0)
            break; // not empty, or not ours to remove
}

LibResult<std::string> book_title(sql::Connection& c, int64_t book_id)
{
    auto t = ZB_TRY(sql::query_text(c, "SELECT title FROM books WHERE id = ?1", book_id));
    return t.value_or(std::string {});
}

LibResult<TableRows> capture_rows(sql::Connection& c, std::string_view table, std::string_view column, int64_t value)
{
    // Table and column names come only from this file's own fixed list.
    auto st = ZB_TRY(c.prepare("SELECT * FROM " + std::string(table) + " WHERE " + std::string(column) + " = ?1"));
    TableRows t;
    t.table = std::string(table);
    // Column names are read before the first step, so they are recorded even when no row matches.
    const int n = sqlite3_column_count(st.raw());
    for (int i = 0; i < n; ++i)
        t.columns.emplace_back(sqlite3_column_name(st.raw(), i));
    st.bind(1, value);
    while (ZB_TRY(st.step())) {
        std::vector<SqlCell> row;
        row.reserve(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) {
            // The type is asked per value, because SQLite lets each row store a different one in
            // the same column. It must be asked before the value is read, since reading can
            // convert it.
            switch (sqlite3_column_type(st.raw(), i)) {
            case SQLITE_NULL: row.emplace_back(std::monostate {}); break;
            case SQLITE_INTEGER: row.emplace_back(st.i64(i)); break;
            case SQLITE_FLOAT: row.emplace_back(st.real(i)); break;
            case SQLITE_BLOB: row.emplace_back(st.blob(i)); break;
            default: row.emplace_back(st.text(i)); break;
            }
        }
        t.rows.push_back(std::move(row));
    }
    return t;
}

LibResult<ChangeOutcome> remove_file_record(LibraryHandle& h, int64_t file_id, int64_t book_id, const std::string& path,
    const std::optional<std::string>& trash_name)
{
    auto out = record_change(h, UndoKind::remove_format, {}, [&](const std::vector<int64_t>&, std::vector<UndoSideRecord>& side) -> LibResult<void> {
        sql::Connection& c = h.writer;
        RemovedFileRecord r;
        r.book_id = book_id;
        r.path = path;
        r.trash_name = trash_name;
        r.book_title = ZB_TRY(book_title(c, book_id));
        // Everything captured for undo. Another table with rows per file has to be added here if
        // those rows are to be captured as well.
        static constexpr std::pair<const char*, const char*> captured[] = {
            { "files", "id" }, { "file_positions", "file_id" }, { "bookmarks", "file_id" }, { "chapter_digests", "file_id" }
        };
        for (auto [table, column] : captured)
            r.rows.push_back(ZB_TRY(capture_rows(c, table, column, file_id)));
        // Files derived from this one are noted while their derived_from still names it, so this
        // has to come before the DELETE.
        auto d = ZB_TRY(c.prepare("SELECT id FROM files WHERE derived_from = ?1 ORDER BY id"));
        d.bind(1, file_id);
        while (ZB_TRY(d.step()))
            r.derived_ids.push_back(d.i64(0));
        ZB_TRY(sql::execute(c, "DELETE FROM files WHERE id = ?1", file_id));
        ZB_TRY(bump_book_revision(c, book_id));
        side.push_back(std::move(r));
        return {};
    });
    // The sequence check makes sure the newest undo step is the one just recorded. Its trash_entry
    // is what stops sweep_trash_folder from deleting the file.
    if (out && out->undo_sequence && !h.undo.undo.empty() && h.undo.undo.back().sequence == *out->undo_sequence)
        h.undo.undo.back().trash_entry = trash_name;
    return out;
}

LibResult<ChangeOutcome> remove_format(LibraryHandle& h, int64_t file_id)
{
    ZB_TRY(require_writable(h));
    sql::Connection& c = h.writer;
    int64_t book_id = 0;
    std::string path;
    bool original = false;
    {
        auto st = ZB_TRY(c.cached("SELECT book_id, path, derived_from FROM files WHERE id = ?1"));
        st->bind(1, file_id);
        if (!ZB_TRY(st->step()))
            return platform::err(LibraryError(ErrorKind::book_not_found));
        book_id = st->i64(0);
        path = st->text(1);
        // A NULL derived_from marks an original; a converted file names its source there.
        original = st->is_null(2);
    }
    if (original) {
        // A book must keep at least one original. With one original and one converted file the
        // count is 1, so the original is refused while the converted file can still go.
        auto n = ZB_TRY(sql::query_i64(c, "SELECT count(*) FROM files WHERE book_id = ?1 AND derived_from IS NULL", book_id));
        if (n.value_or(0) <= 1)
            return platform::err(LibraryError::invalid("sole original file"));
    }
    // Empty when the file is already missing; the row is then removed all the same, with no trash
    // entry.
    const auto file = ZB_TRY(resolve_library_file(h, path));
    std::optional<std::string> trash_name;
    fs::path trashed;
    if (file) {
        const fs::path trash = h.data_folder() / "trash";
        std::error_code ec;
        fs::create_directories(trash, ec);
        if (ec)
            return platform::err(map_io_error(ec));
        // The random part keeps names apart when the same file id is removed, restored and removed
        // again.
        trash_name = std::to_string(file_id) + "-" + random_hex(8);
        trashed = trash / *trash_name;
        // The file moves before the row goes, because a move is easily reversed if the database
        // refuses.
        if (auto mv = rename_with_retry(*file, trashed); !mv)
            return platform::err(map_io_error(mv.error()));
    }
    auto out = remove_file_record(h, file_id, book_id, path, trash_name);
    if (!out) {
        // The result of moving back is dropped so that the caller gets the database error that
        // caused it.
        if (file)
            (void)rename_with_retry(trashed, *file);
        return out;
    }
    if (file)
        remove_empty_parent_folders(h, path);
    // Runs after the change is recorded, so the new entry is already named by its undo step and
    // survives; entries no step names any more are deleted.
    sweep_trash_folder(h);
    return out;
}

// The statement must be bound already and yield book id, path and size in that order.
LibResult<std::vector<TrashedFile>> collect_trashed_files(sql::Statement& st)
{
    std::vector<TrashedFile> out;
    while (ZB_TRY(st.step()))
        out.push_back(TrashedFile { st.i64(0), st.text(1), st.i64(2) });
    return out;
}

void retain_ids_not_in(std::vector<int64_t>& ids, const std::set<int64_t>& drop)
{
    if (drop.empty())
        return;
    // Despite the name, this removes the ids found in drop and keeps the order of the rest: 1, 2,
    // 3 with drop 2 leaves 1, 3.
    std::erase_if(ids, [&](int64_t id) { return drop.count(id) != 0; });
}

LibResult<EmptiedTrash> empty_trash(LibraryHandle& h, std::optional<BookKind> kind)
{
    ZB_TRY(require_writable(h));
    sql::Connection& c = h.writer;
    // The kind reaches SQL only as a bound parameter, one of two fixed words.
    const char* word = kind == BookKind::comic ? "comic" : "book";
    struct Row {
        TrashedFile file;
        int64_t mtime_ms = 0;
        std::string sha256;
    };
    std::vector<Row> files;
    // Books are listed by a query of their own, since one without any file rows would not show up
    // in the join above.
    std::vector<int64_t> ids;
    {
        auto st = ZB_TRY(c.prepare(kind ? "SELECT f.book_id, f.path, f.size, f.mtime_ms, f.sha256 FROM files f JOIN books b ON b.id = f.book_id\n"
                                          "WHERE b.trashed_at IS NOT NULL AND b.kind = ?1 ORDER BY f.book_id, f.id"
                                        : "SELECT f.book_id, f.path, f.size, f.mtime_ms, f.sha256 FROM files f JOIN books b ON b.id = f.book_id\n"
                                          "WHERE b.trashed_at IS NOT NULL ORDER BY f.book_id, f.id"));
        if (kind)
            st.bind(1, word);
        while (ZB_TRY(st.step()))
            files.push_back(Row { TrashedFile { st.i64(0), st.text(1), st.i64(2) }, st.i64(3), st.text(4) });
        auto b = ZB_TRY(c.prepare(kind ? "SELECT id FROM books WHERE trashed_at IS NOT NULL AND kind = ?1 ORDER BY id"
                                       : "SELECT id FROM books WHERE trashed_at IS NOT NULL ORDER BY id"));
        if (kind)
            b.bind(1, word);
        while (ZB_TRY(b.step()))
            ids.push_back(b.i64(0));
    }
    // Each book's files are set aside first, in a set of its own: a book whose
    // files cannot all be set aside gets them back and stays in the Trash, and
    // no file is gone for good before its rows are.
    EmptiedTrash out;
    std::map<int64_t, std::unique_ptr<AsideSet>> sets;
    std::set<int64_t> failed;
    // Holds pointers into files, which must not grow or shrink from here on.
    std::vector<std::pair<const Row*, AsideSet*>> moved;
    for (const auto& f : files) {
        const int64_t book = f.file.book_id;
        // One failure settles the book's fate, so its remaining files are not touched.
        if (failed.count(book))
            continue;
        auto& set = sets[book];
        if (!set)
            set = std::make_unique<AsideSet>(h.folder);
        auto where = resolve_library_file(h, f.file.path);
        if (!where) {
            failed.insert(book);
            continue;
        }
        // A file already missing from disk does not keep its book in the Trash.
        if (!*where)
            continue;
        auto a = set_file_aside(*set, c, f.file.path, f.file.size, f.mtime_ms, f.sha256);
        if (!a || *a == AsideOutcome::altered) {
            failed.insert(book);
            continue;
        }
        // Only files really moved count towards the totals below.
        if (*a == AsideOutcome::moved_aside)
            moved.emplace_back(&f, set.get());
    }
    for (int64_t book : failed)
        if (auto it = sets.find(book); it != sets.end())
            aside_rollback(*it->second, c);
    out.kept.assign(failed.begin(), failed.end());
    retain_ids_not_in(ids, failed);
    // One transaction covers all remaining books: if a single delete fails, none of them goes.
    auto done = in_transaction(c, [&]() -> LibResult<void> {
        for (int64_t id : ids)
            ZB_TRY(sql::execute(c, "DELETE FROM books WHERE id = ?1", id));
        return {};
    });
    if (!done) {
        // Failed books were rolled back above, so only the other sets are undone here.
        for (auto& [book, set] : sets)
            if (!failed.count(book))
                aside_rollback(*set, c);
        return platform::err(std::move(done).error());
    }
    // Follows the committed transaction, and comes before the folder clean-up below, because a
    // file still set aside beside its old place would keep that folder from being empty.
    for (auto& [book, set] : sets)
        if (!failed.count(book))
            aside_commit(*set, c);
    for (const auto& [row, set] : moved) {
        // A book that failed on a later file may have earlier ones in moved; those were put back
        // and must not be counted.
        if (failed.count(row->file.book_id))
            continue;
        ++out.files;
        // A negative stored size counts as 0; converted to unsigned it would become an enormous
        // number.
        out.bytes += static_cast<uint64_t>(std::max<int64_t>(row->file.size, 0));
        remove_empty_parent_folders(h, row->file.path);
    }
    out.deleted = std::move(ids);
    if (!out.deleted.empty())
        h.snapshot.due = true;
    sweep_orphan_covers(h);
    return out;
}

} // namespace library
