/*
 * Checks the figures that library_portrait gathers about a shelf: tags, formats, languages,
 * statuses and reading sources. The tests fill a Shelf, partly with plain SQL, and compare each
 * group as one line of text. Status counts are handed in by the caller rather than read from the
 * shelf.
 */
#include "QueryFixture.h"

#include "library/Portrait.h"

#include <gtest/gtest.h>

using namespace library;
using namespace library::test;

namespace {

// Joins the entries in their given order as "key/label=count", so one comparison covers order,
// labels and counts, and an empty list gives "".
std::string listed(const std::vector<PortraitEntry>& v)
{
    std::string out;
    for (const auto& e : v)
        out += (out.empty() ? "" : ",") + e.key + "/" + e.label + "=" + std::to_string(e.count);
    return out;
}

} // namespace

TEST(Portrait, TagsFormatsLanguagesAndStatuses)
{
    Shelf s;
    std::vector<std::string> many;
    // Starting at 10 gives each name two digits, t10 to t39, so text order is also number order.
    for (int i = 0; i < 30; ++i)
        many.push_back("t" + std::to_string(10 + i));
    const int64_t a = s.add("A", {}, many);
    s.add("B", {}, { "t39", "t38" });
    const int64_t trashed = s.add("T", {}, { "gone" });
    const int64_t comic = s.add("C", {}, { "comic only" });
    s.exec("UPDATE books SET kind = 'comic' WHERE id = " + std::to_string(comic));
    s.trash(trashed);
    s.file(a, "epub");
    s.file(a, "kepub");
    s.file(trashed, "pdf");
    s.exec("INSERT INTO book_languages(book_id, code, position) VALUES (" + std::to_string(a) + ", 'en', 0)");

    auto p = ok(library_portrait(s.c(), true, StatsKind::book, { { "unread", 5 }, { "reading", 0 }, { "finished", 2 } }));
    // The 30 tags of the live books are cut to 24. Book B raises t38 and t39 to two books, which
    // puts them ahead of t10.
    ASSERT_EQ(p.by_tag.size(), 24u);
    EXPECT_EQ(p.by_tag[0].label, "t38") << "two books, then by name key";
    EXPECT_EQ(p.by_tag[1].label, "t39");
    EXPECT_EQ(p.by_tag[2].label, "t10");
    EXPECT_TRUE(p.by_tag[0].id);
    for (const auto& t : p.by_tag)
        EXPECT_TRUE(t.label != "gone" && t.label != "comic only");
    EXPECT_EQ(listed(p.by_format), "epub/epub=1,kepub/kepub=1");
    EXPECT_EQ(listed(p.by_language), "en/en=1");
    // A status with a count of zero is left out.
    EXPECT_EQ(listed(p.by_status), "finished/finished=2,unread/unread=5");
    EXPECT_EQ(listed(p.by_device), "");

    // With false as the second argument no source is read from the database: the finished and
    // reading counts, 2 + 1, all go to "here".
    auto old = ok(library_portrait(s.c(), false, StatsKind::book, { { "finished", 2 }, { "reading", 1 }, { "unread", 7 } }));
    EXPECT_EQ(listed(old.by_device), "here/here=3");
    auto unread = ok(library_portrait(s.c(), false, StatsKind::book, { { "unread", 7 } }));
    EXPECT_TRUE(unread.by_device.empty());
}

TEST(Portrait, ReadingSourcesMergeByKey)
{
    Shelf s;
    // id and name go into the statement as they are, so a caller passes either NULL or a text with
    // its own quotes.
    auto state = [&](int64_t book, const char* origin, const char* id, const char* name, const char* at) {
        s.exec(std::string("INSERT INTO reading_state(book_id, status, updated_at, origin, origin_id, origin_name, read_at) VALUES (")
            + std::to_string(book) + ", 'reading', '2024-01-01T00:00:00.000Z', '" + origin + "', " + id + ", " + name + ", '" + at
            + "')");
    };
    state(s.add("A"), "device", "'kobo-1'", "'Clara'", "2024-01-01T00:00:00.000Z");
    // The blanks around the id are trimmed, so this row joins "kobo-1". Its name is blank and does
    // not replace "Clara", though its time is later.
    state(s.add("B"), "device", "' kobo-1 '", "'  '", "2024-06-01T00:00:00.000Z");
    state(s.add("C"), "service", "NULL", "NULL", "2024-01-01T00:00:00.000Z");
    state(s.add("D"), "here", "NULL", "NULL", "2024-01-01T00:00:00.000Z");
    state(s.add("E"), "service", "NULL", "NULL", "2024-01-01T00:00:00.000Z");
    auto p = ok(library_portrait(s.c(), true, StatsKind::book, {}));
    EXPECT_EQ(listed(p.by_device), "device:kobo-1/Clara=2,service:service/service=2,here/here=1");
}
