/*
 * Tests a BookEdit in its two stages: validate_book_edit accepts or refuses the request, and
 * apply_edit_to_meta changes a BookMeta in memory. No database is involved, so a test builds an
 * edit, applies it and compares the fields. The third argument of apply_edit_to_meta is the
 * position of the book within a group edit and matters for renumbering. Several tests apply a
 * number of edits to the same BookMeta in turn, so later expectations build on earlier results.
 * The last test covers the text form of CalibreItemCode.
 */
#include "library/BookEdit.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace library;

TEST(BookEdit, Validation)
{
    struct Case {
        const char* what;
        BookEdit edit;
        const char* error; // nullptr: passes
    };
    // Builds an edit inside the table by letting a lambda set the one field under test on an
    // otherwise empty edit.
    auto with = [](auto f) {
        BookEdit e;
        f(e);
        return e;
    };
    // The series index limit is inclusive: 1000000 passes and 1000000.5 does not. NaN needs its
    // own case because it compares false with both bounds. For the rating, an empty inner optional
    // means clear it and is valid, while an explicit 0 is out of range.
    const Case cases[] = {
        { "nothing", BookEdit {}, nullptr },
        { "blank title", with([](BookEdit& e) { e.title = " \t "; }), "empty title" },
        { "padded title", with([](BookEdit& e) { e.title = "  A  "; }), nullptr },
        { "renumber at limit", with([](BookEdit& e) { e.renumber_from = 1000000; }), nullptr },
        { "renumber above", with([](BookEdit& e) { e.renumber_from = 1000000.5; }), "series index out of range" },
        { "renumber negative", with([](BookEdit& e) { e.renumber_from = -1; }), "series index out of range" },
        { "renumber NaN", with([](BookEdit& e) { e.renumber_from = std::nan(""); }), "series index out of range" },
        { "series index above", with([](BookEdit& e) { e.series = std::vector<SeriesRef> { { "S", 1000000.5 } }; }),
            "series index out of range" },
        { "series without index", with([](BookEdit& e) { e.series = std::vector<SeriesRef> { { "S", std::nullopt } }; }), nullptr },
        { "rating 0", with([](BookEdit& e) { e.rating = std::optional<uint8_t>(0); }), "rating out of range" },
        { "rating 11", with([](BookEdit& e) { e.rating = std::optional<uint8_t>(11); }), "rating out of range" },
        { "rating 10", with([](BookEdit& e) { e.rating = std::optional<uint8_t>(10); }), nullptr },
        { "rating cleared", with([](BookEdit& e) { e.rating = std::optional<uint8_t>(); }), nullptr },
    };
    for (const auto& c : cases) {
        auto r = validate_book_edit(c.edit);
        if (!c.error) {
            EXPECT_TRUE(r.ok()) << c.what;
        } else {
            ASSERT_FALSE(r.ok()) << c.what;
            EXPECT_EQ(r.error().kind, ErrorKind::invalid) << c.what;
            EXPECT_EQ(r.error().message, c.error) << c.what;
        }
    }
}

TEST(BookEdit, PeopleAndSeriesCleaning)
{
    BookMeta m;
    BookEdit e;
    // Four entries become two. Names are trimmed and compared without regard to case, but within a
    // role, so the second author entry is a duplicate while the translator stays. The blank name
    // is dropped, and the text holding a single space becomes no value.
    e.authors = std::vector<Contributor> { { " Ada Lovelace ", PersonRole::author, std::string(" ") },
        { "ADA LOVELACE", PersonRole::author, std::nullopt }, { "Ada Lovelace", PersonRole::translator, std::nullopt },
        { "  ", PersonRole::author, std::nullopt } };
    // The first entry of a repeated series wins with its index, so 2.0 stays and 5.0 is discarded;
    // the unnamed series is dropped.
    e.series = std::vector<SeriesRef> { { "Saga", 2.0 }, { "saga", 5.0 }, { "", 1.0 } };
    apply_edit_to_meta(e, m, 0);
    ASSERT_EQ(m.authors.size(), 2u);
    EXPECT_EQ(m.authors[0], (Contributor { "Ada Lovelace", PersonRole::author, std::nullopt }));
    EXPECT_EQ(m.authors[1].role, PersonRole::translator);
    EXPECT_EQ(m.series, (std::vector<SeriesRef> { { "Saga", 2.0 } }));
}

TEST(BookEdit, RenumberCountsBooksWithoutSeries)
{
    BookEdit e;
    // The new index is the start plus the position: 5 + 0 for a and 5 + 2 for c. Book b has no
    // series to number but still uses up 6.
    e.renumber_from = 5;
    BookMeta a, b, c;
    a.series = { { "S", 1.0 } };
    c.series = { { "S", 9.0 } };
    apply_edit_to_meta(e, a, 0);
    apply_edit_to_meta(e, b, 1);
    apply_edit_to_meta(e, c, 2);
    EXPECT_EQ(a.series[0].index, 5.0);
    EXPECT_TRUE(b.series.empty());
    EXPECT_EQ(c.series[0].index, 7.0);
}

TEST(BookEdit, TagsAreAlwaysCleanedAndSorted)
{
    BookMeta m;
    m.tags = { "zeta", " Alpha ", "alpha", "", "Beta" };
    // The edit does not touch tags, yet applying it trims, deduplicates and sorts the ones already
    // there.
    BookEdit title_only;
    title_only.title = "T";
    apply_edit_to_meta(title_only, m, 0);
    EXPECT_EQ(m.tags, (std::vector<std::string> { "Alpha", "Beta", "zeta" }));

    BookEdit e;
    // Removal ignores case and outer spaces, so this matches Beta. Adding ALPHA changes nothing,
    // because Alpha is already present and keeps its spelling.
    e.tags_remove = { " BETA " };
    e.tags_add = { "gamma", "ALPHA" };
    apply_edit_to_meta(e, m, 0);
    EXPECT_EQ(m.tags, (std::vector<std::string> { "Alpha", "gamma", "zeta" }));
}

TEST(BookEdit, Languages)
{
    BookMeta m;
    m.languages = { "en", "fr" };
    BookEdit first;
    // The single language field replaces the first list entry and leaves the rest, with the case
    // kept as given.
    first.language = "EN";
    apply_edit_to_meta(first, m, 0);
    EXPECT_EQ(m.languages, (std::vector<std::string> { "EN", "fr" }));
    BookEdit drop;
    // An empty text removes the first language, so fr moves to the front.
    drop.language = "";
    apply_edit_to_meta(drop, m, 0);
    EXPECT_EQ(m.languages, (std::vector<std::string> { "fr" }));
    BookEdit list;
    // The languages field replaces the whole list; DE is dropped as a repeat of de.
    list.languages = std::vector<std::string> { " de ", "DE", "", "it" };
    apply_edit_to_meta(list, m, 0);
    EXPECT_EQ(m.languages, (std::vector<std::string> { "de", "it" }));
}

TEST(BookEdit, IdentifiersAndOriginal)
{
    BookMeta m;
    BookEdit e;
    // Types are trimmed and lowercased before comparison, which makes the first two entries equal.
    // An entry without a type is dropped, and the result is sorted by type.
    e.identifiers = std::vector<Identifier> { { " ISBN ", " 978 " }, { "isbn", "978" }, { "", "x" }, { "asin", "B0" } };
    apply_edit_to_meta(e, m, 0);
    EXPECT_EQ(m.identifiers, (std::vector<Identifier> { { "asin", "B0" }, { "isbn", "978" } }));
    BookEdit add;
    // Unlike identifiers, this field merges into the existing list, and the asin pair that is
    // already present is not doubled.
    add.identifiers_add = { { "DOI", "10.1/x" }, { "asin", "B0" } };
    apply_edit_to_meta(add, m, 0);
    EXPECT_EQ(m.identifiers, (std::vector<Identifier> { { "asin", "B0" }, { "doi", "10.1/x" }, { "isbn", "978" } }));

    BookEdit orig;
    orig.original = std::optional<Original>(Original { " Война и мир ", std::string(" ru ") });
    apply_edit_to_meta(orig, m, 0);
    EXPECT_EQ(m.original, (Original { "Война и мир", std::string("ru") }));
    // An original without a title has no meaning by itself, so the blank title clears the whole
    // value, language included.
    orig.original = std::optional<Original>(Original { "  ", std::string("ru") });
    apply_edit_to_meta(orig, m, 0);
    EXPECT_FALSE(m.original);
}

TEST(BookEdit, TextFieldsAndRating)
{
    BookMeta m;
    m.subtitle = "old";
    m.rating = 4;
    BookEdit e;
    // The outer optional says the field is being edited and the empty inner one says to clear it.
    e.subtitle = std::optional<std::string>();
    e.publisher = std::optional<std::string>("  ");
    // The letter e followed by a combining acute accent is composed into the single character
    // whose UTF-8 bytes are C3 A9.
    e.description = std::optional<std::string>(" e\xCC\x81 ");
    e.rating = std::optional<uint8_t>();
    e.favourite = true;
    apply_edit_to_meta(e, m, 0);
    EXPECT_FALSE(m.subtitle);
    EXPECT_FALSE(m.publisher);
    EXPECT_EQ(m.description, "\xC3\xA9");
    EXPECT_FALSE(m.rating);
    EXPECT_TRUE(m.favourite);
}

TEST(CalibreItemCode, ExactText)
{
    EXPECT_EQ(calibre_item_code_str("disk_full"), CalibreItemCode::disk_full);
    // Pins the numeric value as well as the name, so reordering the enum shows up here.
    EXPECT_EQ(static_cast<int>(*calibre_item_code_str("disk_full")), 4);
    EXPECT_EQ(calibre_item_code_str("Disk_full"), std::nullopt);
    EXPECT_EQ(calibre_item_code_str("disk_full "), std::nullopt);
    EXPECT_EQ(calibre_item_code_str("added_to_existing"), CalibreItemCode::added_to_existing);
}
