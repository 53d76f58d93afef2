/*
 * Sets and clears the cover of a book and checks the traces this leaves: the book row, the
 * provenance of the cover field, the undo history and the cover files on disk. A call that changes
 * nothing must leave all of these alone. Setting a cover also sweeps files that neither a book nor
 * the history names, so the order in which files are put down and covers are set matters here.
 */
#include "QueryFixture.h"

#include "library/CoverSetting.h"
#include "library/Trash.h"

#include <gtest/gtest.h>

using namespace library;
using namespace library::test;
namespace fs = std::filesystem;

namespace {

// Has the length of a SHA-256 in hex, as real cover keys do. The file put under it holds other
// bytes, so these tests rely on names, not on content.
std::string key_of(char c) { return std::string(64, c); }

fs::path put_cover(Shelf& s, const std::string& key)
{
    fs::path p = s.h.data_folder() / "covers" / key.substr(0, 2) / (key + ".jpg");
    fs::create_directories(p.parent_path());
    write_file(p, "jpeg");
    return p;
}

// Gives "-" when there is no provenance row, so that a removed row can be told from one with a
// source.
std::string cover_source(Shelf& s, int64_t id)
{
    return s.q("SELECT ifnull((SELECT source FROM provenance WHERE book_id = " + std::to_string(id)
        + " AND field = 'cover'), '-')");
}

} // namespace

TEST(CoverSetting, ChangesOnlyWhatDiffers)
{
    Shelf s;
    const int64_t b = s.add("A");
    const std::string k = key_of('a');
    put_cover(s, k);

    auto first = ok(set_book_cover(s.h, b, k));
    ASSERT_EQ(first.changed.size(), 1u);
    EXPECT_EQ(cover_source(s, b), "user");
    // Taken after the first change, so that the repeated call can be shown to move neither the
    // revision nor the modification time.
    const int64_t rev = s.revision(b);
    const std::string modified = s.q("SELECT modified_at FROM books WHERE id = " + std::to_string(b));

    // The same key without a fit: nothing at all.
    auto same = ok(set_book_cover(s.h, b, k));
    EXPECT_TRUE(same.changed.empty());
    EXPECT_FALSE(same.undo_sequence);
    EXPECT_EQ(s.revision(b), rev);
    EXPECT_EQ(s.q("SELECT modified_at FROM books WHERE id = " + std::to_string(b)), modified);

    // The same key over a fit: the fit goes, the provenance stays.
    s.exec("UPDATE provenance SET source = 'file' WHERE field = 'cover'");
    s.exec("UPDATE books SET cover_fit = 'crop'");
    auto refit = ok(set_book_cover(s.h, b, k));
    ASSERT_EQ(refit.changed.size(), 1u);
    EXPECT_TRUE(refit.undo_sequence);
    EXPECT_EQ(s.q("SELECT ifnull(cover_fit, '-') FROM books"), "-");
    EXPECT_EQ(cover_source(s, b), "file");

    // Clearing takes the provenance row away.
    ok(set_book_cover(s.h, b, std::nullopt));
    EXPECT_EQ(s.q("SELECT ifnull(cover, '-') FROM books"), "-");
    EXPECT_EQ(cover_source(s, b), "-");
    EXPECT_EQ(s.h.undo.undo.back().kind, UndoKind::cover);

    // A book with no cover but a fit: clearing still drops the fit.
    s.exec("UPDATE books SET cover_fit = 'crop'");
    auto clear = ok(set_book_cover(s.h, b, std::nullopt));
    EXPECT_EQ(clear.changed.size(), 1u);
}

TEST(CoverSetting, GoneBooksAreNotFound)
{
    Shelf s;
    const int64_t b = s.add("A");
    // Deletes the row itself instead of trashing the book, so the id no longer exists. The refused
    // call must not leave an undo step behind.
    s.exec("DELETE FROM books WHERE id = " + std::to_string(b));
    auto r = set_book_cover(s.h, b, key_of('b'));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::book_not_found);
    EXPECT_TRUE(s.h.undo.undo.empty());
}

TEST(CoverSetting, SweepKeepsWhatTheHistoryNames)
{
    Shelf s;
    const int64_t b = s.add("A");
    const fs::path old_file = put_cover(s, key_of('a'));
    const fs::path stray = put_cover(s, key_of('c'));
    // The stray file is already there when this call runs, and its sweep takes it away. Files for
    // later covers are therefore put down just before they are set.
    ok(set_book_cover(s.h, b, key_of('a')));
    EXPECT_FALSE(fs::exists(stray)) << "named by nothing";
    const fs::path new_file = put_cover(s, key_of('b'));
    ok(set_book_cover(s.h, b, key_of('b')));
    EXPECT_TRUE(fs::exists(old_file)) << "the step before names it";
    EXPECT_TRUE(fs::exists(new_file));

    // Without the history only the book's row names a cover, key b, so the sweep removes exactly
    // the file of key a.
    s.h.undo.clear();
    EXPECT_EQ(sweep_orphan_covers(s.h), 1u);
    EXPECT_FALSE(fs::exists(old_file));
    EXPECT_TRUE(fs::exists(new_file));
}
