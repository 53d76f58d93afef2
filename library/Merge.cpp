/*
 * Merges several books into the first one given, as a single change that can be undone. The
 * database work runs inside record_change, but files and covers live on disk outside it, so the
 * order matters: redundant converted files are set aside and a new cover is stored first, then the
 * rows change, and only after success do the files go on to the trash folder. If record_change
 * fails, the files are put back and the new cover is discarded. The functions that choose the
 * merged values and the redundant files change nothing themselves, so those decisions can be
 * followed apart from the writing.
 */
#include "library/Merge.h"

#include "library/BookCapture.h"
#include "library/BookList.h"
#include "library/BookReader.h"
#include "library/BookRows.h"
#include "library/BookWrite.h"
#include "library/CoverFiles.h"
#include "library/Files.h"
#include "library/Insert.h"
#include "library/Library.h"
#include "library/Names.h"
#include "library/Removal.h"
#include "library/SetAside.h"
#include "textkey/Text.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <unistd.h>

namespace library {

namespace fs = std::filesystem;

namespace {

std::mutex g_source_mutex;
MergeCoverSource g_source;

// Returns a copy so that the callbacks run without the mutex held; a slow cover extraction then
// blocks nobody who sets the source.
MergeCoverSource cover_source()
{
    std::lock_guard lock(g_source_mutex);
    return g_source;
}

struct FoundPicture {
    std::string bytes, type;
};

// The picture that the book list shows for a book without its own cover.
// Best effort: any failure only means that nothing was found.
std::optional<FoundPicture> find_shown_picture(LibraryHandle& h, int64_t book_id)
{
    auto reader = borrow_reader(h);
    if (!reader)
        return std::nullopt;
    sql::Connection& c = **reader;
    auto record = in_transaction(c, [&] { return load_book(c, book_id); });
    // A book with its own cover gives nothing here, because the merge copies that cover's key
    // directly.
    if (!record || record->cover)
        return std::nullopt;
    auto rows = in_transaction(c, [&]() -> LibResult<std::vector<BookRow>> {
        SchemaConn sc = schema_conn(h, c);
        return load_book_rows(sc, { book_id });
    });
    if (!rows || rows->empty() || !rows->front().cover)
        return std::nullopt;
    const std::string key = *rows->front().cover;
    const MergeCoverSource source = cover_source();
    std::optional<std::string> bytes;
    if (source.cached)
        bytes = source.cached(key);
    // The list's key is compared with the hashes of the book's present files, and the picture is
    // extracted from the file that matches. A key that matches no present file can only be served
    // by the cache.
    if (!bytes && source.embedded) {
        for (const auto& f : record->files)
            if (f.sha256 == key && !f.missing) {
                if (auto path = join_rel_path(h.folder, f.path))
                    bytes = source.embedded(*path);
                break;
            }
    }
    if (!bytes)
        return std::nullopt;
    // Bytes that cover_kind does not recognise as a picture are dropped, since the type is needed
    // to store them.
    auto type = cover_kind(*bytes);
    if (!type)
        return std::nullopt;
    return FoundPicture { std::move(*bytes), std::move(*type) };
}

// Reading and set aside share a rank, so progress decides between them in merged_reading_state.
int status_rank(ReadingStatus s)
{
    switch (s) {
    case ReadingStatus::finished:
        return 2;
    case ReadingStatus::reading:
    case ReadingStatus::set_aside:
        return 1;
    case ReadingStatus::unread:
        break;
    }
    return 0;
}

struct CoverChoice {
    std::optional<std::string> key, fit;
    // Tells "leave the kept book's cover alone" from a choice to write; only when it is true do
    // key and fit reach the database.
    bool set = false;
};

// A redundant converted file on its way out: its rows kept for undo, the file
// itself in the trash folder under this name once the merge has committed.
struct Dropped {
    RedundantFile file;
    // The owner before the merge, so that the undo record names the book the file came from.
    int64_t book_id = 0;
    std::string trash_name;
};

} // namespace

// Takes the same mutex as cover_source; a lookup already under way goes on with the copy it took.
void set_merge_cover_source(MergeCoverSource source)
{
    std::lock_guard lock(g_source_mutex);
    g_source = std::move(source);
}

LibResult<std::vector<RedundantFile>> redundant_derived_files(sql::Connection& c, const std::vector<int64_t>& ids)
{
    struct Row {
        RedundantFile file;
        std::string format;
        bool from_epub = false;
        std::size_t position = 0;
    };
    std::vector<Row> rows;
    for (std::size_t p = 0; p < ids.size(); ++p) {
        // The inner join on derived_from leaves out originals, so only converted files can ever be
        // called redundant. The last column tells whether the source is itself an original epub.
        auto st = ZB_TRY(c.cached("SELECT c.id, c.format, c.path, c.size, c.mtime_ms, c.sha256, "
                                  "(s.format = 'epub' AND s.derived_from IS NULL) FROM files c JOIN files s ON s.id = c.derived_from "
                                  "WHERE c.book_id = ?1 ORDER BY c.id"));
        st->bind(1, ids[p]);
        for (;;) {
            if (!ZB_TRY(st->step()))
                break;
            Row r;
            r.file.id = st->i64(0);
            r.format = st->text(1);
            r.file.path = st->text(2);
            r.file.size = st->i64(3);
            r.file.mtime_ms = st->i64(4);
            r.file.sha256 = st->text(5);
            r.from_epub = st->i64(6) != 0;
            r.position = p;
            rows.push_back(std::move(r));
        }
    }
    // Puts the copy worth keeping first within each format: one made from an original epub, then
    // one from the book earlier in ids, then the lowest file id.
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
        if (a.format != b.format)
            return a.format < b.format;
        if (a.from_epub != b.from_epub)
            return a.from_epub;
        if (a.position != b.position)
            return a.position < b.position;
        return a.file.id < b.file.id;
    });
    std::set<std::string> kept;
    std::vector<RedundantFile> out;
    // The first insert of a format succeeds and spares that file; later ones fail and are
    // returned. With mobi file 7 made from a pdf in the first book and mobi file 9 made from an
    // original epub in the second, 9 sorts first and 7 is redundant.
    for (auto& r : rows)
        if (!kept.insert(r.format).second)
            out.push_back(std::move(r.file));
    return out;
}

// Needs at least one book and pick indexes within metas, which merge_zerez checks beforehand.
// Whatever is not assigned below stays as in the first book.
BookMeta merged_metadata(const std::vector<BookMeta>& metas, const BookMergePick& pick)
{
    BookMeta m = metas.front();
    const BookMeta& title_book = metas[pick.title];
    m.title = title_book.title;
    m.title_sort = title_book.title_sort;
    m.subtitle = title_book.subtitle;
    m.original = title_book.original;
    // The title's book has first say on the original; if it has none, the first book in merge
    // order that has one supplies it.
    if (!m.original)
        for (const auto& b : metas)
            if (b.original) {
                m.original = b.original;
                break;
            }
    m.authors = metas[pick.authors].authors;
    m.series = metas[pick.series].series;
    m.publisher = metas[pick.publisher].publisher;
    m.published = metas[pick.published].published;
    m.description = metas[pick.description].description;
    // These are combined rather than picked: one favourite makes the result a favourite, and the
    // highest rating wins, with unrated books ignored.
    m.favourite = false;
    m.rating.reset();
    for (const auto& b : metas) {
        m.favourite = m.favourite || b.favourite;
        if (b.rating && (!m.rating || *b.rating > *m.rating))
            m.rating = b.rating;
    }
    // Tags with the same name_key are one tag and keep the spelling met first; the result is
    // ordered by key, not by book.
    std::vector<std::pair<std::string, std::string>> tags; // (key, first spelling)
    std::set<std::string> tag_keys;
    for (const auto& b : metas)
        for (const auto& t : b.tags) {
            std::string key = textkey::name_key(t);
            if (tag_keys.insert(key).second)
                tags.emplace_back(std::move(key), t);
        }
    std::stable_sort(tags.begin(), tags.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    m.tags.clear();
    for (auto& t : tags)
        m.tags.push_back(std::move(t.second));
    // Languages are compared in lower case but keep their first spelling and order: "en", "EN",
    // "fr" become "en", "fr".
    std::set<std::string> language_keys;
    m.languages.clear();
    for (const auto& b : metas)
        for (const auto& l : b.languages)
            if (language_keys.insert(textkey::lower_full(l)).second)
                m.languages.push_back(l);
    // ISBNs come from the picked book alone, while identifiers of other types are gathered from
    // every book. The sort brings equal ones together so that unique can drop them.
    m.identifiers.clear();
    for (const auto& i : metas[pick.isbn].identifiers)
        if (i.type == "isbn")
            m.identifiers.push_back(i);
    for (const auto& b : metas)
        for (const auto& i : b.identifiers)
            if (i.type != "isbn")
                m.identifiers.push_back(i);
    std::sort(m.identifiers.begin(), m.identifiers.end());
    m.identifiers.erase(std::unique(m.identifiers.begin(), m.identifiers.end()), m.identifiers.end());
    return m;
}

// Picks one book's state whole instead of mixing fields: the higher status rank wins, then the
// greater progress, with absent progress taken as 0. Among reading at 0.9, finished without
// progress and reading at 0.4, finished wins. Without any state the result is empty.
std::optional<ReadingState> merged_reading_state(const std::vector<BookSnapshot>& snapshots)
{
    std::optional<ReadingState> best;
    for (const auto& s : snapshots) {
        if (!s.reading_state)
            continue;
        if (!best) {
            best = s.reading_state;
            continue;
        }
        const int rank = status_rank(s.reading_state->status), best_rank = status_rank(best->status);
        const double progress = s.reading_state->progress.value_or(0.0), best_progress = best->progress.value_or(0.0);
        // The >= lets the later book win a full tie, and strong_order gives every pair of doubles
        // a definite order.
        if (rank > best_rank || (rank == best_rank && std::strong_order(progress, best_progress) >= 0))
            best = s.reading_state;
    }
    return best;
}

// The first id is the book that survives; the others give up their files and lose their rows. The
// requests it refuses, such as a trashed book or a mix of kinds, are turned down before any file
// is set aside.
LibResult<ChangeOutcome> merge_zerez(LibraryHandle& h, const std::vector<int64_t>& ids, const BookMergePick& pick, const Clock& clock)
{
    std::optional<FoundPicture> picture;
    // The index is checked here as well because this runs before the validation below. Index 0
    // needs no lookup, since the kept book simply keeps the cover it has.
    if (pick.cover >= 1 && pick.cover < ids.size())
        picture = find_shown_picture(h, ids[pick.cover]);

    // The set exposes repeated ids: the same book twice would otherwise be both kept and removed.
    const std::set<int64_t> distinct(ids.begin(), ids.end());
    if (ids.size() < 2 || ids.size() > MAX_MERGED_BOOKS || distinct.size() != ids.size())
        return platform::err(LibraryError::invalid("merge takes 2 to " + std::to_string(MAX_MERGED_BOOKS) + " different books"));
    const std::size_t n = ids.size();
    for (uint32_t index : { pick.title, pick.authors, pick.series, pick.publisher, pick.published, pick.isbn, pick.description, pick.cover })
        if (index >= n)
            return platform::err(LibraryError::invalid("pick out of range"));
    ZB_TRY(require_writable(h));
    sql::Connection& c = h.writer;

    std::vector<BookSnapshot> snapshots;
    for (int64_t id : ids) {
        auto snap = ZB_TRY(read_book_snapshot(c, id));
        if (!snap)
            return platform::err(LibraryError(ErrorKind::book_not_found));
        if (snap->trashed_at)
            return platform::err(LibraryError::invalid("a book in the Trash"));
        snapshots.push_back(std::move(*snap));
    }
    for (const auto& s : snapshots)
        if (s.meta.kind != snapshots.front().meta.kind)
            return platform::err(LibraryError::invalid("cannot merge books and comics"));

    // Chosen from all the books together, so a format held by two of them keeps a single converted
    // copy in the merged book.
    const std::vector<RedundantFile> redundant = ZB_TRY(redundant_derived_files(c, ids));
    AsideSet aside(h.folder);
    std::vector<Dropped> dropped;
    for (const auto& r : redundant) {
        // An absent or altered file is not in the set; its row goes all the same.
        ZB_TRY(set_file_aside(aside, c, r.path, r.size, r.mtime_ms, r.sha256));
        // Read now because the work below deletes this row. The random part of the trash name
        // keeps it apart from earlier names for the same file id.
        auto owner = ZB_TRY(sql::query_i64(c, "SELECT book_id FROM files WHERE id = ?1", r.id));
        dropped.push_back(Dropped { r, owner.value_or(0), std::to_string(r.id) + "-" + random_hex(8) });
    }

    CoverChoice cover;
    std::optional<StoredCover> stored;
    if (pick.cover >= 1) {
        const BookSnapshot& source = snapshots[pick.cover];
        // A cover of the book's own is taken over with its fit; a picture found for the list is
        // stored as a new cover without one. With neither, the kept book's cover is left as it is.
        if (source.cover) {
            cover = CoverChoice { source.cover, source.cover_fit, true };
        } else if (picture) {
            stored = ZB_TRY(store_book_cover(h, picture->bytes, picture->type));
            cover = CoverChoice { stored->key, std::nullopt, true };
        }
    }

    std::vector<BookMeta> metas;
    for (const auto& s : snapshots)
        metas.push_back(s.meta);
    const BookMeta merged = merged_metadata(metas, pick);
    const std::optional<ReadingState> state = merged_reading_state(snapshots);
    std::vector<int64_t> collections;
    for (const auto& s : snapshots)
        collections.insert(collections.end(), s.collection_ids.begin(), s.collection_ids.end());
    // Read before the change starts, so a failure here has to discard the new cover and put the
    // files back by itself.
    auto keep_in_order = read_keep_in_order(h);
    if (!keep_in_order) {
        if (stored)
            discard_written_covers({ *stored });
        aside_rollback(aside, c);
        return platform::err(std::move(keep_in_order).error());
    }
    const auto names = h.placeholders;
    const int64_t kept = ids.front();

    // Runs inside record_change and adds to side what undo needs beyond the book snapshots. The
    // order counts: redundant rows go first, then the remaining files move, then the emptied books
    // are removed.
    auto work = [&](const std::vector<int64_t>&, std::vector<UndoSideRecord>& side) -> LibResult<void> {
        const BookSnapshot& own = snapshots.front();
        // Metadata is written only when it differs, and just the changed fields are recorded as
        // set by the user.
        if (merged != own.meta) {
            ZB_TRY(update_book_meta(c, kept, own.meta, merged, *keep_in_order, names, clock));
            std::vector<std::string> fields;
            for (const char* f : diff_book_meta(merged, own.meta))
                fields.emplace_back(f);
            ZB_TRY(update_provenance_for_edit(c, kept, own.meta.identifiers, fields));
            for (const auto& f : fields)
                ZB_TRY(record_field_provenance(c, kept, f, ProvenanceSource::user));
        }
        if (cover.set)
            ZB_TRY(sql::execute(c, "UPDATE books SET cover = ?2, cover_fit = ?3, modified_at = ?4, revision = revision + 1 WHERE id = ?1",
                kept, cover.key, cover.fit, now_text(clock)));
        if (state != own.reading_state)
            ZB_TRY(write_reading_state(c, kept, state, true, clock));
        // Several of the books may share a collection, or the kept one may be in it already; OR
        // IGNORE lets the repeats pass.
        for (int64_t collection : collections)
            ZB_TRY(sql::execute(c, "INSERT OR IGNORE INTO collection_zerez(collection_id, book_id) VALUES (?1, ?2)", collection, kept));
        // The redundant copies' rows, with their positions and bookmarks, are
        // kept for undo; their files wait in the trash folder meanwhile.
        for (const auto& d : dropped) {
            RemovedFileRecord r;
            r.book_id = d.book_id;
            r.path = d.file.path;
            r.trash_name = d.trash_name;
            r.book_title = ZB_TRY(book_title(c, d.book_id));
            static constexpr std::pair<const char*, const char*> captured[] = {
                { "files", "id" }, { "file_positions", "file_id" }, { "bookmarks", "file_id" }, { "chapter_digests", "file_id" }
            };
            // The rows must be captured before the DELETE below, file row first and then those
            // that refer to it by file_id.
            for (auto [table, column] : captured)
                r.rows.push_back(ZB_TRY(capture_rows(c, table, column, d.file.id)));
            {
                // Notes which files were converted from this one while their derived_from still
                // points to it.
                auto st = ZB_TRY(c.cached("SELECT id FROM files WHERE derived_from = ?1 ORDER BY id"));
                st->bind(1, d.file.id);
                for (;;) {
                    if (!ZB_TRY(st->step()))
                        break;
                    r.derived_ids.push_back(st->i64(0));
                }
            }
            ZB_TRY(sql::execute(c, "DELETE FROM files WHERE id = ?1", d.file.id));
            side.push_back(std::move(r));
        }
        for (std::size_t i = 1; i < ids.size(); ++i) {
            // The ids are collected before any update, because the updates change the very column
            // this query filters on. Redundant files are already gone, so only files that stay are
            // moved.
            std::vector<int64_t> files;
            {
                auto st = ZB_TRY(c.cached("SELECT id FROM files WHERE book_id = ?1 ORDER BY id"));
                st->bind(1, ids[i]);
                for (;;) {
                    if (!ZB_TRY(st->step()))
                        break;
                    files.push_back(st->i64(0));
                }
            }
            for (int64_t f : files) {
                ZB_TRY(sql::execute(c, "UPDATE files SET book_id = ?2 WHERE id = ?1", f, kept));
                // Records the old and new owner of each file, so the move can be traced back per
                // book.
                side.push_back(FileOwnerRecord { f, ids[i], kept });
            }
            side.push_back(ZB_TRY(remove_book_row(c, ids[i], kept)));
        }
        // Queued only once the kept book owns all its files, so the renames cover the ones that
        // came from the other books too.
        if (*keep_in_order)
            ZB_TRY(queue_book_renames(c, kept, clock));
        // Runs even when no field changed, since the book's set of files may have.
        ZB_TRY(sql::execute(c, "UPDATE books SET modified_at = ?2, revision = revision + 1 WHERE id = ?1", kept, now_text(clock)));
        return {};
    };

    RecordOptions options;
    options.mark_for_side_records = true;
    auto outcome = record_change(h, UndoKind::merge, ids, work, options);
    // Disk changes are not part of the database change, so they are reversed here before the error
    // is returned.
    if (!outcome) {
        if (stored)
            discard_written_covers({ *stored });
        aside_rollback(aside, c);
        return outcome;
    }

    // Settle the set: each redundant file moves from its temporary name into
    // the trash folder, where undo finds it; one that cannot is deleted.
    const fs::path trash = h.data_folder() / "trash";
    // An error is not reported here: without the folder the renames below fail and the files stay
    // in the set for aside_commit.
    std::error_code ec;
    fs::create_directories(trash, ec);
    // Entries are matched to dropped files by full path. A file that was absent or altered has no
    // entry and so gets no trash name here.
    std::map<std::string, std::string> trash_of; // temp_rel -> trash name
    for (const auto& d : dropped) {
        const auto place = join_rel_path(h.folder, d.file.path);
        for (const auto& e : aside.entries)
            if (place && e.path == *place)
                trash_of[e.temp_rel] = d.trash_name;
    }
    // Starts with every name and loses one for each file that reaches the trash, so it ends up
    // covering both failed moves and files that were never set aside.
    std::set<std::string> missing_names;
    for (const auto& d : dropped)
        missing_names.insert(d.trash_name);
    std::vector<AsideEntry> left;
    for (auto& e : aside.entries) {
        auto it = trash_of.find(e.temp_rel);
        if (it != trash_of.end() && rename_no_replace(e.temp, trash / it->second)) {
            missing_names.erase(it->second);
            (void)sql::execute(c, "DELETE FROM aside WHERE temp = ?1", e.temp_rel);
            continue;
        }
        left.push_back(std::move(e));
    }
    // Only entries that did not reach the trash remain, so aside_commit cannot touch a file that
    // undo still needs.
    aside.entries = std::move(left);
    aside_commit(aside, c);
    // A record whose file never reached the trash names no trash file.
    if (outcome->undo_sequence && !h.undo.undo.empty() && h.undo.undo.back().sequence == *outcome->undo_sequence)
        for (auto& r : h.undo.undo.back().side_records)
            if (auto* f = std::get_if<RemovedFileRecord>(&r); f && f->trash_name && missing_names.count(*f->trash_name))
                f->trash_name.reset();
    return outcome;
}

} // namespace library
