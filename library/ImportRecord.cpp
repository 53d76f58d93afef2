/*
 * Records a batch of examined files as books, in one transaction for the whole batch.
 * record_import_batch passes each worker answer to BatchRecorder, which inserts the book, moves
 * the staged file into the library and adds the file row and cover. A database rollback does not
 * move files back, so `placed` remembers them for undoing a failed batch, and PlacingList notes
 * book files on disk for recover_import_placing after the process has ended. An ordinary item
 * failure undoes only its savepoint, while a full or read-only disk fails the batch and leaves its
 * items waiting.
 */
#include "library/ImportRecord.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <set>
#include <sstream>

#include "library/BookReader.h"
#include "library/BookRows.h"
#include "library/BookWrite.h"
#include "library/Cover.h"
#include "library/FileNames.h"
#include "library/FileRows.h"
#include "library/ImportSideFiles.h"
#include "library/Files.h"
#include "library/KillPoint.h"
#include "library/Location.h"
#include "library/Names.h"
#include "library/Placement.h"

namespace library {

namespace fs = std::filesystem;

WorkerAnswer answer_ready(std::unique_ptr<ReadyImport> r)
{
    WorkerAnswer a;
    a.kind = WorkerAnswer::ready;
    a.file = std::move(r);
    return a;
}

// side_files_of travels with the answer because the side files are removed only after the batch
// has committed, also for a file that turns out to be known.
WorkerAnswer answer_known(std::string sha256, std::optional<fs::path> side_files_of)
{
    WorkerAnswer a;
    a.kind = WorkerAnswer::known;
    a.sha256 = std::move(sha256);
    a.side_files_of = std::move(side_files_of);
    return a;
}

WorkerAnswer answer_skipped(ImportOutcome code)
{
    WorkerAnswer a;
    a.kind = WorkerAnswer::skipped;
    a.code = code;
    return a;
}

WorkerAnswer answer_failed(ImportOutcome code)
{
    WorkerAnswer a;
    a.kind = WorkerAnswer::failed;
    a.code = code;
    return a;
}

ImportFileResult to_file_result(WorkerAnswer answer)
{
    ImportFileResult r;
    if (answer.kind == WorkerAnswer::ready && answer.file) {
        r.ready = true;
        r.staged = answer.file->file.staged;
        r.keep_staged = answer.file->file.keep_staged;
        r.size = answer.file->file.size;
    }
    // The staged path, the flag and the size are copied out above because this move empties
    // `answer`.
    r.detail = std::make_shared<WorkerAnswer>(std::move(answer));
    return r;
}

// The cast checks nothing, so `detail` must come from to_file_result. An empty `detail` gives
// null, which record_item stores as a failed item with the code internal.
WorkerAnswer* answer_of(const ImportFileResult& r) { return static_cast<WorkerAnswer*>(r.detail.get()); }

// An empty hash matches nothing, so a file that was not hashed is never called a duplicate here.
// trashed_at is not looked at: a file of a trashed book still counts as known.
LibResult<std::optional<int64_t>> book_by_sha256(sql::Connection& c, const std::string& sha256)
{
    if (sha256.empty())
        return std::optional<int64_t> {};
    return ZB_TRY(sql::query_i64(c, "SELECT book_id FROM files WHERE sha256 = ?1 ORDER BY id LIMIT 1", sha256));
}

// Tries the ISBNs in the given order and the match key only when none of them hits: if the second
// ISBN belongs to book 12, the answer is 12 and the key is not looked up. Trashed books are left
// out, and a known kind keeps a comic from matching a book. The result is only a hint, since
// record_ready imports the file anyway.
LibResult<std::optional<int64_t>> find_probable_duplicate(sql::Connection& c, std::optional<BookKind> kind,
    const std::vector<std::string>& isbns, const std::optional<std::string>& match_key)
{
    const char* kind_word = kind ? (*kind == BookKind::comic ? "comic" : "book") : nullptr;
    for (const auto& isbn : isbns) {
        std::optional<int64_t> found;
        if (kind_word)
            found = ZB_TRY(sql::query_i64(c,
                "SELECT i.book_id FROM identifiers i JOIN books b ON b.id = i.book_id\n"
                "WHERE i.type = 'isbn' AND i.value = ?1 AND b.trashed_at IS NULL AND b.kind = ?2 LIMIT 1",
                isbn, std::string(kind_word)));
        else
            found = ZB_TRY(sql::query_i64(c,
                "SELECT i.book_id FROM identifiers i JOIN books b ON b.id = i.book_id\n"
                "WHERE i.type = 'isbn' AND i.value = ?1 AND b.trashed_at IS NULL LIMIT 1",
                isbn));
        if (found)
            return found;
    }
    if (!match_key)
        return std::optional<int64_t> {};
    if (kind_word)
        return ZB_TRY(sql::query_i64(c,
            "SELECT id FROM books WHERE match_key = ?1 AND trashed_at IS NULL AND kind = ?2 ORDER BY id LIMIT 1", *match_key,
            std::string(kind_word)));
    return ZB_TRY(sql::query_i64(c, "SELECT id FROM books WHERE match_key = ?1 AND trashed_at IS NULL ORDER BY id LIMIT 1",
        *match_key));
}

namespace {

// Takes the error_code form so that a failed clean-up neither throws nor replaces the error being
// reported.
void remove_quietly(const fs::path& p)
{
    std::error_code ec;
    fs::remove(p, ec);
}

// A file marked keep_staged is not a throw-away copy and stays where it is.
void drop_staged_copy(const ReadyImport& r)
{
    if (r.file.staged && !r.file.keep_staged)
        remove_quietly(*r.file.staged);
}

// Errors of the library's own disk: the items wait for room or for write access.
bool is_disk_full(const LibraryError& e) { return e.kind == ErrorKind::disk_full || e.kind == ErrorKind::read_only; }

// A full quota stops an import the way a full disk does.
LibraryError placing_error(const std::error_code& e)
{
    // The number means EDQUOT only in these two categories; another category may use it for
    // something else.
    if (e.value() == EDQUOT && (e.category() == std::generic_category() || e.category() == std::system_category()))
        return LibraryError(ErrorKind::disk_full);
    return map_io_error(e);
}

// A placed file and where it came from, for undoing a batch.
struct Placed {
    fs::path path;
    std::optional<fs::path> back_to; // a substituted file goes back instead of away
};

// The list of files placed by the open batch, kept durable before each move.
class PlacingList {
public:
    // Opens nothing yet; the first add does, so a batch that places no file creates no list.
    explicit PlacingList(fs::path path)
        : m_path(std::move(path))
    {
    }
    ~PlacingList() { close(); }
    // Returns success only after fsync, because the caller moves the file right afterwards. A line
    // is the path inside the library, with a tab and the original path behind it when the file has
    // to go back: "A/b.epub" or "A/b.epub", tab, "/tmp/b.epub". recover_import_placing reads the
    // same form, so the two must change together.
    IoResult<void> add(const std::string& rel, const std::optional<fs::path>& back_to)
    {
        if (m_fd < 0) {
            std::error_code ec;
            fs::create_directories(m_path.parent_path(), ec);
            if (ec)
                return platform::err(ec);
            m_fd = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
            if (m_fd < 0)
                return platform::err(last_os_error());
            (void)sync_folder(m_path.parent_path());
        }
        std::string line = rel;
        if (back_to)
            line += "\t" + back_to->string();
        line += "\n";
        std::size_t done = 0;
        // write may take less than it was offered: after 25 of 40 bytes the next round offers the
        // last 15. An interrupted call is repeated with `done` unchanged.
        while (done < line.size()) {
            ssize_t w = ::write(m_fd, line.data() + done, line.size() - done);
            if (w < 0) {
                if (errno == EINTR)
                    continue;
                return platform::err(last_os_error());
            }
            done += static_cast<std::size_t>(w);
        }
        if (::fsync(m_fd) != 0)
            return platform::err(last_os_error());
        return {};
    }
    // After the batch committed or was undone, the list has no more use.
    void finish()
    {
        close();
        ::unlink(m_path.c_str());
    }

private:
    void close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }
    fs::path m_path;
    int m_fd = -1;
};

// The state of one open batch. record_import_batch fills the fields by position, so their order is
// part of the contract. `placed` is the undo list in memory, and touched_folders holds the folders
// to sync before the commit.
struct BatchRecorder {
    LibraryHandle& h;
    bool keep_in_order = true;
    std::vector<Placed> placed;
    std::set<fs::path> touched_folders;
    PlacingList placing;
    std::string now;

    // An error here fails the item only; the batch goes on.
    struct ItemError {
        LibraryError error;
    };

    // Writes the file row, then sets the optional columns in separate updates, leaving them
    // untouched when the import has nothing to say. A page count of 0 is treated as unknown. The
    // modification time stays 0 when the file can't be examined or its time is negative.
    LibResult<int64_t> insert_imported_file(int64_t book, const std::string& rel, const std::string& digest, const ReadyImport& r)
    {
        int64_t mtime = 0;
        if (auto full = join_rel_path(h.folder, rel)) {
            PathFacts f = examine(*full, true);
            if (f.exists)
                mtime = std::max<int64_t>(0, f.mtime_ms);
        }
        NewFileRow row;
        row.book_id = book;
        row.format = normalize_extension(r.file.format);
        row.path = rel;
        row.sha256 = digest;
        // The column is signed, so a larger value is capped at INT64_MAX; a plain cast would make
        // it negative.
        row.size = static_cast<int64_t>(std::min<uint64_t>(r.file.size, INT64_MAX));
        row.mtime_ms = mtime;
        row.origin_path = r.file.origin;
        int64_t id = ZB_TRY(insert_file_row(h.writer, row));
        if (r.drm)
            ZB_TRY(sql::execute(h.writer, "UPDATE files SET drm = 1 WHERE id = ?1", id));
        if (r.has_cover)
            ZB_TRY(sql::execute(h.writer, "UPDATE files SET has_cover = 1 WHERE id = ?1", id));
        if (r.pdf_reflowable)
            ZB_TRY(sql::execute(h.writer, "UPDATE files SET pdf_reflowable = ?2 WHERE id = ?1", id, int64_t(*r.pdf_reflowable)));
        if (r.page_count && *r.page_count > 0)
            ZB_TRY(sql::execute(h.writer, "UPDATE files SET page_count = ?2 WHERE id = ?1", id,
                static_cast<int64_t>(std::min<uint64_t>(*r.page_count, INT64_MAX))));
        // Only a file that was already in the library can lie in the wrong place; a staged one has
        // just been moved to its planned path.
        if (keep_in_order && r.file.in_library)
            ZB_TRY(queue_book_renames(h.writer, book));
        return id;
    }

    // Stores the side cover under its key and links it to the book. The first two characters of
    // the key name the folder: key "3f9a" with extension "jpg" becomes covers/3f/3f9a.jpg. Without
    // a side cover nothing happens.
    LibResult<void> store_imported_cover(int64_t book, const ReadyImport& r)
    {
        if (!r.side_cover)
            return {};
        const auto& cover = *r.side_cover;
        if (cover.key.size() < 2)
            return platform::err(LibraryError::internal("malformed cover key"));
        const fs::path folder = h.data_folder() / "covers" / cover.key.substr(0, 2);
        const fs::path target = folder / (cover.key + "." + cover.extension);
        bool stored = false;
        // A cover already present under this key is reused. `stored` then stays false, so a later
        // failure does not delete a file that another book may be using.
        if (!cover_file_path(h.folder, cover.key)) {
            std::error_code ec;
            fs::create_directories(folder, ec);
            if (ec)
                return platform::err(placing_error(ec));
            // The temporary file is in the target's folder, so the rename stays on one volume and
            // the final name never shows a half-written image.
            fs::path temp = folder / temp_file_name();
            auto written = write_new_file(cover.bytes, temp, r.sync_writes);
            if (!written) {
                remove_quietly(temp);
                return platform::err(placing_error(written.error()));
            }
            if (auto moved = rename_with_retry(temp, target); !moved) {
                remove_quietly(temp);
                return platform::err(placing_error(moved.error()));
            }
            touched_folders.insert(folder);
            stored = true;
        }
        auto linked = [&]() -> LibResult<void> {
            auto st = ZB_TRY(prepare_with_fallback(h.writer, "UPDATE books SET cover = ?2, cover_fit = 'crop' WHERE id = ?1",
                "UPDATE books SET cover = ?2 WHERE id = ?1"));
            st->bind_all(book, cover.key);
            ZB_TRY(st->run());
            ProvenanceEntry p;
            p.field = "cover";
            p.source = r.hint ? ProvenanceSource::addon : ProvenanceSource::user;
            if (r.hint)
                p.source_id = r.hint->addon;
            p.at = now;
            ZB_TRY(record_provenance(h.writer, book, p));
            return {};
        }();
        if (!linked) {
            if (stored)
                remove_quietly(target);
            return linked;
        }
        // Noted only after the link succeeded, as the last step that can add to `placed`.
        // place_file relies on this when it pops its own entry after an error.
        if (stored)
            placed.push_back({ target, std::nullopt });
        return {};
    }

    // Only EXDEV, a rename across volumes, leads to the copy; other errors go back to the caller.
    // keep_source matters only for the copy: a plain rename takes the source away in either case,
    // which is why place_file remembers where it came from.
    IoResult<void> move_file(const fs::path& from, const fs::path& to, bool keep_source)
    {
        auto moved = rename_with_retry(from, to);
        if (moved || moved.error().value() != EXDEV)
            return moved;
        // A substituted file on another volume is copied instead.
        auto copy = copy_file_hashed(from, to, true);
        if (!copy) {
            remove_quietly(to);
            return platform::err(copy.error());
        }
        if (!keep_source)
            remove_quietly(from);
        return {};
    }

    LibResult<void> place_file(int64_t book, const ReadyImport& r)
    {
        // A file already inside the library is recorded where it lies, without a move or a note in
        // the placing list. Its hash is computed here if the worker gave none.
        if (r.file.in_library) {
            std::string digest = r.file.sha256;
            if (digest.empty()) {
                auto full = join_rel_path(h.folder, *r.file.in_library);
                if (!full)
                    return platform::err(LibraryError::invalid("the file's path is not inside the library"));
                auto d = file_sha256(*full);
                if (!d)
                    return platform::err(placing_error(d.error()));
                digest = d->sha256;
            }
            ZB_TRY(insert_imported_file(book, *r.file.in_library, digest, r));
            ZB_TRY(store_imported_cover(book, r));
            return {};
        }
        if (!r.file.staged)
            return platform::err(LibraryError::internal("nothing staged"));
        // The path is planned from the metadata as stored, so the book row has to exist before
        // this call.
        const BookMeta meta = ZB_TRY(load_book_meta(h.writer, book));
        auto plan = book_location_plan(meta, h.placeholders);
        if (!plan)
            return platform::err(LibraryError::invalid("the library has no fallback names"));
        const std::string rel = ZB_TRY(
            plan_file_path(h.writer, h.folder, book, std::nullopt, plan->folders, plan->stem, normalize_extension(r.file.format)));
        auto dest = join_rel_path(h.folder, rel);
        if (!dest)
            return platform::err(LibraryError::internal("planned path outside the library"));
        std::error_code ec;
        fs::create_directories(dest->has_parent_path() ? dest->parent_path() : h.folder, ec);
        if (ec)
            return platform::err(placing_error(ec));
        std::optional<fs::path> back;
        if (r.file.keep_staged)
            back = *r.file.staged;
        // The note must come before the move. If the process ends between the two, recovery finds
        // no file at that path and skips the line; the other way round, a file could be left that
        // neither a row nor the list knows.
        if (auto noted = placing.add(rel, back); !noted)
            return platform::err(placing_error(noted.error()));
        if (auto moved = move_file(*r.file.staged, *dest, r.file.keep_staged); !moved)
            return platform::err(placing_error(moved.error()));
        kill_point("import.placed");
        // From here on a failure of a later item or of the commit is undone through this entry.
        placed.push_back({ *dest, back });
        touched_folders.insert(dest->parent_path());
        auto recorded = [&]() -> LibResult<void> {
            ZB_TRY(insert_imported_file(book, rel, r.file.sha256, r));
            ZB_TRY(store_imported_cover(book, r));
            return {};
        }();
        // The file goes back to its staged path, where record_ready deletes it or, with
        // keep_staged, leaves it. It is removed from the library only if the way back fails.
        if (!recorded) {
            if (!rename_with_retry(*dest, *r.file.staged))
                remove_quietly(*dest);
            // The last entry is this book file, because a cover is noted only when its function
            // succeeds.
            placed.pop_back();
            return recorded;
        }
        return {};
    }

    // Runs inside the savepoint import_item, so an error takes back the rows written before it.
    // The book comes first because the other rows need its id and place_file reads its metadata
    // back.
    LibResult<int64_t> record_ready_inside(const ReadyImport& r)
    {
        InsertBookOptions options;
        options.comic_rtl = r.comic_rtl;
        options.comic_pages = r.page_count;
        const int64_t book = ZB_TRY(insert_book(h.writer, r.book, ProvenanceSource::file, r.field_sources, options));
        if (r.hint) {
            // Fields supplied by the hint are credited to its add-on, after insert_book was given
            // the file as the source.
            for (const auto& field : r.hint->fields) {
                ProvenanceEntry p;
                p.field = field;
                p.source = ProvenanceSource::addon;
                p.source_id = r.hint->addon;
                p.at = now;
                ZB_TRY(record_provenance(h.writer, book, p));
            }
        }
        ZB_TRY(sql::execute(h.writer, "INSERT INTO reading_state(book_id, updated_at) VALUES (?1, ?2)", book, now_text()));
        ZB_TRY(place_file(book, r));
        return book;
    }

    // Err is a batch failure; an item failure comes back as a failed outcome.
    LibResult<ItemOutcome> record_ready(int64_t item_id, const ReadyImport& r)
    {
        ItemOutcome out;
        out.item_id = item_id;
        // Looks the hash up inside the open transaction, so equal files within one batch are
        // caught as well: if items 4 and 5 have the same hash, 4 is imported and 5 becomes a
        // duplicate of its book.
        if (auto same = ZB_TRY(book_by_sha256(h.writer, r.file.sha256))) {
            drop_staged_copy(r);
            out.state = ImportItemState::duplicate;
            out.code = ImportOutcome::already_in_library;
            out.book_id = same;
            return out;
        }
        std::vector<std::string> isbns;
        for (const auto& id : r.book.identifiers)
            if (id.type == "isbn")
                isbns.push_back(id.value);
        // Has to run before the insert; afterwards the new book could be found as its own
        // duplicate.
        auto other = ZB_TRY(find_probable_duplicate(h.writer, r.book.kind, isbns, meta_match_key(r.book)));
        ZB_TRY(sql::execute(h.writer, "SAVEPOINT import_item"));
        auto book = record_ready_inside(r);
        // ROLLBACK TO undoes the rows but leaves the savepoint open, so RELEASE must follow to
        // close it. The items recorded earlier in the batch stay.
        if (!book) {
            (void)h.writer.exec("ROLLBACK TO import_item");
            (void)h.writer.exec("RELEASE import_item");
            drop_staged_copy(r);
            // A full disk fails the batch, so its items wait for room instead.
            if (is_disk_full(book.error()))
                return platform::err(book.error());
            out.state = ImportItemState::failed;
            out.code = ImportOutcome::library_error;
            return out;
        }
        // Gives up the savepoint but commits nothing: the rows still depend on the batch's
        // transaction.
        ZB_TRY(sql::execute(h.writer, "RELEASE import_item"));
        ZB_TRY(sql::execute(h.writer, "UPDATE import_items SET other_book_id = ?2 WHERE id = ?1", item_id, other));
        out.state = ImportItemState::imported;
        // An imported item may carry a code; import_job_counts counts those as warnings.
        out.code = r.warning;
        out.book_id = *book;
        out.sha256 = r.file.sha256;
        out.probable_duplicate = other.has_value();
        return out;
    }

    // Turns an answer into an outcome and writes it to the item's row. A missing answer, or a
    // ready one without a file, becomes failed with the code internal. An error returned from here
    // fails the batch, since it arises outside the item's savepoint or means a full disk.
    LibResult<ItemOutcome> record_item(int64_t item_id, WorkerAnswer* a)
    {
        ItemOutcome out;
        out.item_id = item_id;
        if (!a) {
            out.state = ImportItemState::failed;
            out.code = ImportOutcome::internal;
        } else {
            switch (a->kind) {
            case WorkerAnswer::skipped:
                out.state = ImportItemState::skipped;
                out.code = a->code;
                break;
            case WorkerAnswer::failed:
                out.state = ImportItemState::failed;
                out.code = a->code;
                break;
            case WorkerAnswer::known:
                out.state = ImportItemState::duplicate;
                out.code = ImportOutcome::already_in_library;
                // The book may be gone since the worker looked; the item is then still a
                // duplicate, with no book id.
                out.book_id = ZB_TRY(book_by_sha256(h.writer, a->sha256));
                break;
            case WorkerAnswer::ready:
                if (!a->file) {
                    out.state = ImportItemState::failed;
                    out.code = ImportOutcome::internal;
                    break;
                }
                out = ZB_TRY(record_ready(item_id, *a->file));
                break;
            }
        }
        std::optional<std::string> code;
        if (out.code)
            code = std::string(outcome_word(*out.code));
        ZB_TRY(sql::execute(h.writer, "UPDATE import_items SET state = ?2, code = ?3, book_id = ?4 WHERE id = ?1", item_id,
            std::string(item_state_word(out.state)), code, out.book_id));
        return out;
    }

    // Works from the newest entry to the oldest. A file that was copied from another volume can't
    // be renamed back, but its source was kept, so removing the copy is enough.
    void undo_placed()
    {
        for (auto it = placed.rbegin(); it != placed.rend(); ++it) {
            if (it->back_to && rename_with_retry(it->path, *it->back_to))
                continue;
            remove_quietly(it->path);
        }
        placed.clear();
    }
};

void drop_all_staged(ImportBatch& batch)
{
    for (auto& [id, r] : batch)
        if (auto* a = answer_of(r); a && a->kind == WorkerAnswer::ready && a->file)
            drop_staged_copy(*a->file);
}

fs::path placing_list_path(const LibraryHandle& h) { return import_staging_dir(h.folder) / std::string(IMPORT_PLACING_LIST); }

} // namespace

// Settles what an earlier process left behind. A listed file that has a row in files was committed
// and stays; one without a row belongs to a lost transaction and is moved back or deleted. With no
// list there is nothing to do.
void recover_import_placing(LibraryHandle& h)
{
    const fs::path list = placing_list_path(h);
    std::ifstream in(list, std::ios::binary);
    if (!in)
        return;
    std::stringstream buf;
    buf << in.rdbuf();
    in.close();
    const std::string text = buf.str();
    bool complete = true;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t nl = text.find('\n', start);
        if (nl == std::string::npos)
            break; // a line cut short by the end of the process: its move never began
        std::string line = text.substr(start, nl - start);
        start = nl + 1;
        std::optional<fs::path> back;
        if (auto tab = line.find('\t'); tab != std::string::npos) {
            back = fs::path(line.substr(tab + 1));
            line.resize(tab);
        }
        auto full = join_rel_path(h.folder, line);
        // No regular file there means that the move did not happen or was already undone.
        if (!full || !examine(*full).regular)
            continue;
        auto owned = sql::query_i64(h.writer, "SELECT EXISTS(SELECT 1 FROM files WHERE path_key = ?1)", path_key_of(line));
        // Without an answer from the database the file can't be judged, so it stays and the list
        // is not deleted here.
        if (!owned) {
            complete = false;
            continue;
        }
        if (owned->value_or(0))
            continue;
        // Goes back only to an absolute path that is free. If something is there, such as the kept
        // source of a copy, the library's file is deleted instead.
        if (back && back->is_absolute() && !examine(*back).exists && rename_with_retry(*full, *back))
            continue;
        ::unlink(full->c_str());
    }
    if (complete)
        ::unlink(list.c_str());
}

// Returns one outcome per item in batch order, or an error when the batch as a whole can't be
// recorded. The early exits drop the staged copies and change no item row, so the items stay
// pending.
LibResult<std::vector<ItemOutcome>> record_import_batch(LibraryHandle& h, ImportBatch& batch)
{
    if (h.read_only()) {
        drop_all_staged(batch);
        return platform::err(LibraryError(ErrorKind::read_only));
    }
    auto keep = read_keep_in_order(h);
    if (!keep) {
        drop_all_staged(batch);
        return platform::err(keep.error());
    }
    // Comes before this batch writes its own notes, which go to the same list file.
    recover_import_placing(h);
    // A copy that ran out of room, or found the library's disk read-only, is
    // not the file's fault: the batch waits.
    for (auto& [id, r] : batch)
        if (auto* a = answer_of(r); a && a->kind == WorkerAnswer::failed
            && (a->code == ImportOutcome::disk_full || a->code == ImportOutcome::library_error)) {
            drop_all_staged(batch);
            return platform::err(LibraryError(a->code == ImportOutcome::disk_full ? ErrorKind::disk_full : ErrorKind::read_only));
        }

    BatchRecorder rec { h, *keep, {}, {}, PlacingList(placing_list_path(h)), now_text() };
    std::vector<ItemOutcome> outcomes;
    auto attempt = [&]() -> LibResult<void> {
        // Takes the write lock at the start, so that waiting for another writer can't fail the
        // batch after files have been moved.
        ZB_TRY(h.writer.exec("BEGIN IMMEDIATE"));
        for (auto& [id, r] : batch)
            outcomes.push_back(ZB_TRY(rec.record_item(id, answer_of(r))));
        bool sync = false;
        for (auto& [id, r] : batch)
            if (auto* a = answer_of(r); a && a->file && a->file->sync_writes)
                sync = true;
        // The moved names must be on the disk before the rows that point at them.
        if (sync)
            for (const auto& folder : rec.touched_folders)
                if (auto s = sync_folder(folder); !s)
                    return platform::err(placing_error(s.error()));
        ZB_TRY(h.writer.exec("COMMIT"));
        // Counts as success only once the connection has really left the transaction; otherwise
        // the clean-up below runs.
        if (h.writer.in_transaction())
            return platform::err(LibraryError::internal("commit left the transaction open"));
        return {};
    }();
    if (attempt) {
        kill_point("import.committed");
        // The list may go only after the commit: until then it is what tells recovery about files
        // without rows.
        rec.placing.finish();
        for (std::size_t i = 0; i < outcomes.size(); ++i) {
            const auto& o = outcomes[i];
            // Side files are removed only once the commit holds, and failed or skipped items keep
            // theirs.
            if (o.state != ImportItemState::imported && o.state != ImportItemState::duplicate)
                continue;
            // The same index fits both lists because the attempt pushed one outcome per batch
            // entry, in order.
            auto* a = answer_of(batch[i].second);
            if (!a)
                continue;
            const auto& side = a->kind == WorkerAnswer::ready && a->file ? a->file->side_files_of : a->side_files_of;
            if (side)
                remove_import_side_files(*side);
        }
        for (const auto& o : outcomes)
            if (o.state == ImportItemState::imported) {
                h.snapshot.due = true;
                break;
            }
        return outcomes;
    }

    // Batch failure: nothing of it may stay.
    const LibraryError error = attempt.error();
    // The rows go first, then the placed files, then the staged copies. The list is deleted last,
    // so if the process ends in between, recovery can still finish the work.
    h.writer.rollback_if_open();
    rec.undo_placed();
    drop_all_staged(batch);
    rec.placing.finish();
    // Nothing is written for a full or read-only disk; the rollback has left the items pending for
    // a later run.
    if (is_disk_full(error))
        return platform::err(error);
    const ImportOutcome code = ImportOutcome::library_error;
    // Needs a transaction of its own because the first one was rolled back. Marking the items
    // failed keeps them from being loaded as pending again.
    auto marked = [&]() -> LibResult<void> {
        ZB_TRY(h.writer.exec("BEGIN IMMEDIATE"));
        for (auto& [id, r] : batch)
            ZB_TRY(sql::execute(h.writer, "UPDATE import_items SET state = 'failed', code = ?2 WHERE id = ?1", id,
                std::string(outcome_word(code))));
        ZB_TRY(h.writer.exec("COMMIT"));
        return {};
    }();
    if (!marked) {
        h.writer.rollback_if_open();
        return platform::err(marked.error());
    }
    // The attempt may have stopped midway: an error at the third of five items leaves two outcomes
    // whose rows are gone. They are replaced by five failed ones.
    outcomes.clear();
    for (auto& [id, r] : batch) {
        ItemOutcome o;
        o.item_id = id;
        o.state = ImportItemState::failed;
        o.code = code;
        outcomes.push_back(o);
    }
    return outcomes;
}

} // namespace library
