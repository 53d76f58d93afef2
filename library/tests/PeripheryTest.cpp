/*
 * Tests the library's smaller services on real files and databases: sort positions, chapter
 * digests, the reading-sync list, rescanning, covers, moving a library and adopting a folder. The
 * tests seed rows and files, call the service, then read the outcome back through SQL or from
 * disk. Rescanning and moving work in stages that hand their results on, so files are altered
 * between the stages to see that old findings aren't relied on. The adoption test installs a
 * snapshot service of its own and must reset it at the end.
 */
#include "Fixture.h"

#include "library/Adopt.h"
#include "library/Backup.h"
#include <set>
#include "library/Cover.h"
#include "library/Digests.h"
#include "library/Files.h"
#include "library/Folders.h"
#include "library/Move.h"
#include "library/Rescan.h"
#include "library/SortPos.h"

#include <gtest/gtest.h>

using namespace library;
using namespace library::test;
namespace fs = std::filesystem;

namespace {
// The book must exist, as the row is read without checking that there is one. Empty means the
// column is NULL.
std::optional<double> pos(sql::Connection& c, int64_t id)
{
    auto st = c.prepare("SELECT sort_pos FROM books WHERE id = ?1");
    st->bind(1, id);
    (void)*st->step();
    return st->opt_real(0);
}
// Inserting and placing are two steps: the position is worked out for a row that is already
// stored, from its id.
int64_t placed(LibraryHandle& h, const std::string& title)
{
    int64_t id = insert_book(h.writer, title);
    EXPECT_TRUE(place_new_book_sort_pos(h.writer, id).ok());
    return id;
}
} // namespace

// Positions are numbers with gaps, so a new book fits in without moving the others. The first gets
// 1024, a new end lies 1024 beyond the old one, and anything else goes halfway between its
// neighbours.
TEST(SortPosition, Placement)
{
    TempDir dir;
    auto h = new_library(dir / "lib");
    int64_t m = placed(h, "M");
    EXPECT_EQ(pos(h.writer, m), 1024.0);
    // Before the first book: 1024 - 1024 = 0.
    int64_t a = placed(h, "A");
    EXPECT_EQ(pos(h.writer, a), 0.0);
    int64_t z = placed(h, "Z");
    EXPECT_EQ(pos(h.writer, z), 2048.0);
    // Between M at 1024 and Z at 2048, so 1536.
    int64_t n = placed(h, "N");
    EXPECT_EQ(pos(h.writer, n), 1536.0);
    int64_t m2 = placed(h, "M");
    EXPECT_EQ(pos(h.writer, m2), 1280.0) << "same title key: after the lower id";
    ASSERT_TRUE(sql::execute(h.writer, "UPDATE books SET trashed_at = 'x' WHERE id = ?1", n).ok());
    // Its neighbours are the second M at 1280 and Z at 2048, which gives 1664. If the trashed N at
    // 1536 still counted, the result would be 1792.
    int64_t o = placed(h, "O");
    EXPECT_EQ(pos(h.writer, o), (1280.0 + 2048.0) / 2) << "trashed books never bound the gap";
}

// Halving can't go on forever. When the neighbours are too close, the books are renumbered in
// steps of 1024 first and the new one is then placed between them.
TEST(SortPosition, RenumbersWhenTheGapIsUsedUp)
{
    TempDir dir;
    auto h = new_library(dir / "lib");
    placed(h, "A");
    placed(h, "C");
    // Leaves a gap of 0.0000005 between A and C, the place where B has to go.
    ASSERT_TRUE(h.writer.exec("UPDATE books SET sort_pos = 1024.0000005 WHERE title = 'C'").ok());
    int64_t b = placed(h, "B");
    // Ids 1 and 2 are A and C, the first two books of a new library.
    EXPECT_EQ(pos(h.writer, 1), 1024.0);
    EXPECT_EQ(pos(h.writer, 2), 2048.0);
    EXPECT_EQ(pos(h.writer, b), 1536.0);
}

// There is one digest for each file and chapter key, so storing again overwrites it.
TEST(ChapterDigests, StoreAndValidate)
{
    TempDir dir;
    auto h = new_library(dir / "lib");
    int64_t b = insert_book(h.writer, "A");
    int64_t f = insert_file(h, b, "a.epub", "x");
    // Two fixed clocks, so that the time of the first store can be told from that of the second.
    Clock t1 = [] { return unix_seconds_to_ticks(100); }, t2 = [] { return unix_seconds_to_ticks(200); };
    ASSERT_TRUE(store_chapter_digest(h, f, "ch1", "m1", "v1", "text", "  first  ", t1).ok());
    ASSERT_TRUE(store_chapter_digest(h, f, "ch1", "m2", "v2", "text2", "second", t2).ok());
    auto st = h.writer.prepare("SELECT model, digest, created_at, updated_at, text_sha256 FROM chapter_digests");
    ASSERT_TRUE(*st->step());
    EXPECT_EQ(st->text(0), "m2");
    EXPECT_EQ(st->text(1), "second");
    // created_at still comes from the first store, while the model, digest, text hash and
    // updated_at come from the second.
    EXPECT_EQ(st->text(2), format_utc_timestamp(unix_seconds_to_ticks(100)));
    EXPECT_EQ(st->text(3), format_utc_timestamp(unix_seconds_to_ticks(200)));
    EXPECT_EQ(st->text(4), sha256_hex("text2"));
    EXPECT_FALSE(*st->step());

    struct Case {
        std::string key, model, version, digest, error;
    };
    // A key may have 1 to 1024 bytes and no control characters, including those beyond ASCII such
    // as U+0085. A bad model and a bad version share one message. A digest of blanks counts as
    // empty. The literal before "b" is split because b would otherwise be read as another hex
    // digit.
    const Case cases[] = {
        { std::string(1025, 'k'), "m", "v", "d", "chapter key" },
        { "", "m", "v", "d", "chapter key" },
        { "a\tb", "m", "v", "d", "chapter key" },
        { "a\xC2\x85" "b", "m", "v", "d", "chapter key" },
        { "k", std::string(129, 'm'), "v", "d", "digest version" },
        { "k", "m", "", "d", "digest version" },
        { "k", "m", "v", "   ", "digest" },
    };
    for (const auto& c : cases) {
        auto r = store_chapter_digest(h, f, c.key, c.model, c.version, "t", c.digest);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, c.error);
    }
    // The longest key allowed, together with a long digest that has a blank at either end.
    EXPECT_TRUE(store_chapter_digest(h, f, std::string(1024, 'k'), "m", "v", "t", " " + std::string(20000, 'd') + " ").ok());
    EXPECT_EQ(store_chapter_digest(h, 999, "k", "m", "v", "t", "d").error().kind, ErrorKind::book_not_found);
    ASSERT_TRUE(sql::execute(h.writer, "DELETE FROM files WHERE id = ?1", f).ok());
    // Deleting the file's row takes its digests along.
    EXPECT_EQ(*sql::query_i64(h.writer, "SELECT count(*) FROM chapter_digests"), 0);
}

// The SQL below relies on a new library numbering its books 1 to 6 and its authors 1 and 2.
TEST(ReadingSync, Listing)
{
    TempDir dir;
    auto h = new_library(dir / "lib");
    for (int i = 1; i <= 6; ++i)
        insert_book(h.writer, "B" + std::to_string(i));
    ASSERT_TRUE(h.writer.exec("INSERT INTO reading_state(book_id, status, updated_at) VALUES (2, 'reading', 'T'), (3, 'finished', 'T'), (4, 'unread', 'T'), (5, 'reading', 'T');"
                              "UPDATE books SET trashed_at = 'x' WHERE id = 5;"
                              "INSERT INTO authors(name, name_key) VALUES ('Tr', 'tr'), ('Au', 'au');"
                              "INSERT INTO book_authors(book_id, author_id, role, position) VALUES (3, 1, 'translator', 0), (3, 2, 'author', 1);"
                              "INSERT INTO identifiers(book_id, type, value) VALUES (3, 'isbn', '2'), (3, 'asin', '1');").ok());
    // Without a list of ids only books in progress or finished are returned. Book 4 is unread, 5
    // is trashed, and 1 and 6 have no reading state, which leaves 2 and 3.
    auto all = *zerez_for_reading_sync(h, std::nullopt);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].id, 2);
    EXPECT_FALSE(all[0].author);
    EXPECT_TRUE(all[0].identifiers.empty());
    // The translator has the lower position, but only the author role counts here.
    EXPECT_EQ(all[1].author, "Au");
    // Identifiers come back ordered by type, not in the order they were inserted.
    EXPECT_EQ(all[1].identifiers, (std::vector<Identifier> { { "asin", "1" }, { "isbn", "2" } }));
    EXPECT_EQ(all[1].reading_state->status, ReadingStatus::finished);
    // Books asked for by id needn't have a reading state, so 1 is included. The trashed 5 and the
    // unknown 999 drop out without an error, and the result is in id order, not in the order
    // asked.
    auto some = *zerez_for_reading_sync(h, std::vector<int64_t> { 5, 3, 999, 1 });
    ASSERT_EQ(some.size(), 2u);
    EXPECT_EQ(some[0].id, 1);
    EXPECT_EQ(some[1].id, 3);
}

// Goes through the ways a file can differ from its row: deleted, new time with the same content,
// and new content. The other five files stay unchanged and make a second batch necessary.
TEST(Rescan, BatchesAndChanges)
{
    TempDir dir;
    auto h = new_library(dir / "lib");
    int64_t b = insert_book(h.writer, "A");
    int64_t gone = insert_file(h, b, "gone.epub", "gone");
    int64_t touched = insert_file(h, b, "touched.epub", "same");
    int64_t edited = insert_file(h, b, "edited.epub", "before");
    for (int i = 0; i < 5; ++i)
        insert_file(h, b, "f" + std::to_string(i) + ".epub", "n" + std::to_string(i));
    fs::remove(dir / "lib" / "gone.epub");
    ASSERT_TRUE(set_mtime_ms(dir / "lib" / "touched.epub", 1000).ok());
    // The new text has six bytes, just like "before", so the size gives nothing away; the time set
    // on the next line is what makes the file suspect.
    test::write_file(dir / "lib" / "edited.epub", "after!");
    ASSERT_TRUE(set_mtime_ms(dir / "lib" / "edited.epub", 2000).ok());

    // Starts after id 0 and takes three files: the missing one and the two with new times. next_id
    // is the last one looked at, where the following batch would go on. Only files that exist are
    // queued for hashing.
    auto first = *check_files_batch(h, 0, 3);
    EXPECT_TRUE(first.more);
    EXPECT_EQ(first.next_id, edited);
    EXPECT_EQ(first.newly_missing, 1u);
    EXPECT_EQ(first.to_hash.size(), 2u);
    refresh_file_presence(first);
    auto applied = *apply_file_hashes(h, first);
    EXPECT_EQ(applied.already_recorded, 1u);
    // The content proved to be the same, so it is enough to store the new time.
    EXPECT_EQ(*sql::query_i64(h.writer, "SELECT mtime_ms FROM files WHERE id = ?1", touched), 1000);
    // For changed content the new size is noted, but the recorded hash stays that of the old
    // content, as the check below shows.
    EXPECT_EQ(*sql::query_i64(h.writer, "SELECT changed_size FROM files WHERE id = ?1", edited), 6);
    EXPECT_EQ(*sql::query_text(h.writer, "SELECT sha256 FROM files WHERE id = ?1", edited), sha256_hex("before"));

    EXPECT_EQ(*rescan_all_files(h), 1u);
    // What the earlier passes found is now in the database, so it is neither counted as new nor
    // hashed again.
    auto again = *check_files_batch(h, 0, 100);
    EXPECT_EQ(again.newly_missing, 0u);
    EXPECT_EQ(again.already_recorded, 1u);
    EXPECT_TRUE(again.to_hash.empty());

    // The missing file turns up in another folder under another name. It is recognised by its
    // content, and the row gets the new path and is no longer missing.
    test::write_file(dir / "lib" / "moved" / "here.epub", "gone");
    EXPECT_EQ(*relocate_missing_files(h), 1u);
    EXPECT_EQ(*sql::query_text(h.writer, "SELECT path FROM files WHERE id = ?1", gone), "moved/here.epub");
    EXPECT_EQ(*sql::query_i64(h.writer, "SELECT missing FROM files WHERE id = ?1", gone), 0);
    EXPECT_EQ(*set_journal_mode_delete(h.writer), "delete");
    EXPECT_EQ(*set_journal_mode_wal(h.writer), "wal");
    // Has to come last, since the handle refuses changes from here on.
    switch_to_read_only(h, "x");
    EXPECT_EQ(rescan_all_files(h).error().kind, ErrorKind::read_only);
}

// The file's time moves on after the batch was taken, so the findings no longer describe what is
// on disk. Nothing may be recorded then, and changed_size stays NULL.
TEST(Rescan, FileChangedBetweenBatchAndHash)
{
    TempDir dir;
    auto h = new_library(dir / "lib");
    int64_t b = insert_book(h.writer, "A");
    int64_t f = insert_file(h, b, "a.epub", "one");
    test::write_file(dir / "lib" / "a.epub", "two");
    ASSERT_TRUE(set_mtime_ms(dir / "lib" / "a.epub", 5000).ok());
    auto batch = *check_files_batch(h, 0, 10);
    refresh_file_presence(batch);
    ASSERT_TRUE(set_mtime_ms(dir / "lib" / "a.epub", 9000).ok());
    (void)*apply_file_hashes(h, batch);
    EXPECT_EQ(*sql::query_i64(h.writer, "SELECT changed_size IS NULL FROM files WHERE id = ?1", f), 1);
}

namespace {
// Builds a tiny PNG with the given size in its header. Without complete it lacks the closing IEND
// chunk, like a file cut short. The checksums aren't computed, so these pictures pass only as long
// as sniffing doesn't verify them.
std::string png(uint32_t w, uint32_t h, bool complete = true)
{
    std::string s("\x89PNG\r\n\x1a\n", 8);
    // The length is given because the literal contains zero bytes, where a plain C string would
    // end.
    s += std::string("\0\0\0\x0dIHDR", 8);
    for (uint32_t v : { w, h })
        for (int i = 3; i >= 0; --i)
            s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    s += std::string("\x08\x02\0\0\0", 5) + "CRC!";
    s += std::string("\0\0\0\x01IDATx", 9) + "CRC!";
    if (complete)
        s += std::string("\0\0\0\0IEND", 8) + "\xae\x42\x60\x82";
    return s;
}
} // namespace

TEST(Covers, Sniffing)
{
    EXPECT_EQ(*sniff_cover_mime(png(100, 150)), "image/png");
    EXPECT_EQ(sniff_cover_mime(png(100, 150, false)).error().sub, static_cast<uint8_t>(CoverError::damaged));
    // Only 120,010 pixels in all, so this is refused for the length of one side.
    EXPECT_EQ(library_error_code(sniff_cover_mime(png(12001, 10)).error()), std::string("library.cover_too_many_pixels"));
    // Here both sides are shorter than that, but together they make 56 million pixels.
    EXPECT_EQ(library_error_code(sniff_cover_mime(png(8000, 7000)).error()), std::string("library.cover_too_many_pixels"));
    // The two bytes that open a JPEG aren't enough to be taken for one.
    EXPECT_EQ(library_error_code(sniff_cover_mime(std::string("\xFF\xD8", 2)).error()), std::string("library.cover_unsupported"));
    EXPECT_EQ(library_error_code(sniff_cover_mime("GIF89a....").error()), std::string("library.cover_unsupported"));
    // One byte over the limit. The content isn't a picture either, so the expected error shows
    // that size is checked first.
    std::string big(MAX_COVER_BYTES + 1, 'x');
    EXPECT_EQ(library_error_code(sniff_cover_mime(big).error()), std::string("library.cover_too_big"));
}

// A cover is stored under the SHA-256 of its bytes, so importing the same picture again gives the
// same key and leaves the stored file alone.
TEST(Covers, ImportAndLookUp)
{
    TempDir dir;
    test::write_file(dir / "cover.png", png(10, 10));
    auto key = import_cover_image(dir / "lib", std::nullopt, dir / "cover.png");
    ASSERT_TRUE(key);
    EXPECT_EQ(*key, sha256_hex(png(10, 10)));
    auto path = cover_file_path(dir / "lib", *key);
    ASSERT_TRUE(path);
    EXPECT_EQ(path->filename(), *key + ".png");
    auto stamp = fs::last_write_time(*path);
    EXPECT_EQ(import_cover_image(dir / "lib", std::nullopt, dir / "cover.png"), key);
    EXPECT_EQ(fs::last_write_time(*path), stamp) << "written once";
    // If both exist under one key, the .jpg is found before the .png.
    test::write_file(path->parent_path() / (*key + ".jpg"), "x");
    EXPECT_EQ(cover_file_path(dir / "lib", *key)->extension(), ".jpg");
    std::string upper = *key;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(c));
    // A key must be the full hash in lower case; capitals or a missing digit find nothing.
    EXPECT_FALSE(cover_file_path(dir / "lib", upper));
    EXPECT_FALSE(cover_file_path(dir / "lib", key->substr(1)));
    // The extension doesn't decide: the content is sniffed, and plain text is refused.
    test::write_file(dir / "text.png", "not a picture");
    EXPECT_FALSE(import_cover_image(dir / "lib", std::nullopt, dir / "text.png"));
}

// Follows a move through its stages: list, copy, verify, complete. The copied object is passed
// from one to the next and remembers what was transferred.
TEST(Move, CopyVerifyAndFinish)
{
    TempDir dir;
    auto h = new_library(dir / "lib");
    int64_t b = insert_book(h.writer, "A");
    insert_file(h, b, "Author/Title.epub", "book");
    // Named like the database but in another folder, so it has to be moved as an ordinary book.
    insert_file(h, b, "Other/library.sqlite", "a book named so");
    test::write_file(dir / "lib" / (std::string(ASIDE_PREFIX) + "1-x.partial"), "aside");
    test::write_file(dir / "lib" / temp_file_name(), "leftover");
    fs::create_directories(dir / "lib" / "Empty");
    test::write_file(dir / "lib" / ".zolvabooks" / "metadata.json.gz", "snap");
    h.snapshot.due = false;

    auto inv = *move_library_files(dir / "lib");
    std::set<std::string> listed;
    for (const auto& e : inv.files)
        listed.insert(path_to_slash_text(e.path));
    // The library's own database isn't listed, as it is brought over only on completion. The
    // leftover temporary file is dropped, while the aside file is kept.
    EXPECT_EQ(listed, (std::set<std::string> { std::string(ASIDE_PREFIX) + "1-x.partial", ".zolvabooks/metadata.json.gz",
                          "Author/Title.epub", "Other/library.sqlite" }));

    CopiedFiles copied;
    int reports = 0;
    ASSERT_EQ(copy_library_files(dir / "lib", dir / "dest", inv, copied, nullptr, [&](const MoveProgress&) { ++reports; })->kind,
        CopyOutcome::done);
    MoveProgress last;
    // The second round uses the same copied object, and its progress still has to reach the full
    // totals.
    ASSERT_EQ(copy_library_files(dir / "lib", dir / "dest", inv, copied, nullptr, [&](const MoveProgress& p) { last = p; })->kind,
        CopyOutcome::done);
    EXPECT_EQ(last.files_done, inv.files.size());
    EXPECT_EQ(last.bytes_done, inv.total_bytes);

    test::write_file(dir / "dest" / "Author" / "Title.epub", "damaged");
    // Verification is given no source folder, so it goes by what copied recorded about each file.
    auto verified = *verify_library_copy(dir / "dest", copied, std::nullopt, nullptr, nullptr);
    EXPECT_EQ(verified.kind, CopyOutcome::mismatched);
    EXPECT_EQ(verified.mismatched_paths, (std::vector<std::string> { "Author/Title.epub" }));

    // Changed and deleted after the first stage.
    test::write_file(dir / "lib" / "Author" / "Title.epub", "book, edited");
    fs::remove(dir / "lib" / "Other" / "library.sqlite");
    // Completion looks at the source again: the edited book is copied once more, which also
    // replaces the damaged copy, and the book deleted there is removed from the destination.
    auto done = complete_library_copy(h, dir / "dest", copied);
    ASSERT_TRUE(done) << display_library_error(done.error());
    EXPECT_EQ(done->kind, CopyOutcome::done);
    EXPECT_EQ(read_file(dir / "dest" / "Author" / "Title.epub"), "book, edited");
    EXPECT_FALSE(fs::exists(dir / "dest" / "Other" / "library.sqlite"));
    EXPECT_FALSE(fs::exists(dir / "dest" / "Empty"));
    EXPECT_EQ(*check_library_db_file(dir / "dest" / ".zolvabooks" / "library.sqlite"), SCHEMA_VERSION);
    // The database is in place now, so a second completion is refused instead of overwriting it.
    EXPECT_EQ(complete_library_copy(h, dir / "dest", copied).error().message, "the destination is a library already");
}

TEST(Adopt, InPlace)
{
    TempDir dir;
    int saved = 0;
    std::size_t restored = 0;
    // The first function saves a snapshot, the second restores books from the files read. They
    // refer to local variables, so they must not stay installed after the test returns.
    set_snapshot_service({ [&](LibraryHandle&) -> LibResult<void> {
                              ++saved;
                              return {};
                          },
        [&](LibraryHandle& h, const std::vector<BookFileRead>& reads, const std::optional<std::string>&) -> LibResult<RestoreSummary> {
            restored = reads.size();
            insert_book(h.writer, "Adopted");
            return RestoreSummary { 1, 0 };
        } });
    test::write_file(dir / "books" / "A" / "a.epub", "x");
    AdoptionPlan plan;
    plan.reads.push_back(BookFileRead { "A/a.epub", 0, {} });
    auto r = adopt_library_folder(dir / "books", "1", OpenMode::normal, std::nullopt, false, plan);
    ASSERT_TRUE(r) << display_library_error(r.error());
    EXPECT_EQ(restored, 1u);
    EXPECT_EQ(saved, 1);
    EXPECT_EQ(*sql::query_text(r->first.writer, "SELECT value FROM settings WHERE key = 'keep_in_order'"), "0");
    // The first adoption made this folder a library, so it can't be adopted twice.
    EXPECT_EQ(adopt_library_folder(dir / "books", "1", OpenMode::normal, std::nullopt, false, plan).error().message, "already a library");
    test::write_file(dir / "calibre" / "metadata.db", "x");
    // The metadata.db lies in the parent of the folder asked for, so the check looks further up as
    // well.
    EXPECT_EQ(adopt_library_folder(dir / "calibre" / "x", "1", OpenMode::normal, std::nullopt, false, plan).error().message,
        "calibre library folder");

    // A failing snapshot write takes away what the attempt made, and only that.
    set_snapshot_service({ [](LibraryHandle&) -> LibResult<void> { return platform::err(LibraryError::io("disk went away")); },
        [](LibraryHandle&, const std::vector<BookFileRead>&, const std::optional<std::string>&) -> LibResult<RestoreSummary> {
            return RestoreSummary {};
        } });
    test::write_file(dir / "other" / "b.epub", "x");
    // This snapshot was there before the attempt, so the cleanup must not count it as its own,
    // unlike the database and the backups folder.
    test::write_file(dir / "other" / ".zolvabooks" / "metadata.json.gz", "old snapshot");
    auto failed = adopt_library_folder(dir / "other", "1", OpenMode::normal, std::nullopt, true, plan);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, ErrorKind::io);
    EXPECT_FALSE(fs::exists(dir / "other" / ".zolvabooks" / "library.sqlite"));
    EXPECT_FALSE(fs::exists(dir / "other" / ".zolvabooks" / "backups"));
    EXPECT_EQ(read_file(dir / "other" / ".zolvabooks" / "metadata.json.gz"), "old snapshot");
    // Takes the test's functions out again, so later tests in the same process don't run with
    // them.
    set_snapshot_service({});
}
