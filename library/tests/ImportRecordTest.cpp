/*
 * Drives the step that turns a batch of worker answers into books, item rows and files in their
 * place, and the recovery that cleans up after a batch which never committed. A test queues items,
 * pairs their ids with answers by position, records the batch, and then looks at the rows, the
 * library folder and the staging folder. Staged copies are real files written before the batch is
 * recorded, so each outcome can also be checked by what is left on disk. A last test covers
 * hashing and copying when the source is a named pipe.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include "Fixture.h"
#include "library/Files.h"
#include "library/ImportRecord.h"

using namespace library;
using namespace library::test;
namespace fs = std::filesystem;

namespace {

// Unwraps a result or throws its message, so a failed set-up statement ends the test instead of
// letting later checks mislead.
template <class T>
T sql_ok(sql::SqlResult<T> r)
{
    if (!r)
        throw std::runtime_error(r.error().message);
    if constexpr (!std::is_void_v<T>)
        return std::move(r).value();
}

class ImportRecord : public ::testing::Test {
protected:
    TempDir dir;
    LibraryHandle h = new_library(dir / "lib", LibraryNames { "Unknown", "Untitled" });
    // Lies beside the library folder, not in it, so source paths never point into the library.
    fs::path outside = dir / "outside";

    void SetUp() override { fs::create_directories(outside); }

    // Returns the ids in the order of queueing. It reads every item row, so the list matches `n`
    // only while nothing else has been queued. The source paths are never created on disk;
    // recording works from the staged copies.
    std::vector<int64_t> queue(std::size_t n)
    {
        std::vector<NewImportItem> items;
        for (std::size_t i = 0; i < n; ++i)
            items.push_back({ (outside / ("f" + std::to_string(i) + ".epub")).string(), std::nullopt });
        ok(queue_import_items(h, items));
        std::vector<int64_t> ids;
        auto st = sql_ok((h.writer.prepare("SELECT id FROM import_items ORDER BY id")));
        while (sql_ok(st.step()))
            ids.push_back(st.i64(0));
        return ids;
    }

    // A ready answer for a staged copy holding `bytes`, as the worker makes it.
    WorkerAnswer staged(const std::string& title, const std::string& bytes, std::vector<std::string> isbns = {},
        bool with_author = true)
    {
        // Digest, size and staged file all come from `bytes`, so two answers with equal bytes are
        // the same file to the library whatever their titles are. The title also sets the origin
        // path, which is not the path of the queued item.
        auto r = std::make_unique<ReadyImport>();
        r->book.title = title;
        if (with_author)
            r->book.authors.push_back({ "Ann Author", PersonRole::author, std::nullopt });
        for (auto& i : isbns)
            r->book.identifiers.push_back({ "isbn", i });
        fs::create_directories(import_staging_dir(h.folder));
        // The temporary name matters: staged_left() finds copies by their prefix.
        fs::path copy = import_staging_dir(h.folder) / temp_file_name();
        write_file(copy, bytes);
        r->file.sha256 = sha256_hex(bytes);
        r->file.format = "epub";
        r->file.origin = (outside / (title + ".epub")).string();
        r->file.staged = copy;
        r->file.size = bytes.size();
        r->file.copied = true;
        return answer_ready(std::move(r));
    }

    // The comma fold runs from left to right, so the first answer gets ids[0], the second ids[1],
    // and so on. There must be at least as many ids as answers; spare ids are ignored. Answers are
    // moved because a ready one is built around a unique_ptr.
    template <class... A>
    ImportBatch batch_of(const std::vector<int64_t>& ids, A... answers)
    {
        ImportBatch b;
        std::size_t i = 0;
        (b.emplace_back(ids[i++], to_file_result(std::move(answers))), ...);
        return b;
    }

    // Folds the row into state/code/other book, with a dash for NULL. An imported item that
    // resembles book 5 reads "imported/-/5".
    std::string item_row(int64_t id)
    {
        auto st = sql_ok((h.writer.prepare(
            "SELECT state || '/' || coalesce(code, '-') || '/' || coalesce(other_book_id, '-') FROM import_items WHERE id = ?1")));
        st.bind_all(id);
        (void)st.step();
        return st.text(0);
    }

    // Gives -1 when the query has no value, which no real count can equal.
    int64_t count(const char* sql) { return sql_ok(sql::query_i64(h.writer, sql)).value_or(-1); }

    std::size_t staged_left()
    {
        std::size_t n = 0;
        std::error_code ec;
        // With the error code a missing staging folder makes an empty range, not an exception, and
        // so counts as zero. The placing list lacks the prefix and is not counted.
        for (auto& e : fs::directory_iterator(import_staging_dir(h.folder), ec))
            n += e.path().filename().string().starts_with(TEMP_FILE_PREFIX);
        return n;
    }
};

TEST_F(ImportRecord, ReadyFilesBecomeBooksWithTheirFilesInPlace)
{
    auto ids = queue(3);
    // The outer answers share title and author but not bytes, so both become books. The skipped
    // one between them shows that outcomes keep the batch order.
    auto batch = batch_of(ids, staged("Harbour", "one"), answer_skipped(ImportOutcome::unsupported_format), staged("Harbour", "two"));
    auto out = ok(record_import_batch(h, batch));
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].state, ImportItemState::imported);
    EXPECT_EQ(out[0].sha256, sha256_hex("one"));
    EXPECT_EQ(out[1].state, ImportItemState::skipped);
    EXPECT_EQ(item_row(ids[0]), "imported/-/-");
    EXPECT_EQ(item_row(ids[1]), "skipped/unsupported_format/-");
    // Two books of one title and author: the second notes the first as a probable copy.
    EXPECT_TRUE(out[2].probable_duplicate);
    EXPECT_EQ(item_row(ids[2]), "imported/-/" + std::to_string(*out[0].book_id));
    EXPECT_EQ(count("SELECT count(*) FROM books"), 2);
    // Each imported book gets a reading state row; the skipped item adds none.
    EXPECT_EQ(count("SELECT count(*) FROM reading_state"), 2);
    auto st = sql_ok((h.writer.prepare("SELECT path, sha256 FROM files ORDER BY id")));
    std::vector<std::string> paths;
    while (sql_ok(st.step())) {
        paths.push_back(st.text(0));
        // Stored paths are relative to the library folder. Both contents, "one" and "two", are
        // three bytes long.
        EXPECT_EQ(read_file(h.folder / st.text(0)).size(), 3u);
    }
    ASSERT_EQ(paths.size(), 2u);
    // One title and author would lead to one path, so the second file has to be given another
    // name.
    EXPECT_NE(paths[0], paths[1]);
    EXPECT_EQ(staged_left(), 0u);
    // The list of files being placed matters only until the commit, so a recorded batch leaves
    // none behind.
    EXPECT_FALSE(fs::exists(import_staging_dir(h.folder) / std::string(IMPORT_PLACING_LIST)));
    EXPECT_TRUE(h.snapshot.due);
}

TEST_F(ImportRecord, SameBytesAreADuplicateEvenOfATrashedBook)
{
    auto ids = queue(3);
    auto first = batch_of({ ids[0] }, staged("Tide", "same bytes"));
    auto book = *ok(record_import_batch(h, first))[0].book_id;
    // Trashing marks only the book; its file row stays, so the digest is still found.
    sql_ok((sql::execute(h.writer, "UPDATE books SET trashed_at = '2024-05-01T09:30:00.000Z' WHERE id = ?1", book)));
    // The first answer brings a staged copy under a new title and is caught by its digest while
    // recording. The second was already recognised by the worker and carries only the digest.
    ImportBatch again = batch_of({ ids[1], ids[2] }, staged("Tide again", "same bytes"), answer_known(sha256_hex("gone"), std::nullopt));
    auto out = ok(record_import_batch(h, again));
    EXPECT_EQ(out[0].state, ImportItemState::duplicate);
    EXPECT_EQ(out[0].code, ImportOutcome::already_in_library);
    EXPECT_EQ(out[0].book_id, book);
    // A known digest that no row holds any more is a duplicate without a book.
    EXPECT_EQ(out[1].state, ImportItemState::duplicate);
    EXPECT_FALSE(out[1].book_id);
    EXPECT_EQ(count("SELECT count(*) FROM books"), 1);
    // The copy of a duplicate is removed as well, although it never became a book.
    EXPECT_EQ(staged_left(), 0u);
}

TEST_F(ImportRecord, ProbableDuplicateBySecondIsbnOnlyAmongLiveBooksOfTheKind)
{
    int64_t live = insert_book(h.writer, "Other");
    int64_t trashed = insert_book(h.writer, "Gone");
    sql_ok((sql::execute(h.writer, "UPDATE books SET trashed_at = '2024-05-01T09:30:00.000Z' WHERE id = ?1", trashed)));
    sql_ok((sql::execute(h.writer, "INSERT INTO identifiers(book_id, type, value) VALUES (?1, 'isbn', '111'), (?2, 'isbn', '222')",
        trashed, live)));
    // "111" belongs only to the trashed book, and "222" below to a book when a comic is asked for,
    // so neither matches.
    EXPECT_EQ(ok(find_probable_duplicate(h.writer, BookKind::book, { "111" }, std::nullopt)), std::nullopt);
    EXPECT_EQ(ok(find_probable_duplicate(h.writer, BookKind::comic, { "222" }, std::nullopt)), std::nullopt);
    auto ids = queue(1);
    // The first ISBN finds just the trashed book, so the match has to come from the second. A
    // search that stopped at the first would miss the live book.
    auto batch = batch_of(ids, staged("Unrelated", "isbn book", { "111", "222" }));
    auto out = ok(record_import_batch(h, batch));
    EXPECT_EQ(out[0].state, ImportItemState::imported);
    EXPECT_TRUE(out[0].probable_duplicate);
    EXPECT_EQ(item_row(ids[0]), "imported/-/" + std::to_string(live));
}

TEST_F(ImportRecord, AnItemThatCannotBePlacedFailsAloneAndLeavesNothing)
{
    // Without placeholders a book that has no author cannot be given a place. The first item
    // therefore fails, while the second names its author and goes through.
    h.placeholders.reset();
    auto ids = queue(2);
    auto batch = batch_of(ids, staged("No author", "lonely", {}, false), staged("Fine", "fine"));
    auto out = ok(record_import_batch(h, batch));
    EXPECT_EQ(out[0].state, ImportItemState::failed);
    EXPECT_EQ(out[0].code, ImportOutcome::library_error);
    EXPECT_EQ(out[1].state, ImportItemState::imported);
    EXPECT_EQ(count("SELECT count(*) FROM books"), 1);
    // Whatever the failed item had written is undone, without undoing the rest of the batch.
    EXPECT_EQ(count("SELECT count(*) FROM books WHERE title = 'No author'"), 0);
    EXPECT_EQ(staged_left(), 0u);
}

TEST_F(ImportRecord, DiskFullLeavesTheBatchPendingAndNothingBehind)
{
    auto ids = queue(2);
    // The full disk is reported for the second item only, yet the whole batch is refused. The
    // first item stays pending although its answer was ready.
    auto batch = batch_of(ids, staged("Kept back", "kept"), answer_failed(ImportOutcome::disk_full));
    auto r = record_import_batch(h, batch);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::disk_full);
    EXPECT_EQ(item_row(ids[0]), "pending/-/-");
    EXPECT_EQ(item_row(ids[1]), "pending/-/-");
    EXPECT_EQ(count("SELECT count(*) FROM books"), 0);
    // The copies are dropped even though the items will be tried again, so a later run has to copy
    // the files anew.
    EXPECT_EQ(staged_left(), 0u);
}

TEST_F(ImportRecord, AReadOnlyLibraryDiskLeavesTheBatchPending)
{
    auto ids = queue(2);
    // A library_error that comes from the worker stops the whole batch and is returned as
    // read_only. The same code arising while one book is being placed fails only that item, as in
    // the test of the item without an author.
    auto batch = batch_of(ids, staged("Kept back", "kept"), answer_failed(ImportOutcome::library_error));
    auto r = record_import_batch(h, batch);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::read_only);
    EXPECT_EQ(item_row(ids[0]), "pending/-/-");
    EXPECT_EQ(staged_left(), 0u);
}

TEST_F(ImportRecord, FilesPlacedByABatchThatNeverCommittedAreTakenOut)
{
    // What a process killed between the move and COMMIT leaves: a listed file without a row.
    fs::create_directories(h.folder / "Ann Author");
    write_file(h.folder / "Ann Author/Orphan.epub", "orphan");
    int64_t book = insert_book(h.writer, "Owned");
    insert_file(h, book, "Ann Author/Owned.epub", "owned");
    fs::path back = outside / "substitute.epub";
    write_file(h.folder / "Ann Author/Substituted.epub", "substituted");
    fs::create_directories(import_staging_dir(h.folder));
    // Each line is a path relative to the library, with an optional tab and the place the file
    // should go back to. The last line has no newline, like a write that was cut short.
    // "../escape.epub" leads out of lib to the file written next.
    write_file(import_staging_dir(h.folder) / std::string(IMPORT_PLACING_LIST),
        "Ann Author/Orphan.epub\nAnn Author/Owned.epub\nAnn Author/Substituted.epub\t" + back.string() + "\n../escape.epub\nAnn Author/Cut");
    write_file(dir / "escape.epub", "outside the library");
    recover_import_placing(h);
    // A listed file goes only if no row owns it: Orphan is deleted, Owned stays. Substituted names
    // a place to return to, so it is moved there with its content intact.
    EXPECT_FALSE(fs::exists(h.folder / "Ann Author/Orphan.epub"));
    EXPECT_TRUE(fs::exists(h.folder / "Ann Author/Owned.epub"));
    EXPECT_EQ(read_file(back), "substituted");
    EXPECT_TRUE(fs::exists(dir / "escape.epub"));
    EXPECT_FALSE(fs::exists(import_staging_dir(h.folder) / std::string(IMPORT_PLACING_LIST)));
}

TEST_F(ImportRecord, ReadOnlyLibraryWritesNothingAndDropsCopies)
{
    auto ids = queue(1);
    auto batch = batch_of(ids, staged("Never", "never"));
    // The switch has to follow queue(), since a read-only library refuses to queue items.
    switch_to_read_only(h, "test");
    auto r = record_import_batch(h, batch);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::read_only);
    // A refused batch still gives up its staged copies.
    EXPECT_EQ(staged_left(), 0u);
}

TEST(FileHashing, PipesAreRefusedWithoutBlocking)
{
    TempDir dir;
    fs::path fifo = dir / "pipe.epub";
    // Opening a pipe for reading normally waits for a writer, and none ever comes here.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(file_sha256(fifo));
    EXPECT_FALSE(copy_file_hashed(fifo, dir / "copy", false));
    // The limit covers both calls together, so neither may wait for long before refusing.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    // An ordinary file still hashes, so the refusals above come from the kind of file.
    write_file(dir / "plain", "abc");
    EXPECT_EQ(file_sha256(dir / "plain")->sha256, sha256_hex("abc"));
}

} // namespace
