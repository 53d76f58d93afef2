/*
 * Checks how page counts are estimated for books and how membership of live book ids is answered.
 * The first test feeds bare values to the estimator, the second runs the estimate over a small
 * library where trashing, kind and file origin decide which rows come back, and the third compares
 * the id set with a sorted copy of its input without repeats.
 */
#include "QueryFixture.h"

#include "library/BookLength.h"
#include "library/Files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

using namespace library;
using namespace library::test;

TEST(BookLength, PagesFromCountsOrSize)
{
    // A page count above zero wins over words, and words win over size: 812 beats 100000 words,
    // while a count of 0 falls through to the 100 words. The rows fit 275 words a page, rounded to
    // nearest, so 412 (1.498) gives 1 and 413 (1.502) gives 2. For an epub they fit 2000 bytes a
    // page, held at 2500 pages, which is why 100000000 bytes do not give 50000. Small nonzero
    // input still yields 1.
    struct Case {
        std::optional<int64_t> pages, words;
        int64_t size;
        const char* format;
        uint32_t want;
    } cases[] = {
        { {}, {}, 1000000, "epub", 500 },
        { {}, {}, 1000000, " PDF ", 83 },
        { {}, {}, 3000, "epub", 2 },
        { {}, {}, 500, "txt", 1 },
        { {}, {}, 100000000, "epub", 2500 },
        { {}, {}, 25000, "cbz", 10 },
        { {}, {}, 0, "epub", 0 },
        { 812, 100000, 5, "epub", 812 },
        { 0, 100, 1000000, "epub", 1 },
        { {}, 137500, 0, "epub", 500 },
        { {}, 412, 0, "epub", 1 },
        { {}, 413, 0, "epub", 2 },
        { int64_t { 1 } << 40, {}, 0, "epub", 4294967295u },
    };
    for (const auto& c : cases)
        EXPECT_EQ(estimate_pages(c.pages, c.words, c.size, c.format), c.want) << c.size << " " << c.format;
    EXPECT_EQ(saturating_add(4294967290u, 10), 4294967295u);
    EXPECT_EQ(clamp_count(-5), 0u);
}

TEST(BookLength, OneRowPerLiveBookOfTheKind)
{
    Shelf s;
    const int64_t a = s.add("A"), trashed = s.add("T"), comic = s.add("C"), bare = s.add("Bare");
    const int64_t orig = insert_file(s.h, a, "A/a.epub", std::string(4000, 'x'));
    const int64_t conv = insert_file(s.h, a, "A/a.pdf", "y", "pdf");
    s.exec("UPDATE files SET derived_from = " + std::to_string(orig) + ", page_count = 812 WHERE id = " + std::to_string(conv));
    insert_file(s.h, trashed, "T/t.epub", "t");
    insert_file(s.h, comic, "C/c.cbz", std::string(5000, 'c'), "cbz");
    s.exec("UPDATE books SET kind = 'comic' WHERE id = " + std::to_string(comic));
    s.trash(trashed);

    auto books = ok(book_length_estimates(s.c(), true, StatsKind::book));
    ASSERT_EQ(books.books.size(), 1u);
    const BookLength& l = books.books.at(a);
    EXPECT_EQ(l.pages, 812u) << "a converted file with a page count wins";
    EXPECT_EQ(l.format, "epub") << "format and hash describe the original";
    EXPECT_EQ(l.sha256, sha256_hex(std::string(4000, 'x')));
    EXPECT_EQ(books.total_pages, 812u);

    // With the flag off the stored 812 is ignored, and the original's 4000 bytes give 2 pages.
    auto sizes = ok(book_length_estimates(s.c(), false, StatsKind::book));
    EXPECT_EQ(sizes.books.at(a).pages, 2u);

    auto comics = ok(book_length_estimates(s.c(), true, StatsKind::comic));
    ASSERT_EQ(comics.books.size(), 1u);
    EXPECT_EQ(comics.books.at(comic).pages, 2u);

    // Without a kind both kinds are returned, yet the trashed book and the one without files stay
    // out.
    auto all = ok(book_length_estimates(s.c(), true, std::nullopt));
    EXPECT_EQ(all.books.size(), 2u);
    EXPECT_FALSE(all.books.count(bare));
}

// Close ids take the bit set, spread ones the sorted list; both must answer
// alike, at the edges of the range and for ids far outside it.
TEST(BookLength, LiveBooksMembershipDenseAndSpread)
{
    const struct {
        std::vector<int64_t> ids;
        std::vector<int64_t> absent;
    } cases[] = {
        { { 5, 3, 3, 64, 130, 4 }, { 0, 2, 6, 63, 65, 129, 131, -1, INT64_MAX, INT64_MIN } },
        { { 1, 1'000'000'000'000 }, { 0, 2, 999'999'999'999, 1'000'000'000'001 } },
        { { INT64_MIN, -1, INT64_MAX }, { 0, 1, INT64_MIN + 1, INT64_MAX - 1 } },
        { {}, { 0, 1 } },
        { { -5, -3, 0 }, { -6, -4, 1, INT64_MAX, INT64_MIN } },
    };
    for (const auto& c : cases) {
        const LiveBooks live(c.ids);
        // The size must match the distinct ids: the first case gives 3 twice, so its six entries
        // must report 5.
        std::vector<int64_t> unique = c.ids;
        std::sort(unique.begin(), unique.end());
        unique.erase(std::unique(unique.begin(), unique.end()), unique.end());
        EXPECT_EQ(live.size(), unique.size());
        for (const int64_t id : c.ids)
            EXPECT_EQ(live.count(id), 1u) << id;
        for (const int64_t id : c.absent)
            EXPECT_EQ(live.count(id), 0u) << id;
    }
}
