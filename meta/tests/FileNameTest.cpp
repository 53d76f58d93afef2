/*
 * Checks how title, authors, series and number are guessed from a file name, and that such guesses
 * only fill fields the book left empty. The first two tests drive fill_from_file_name as a whole,
 * the third tries the small text routines for stems, brackets and numbers one by one, and the last
 * covers make_person, which turns a raw name into a display name and a sort form.
 */
#include "meta/FileName.h"
#include "meta/Person.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace meta;

namespace {

// Expected result for one file name. An unset series means that the series list must stay empty,
// not merely that the name is blank.
struct NameCase {
    std::string file;
    std::string title;
    std::vector<std::string> authors;
    std::optional<std::string> series;
    std::optional<double> index;
};

TEST(FillFromFileName, Habits)
{
    // Underscores count as spaces only in a name that has no spaces. A year such as 2031 before
    // the dash is not an author. "Vuduz, J. R. R." is one inverted name, but "Ida Marsh, Tom Reed"
    // is two people. A plain trailing number makes a series only in the middle part of three, so
    // "Harbour 1" alone stays a title, while "#1" or "vol. 3" does count and also remains in the
    // title. What precedes the number must be a real name, so "Vol. 3" and "Chapter 5 #12" give no
    // series, and neither does the oversized 123456.
    const NameCase cases[] = {
        { "Ida Marsh - Harbour.epub", "Harbour", { "Ida Marsh" }, {}, {} },
        { "Ida_Marsh_-_Harbour.epub", "Harbour", { "Ida Marsh" }, {}, {} },
        { "Ida Marsh_Harbour.epub", "Ida Marsh_Harbour", {}, {}, {} },
        { "Marsh - Harbour 1 - Harbour.epub", "Harbour", { "Marsh" }, "Harbour", 1 },
        { "Marsh - Harbour 1.epub", "Harbour 1", { "Marsh" }, {}, {} },
        { "Marsh - Harbour #1.epub", "Harbour #1", { "Marsh" }, "Harbour", 1 },
        { "Иванов - Берег, том 2.fb2.zip", "Берег, том 2", { "Иванов" }, "Берег", 2 },
        { "Мост, книга 1,5.epub", "Мост, книга 1,5", {}, "Мост", 1.5 },
        { "Ida Marsh, Tom Reed - Two Rivers.epub", "Two Rivers", { "Ida Marsh", "Tom Reed" }, {}, {} },
        { "Vuduz, J. R. R. - The Hill.epub", "The Hill", { "J. R. R. Vuduz" }, {}, {} },
        { "Marsh & Reed - 12 Lamps.epub", "12 Lamps", { "Marsh", "Reed" }, {}, {} },
        { "Иванов и Сидоров - Двенадцать ламп.epub", "Двенадцать ламп", { "Иванов", "Сидоров" }, {}, {} },
        { "2031 - A Long Winter.epub", "2031 - A Long Winter", {}, {}, {} },
        { "Series Name vol. 3.epub", "Series Name vol. 3", {}, "Series Name", 3 },
        { "Vol. 3.epub", "Vol. 3", {}, {}, {} },
        { "Chapter 5 #12.epub", "Chapter 5 #12", {}, {}, {} },
        { "Harbour #123456.epub", "Harbour #123456", {}, {}, {} },
    };
    for (const auto& c : cases) {
        FileMetadata r;
        fill_from_file_name(r, c.file);
        EXPECT_EQ(r.title, c.title) << c.file;
        std::vector<std::string> names;
        for (const auto& p : r.people)
            names.push_back(p.name);
        EXPECT_EQ(names, c.authors) << c.file;
        if (c.series) {
            // Stops before the element is read, since indexing an empty list is undefined.
            ASSERT_EQ(r.series.size(), 1u) << c.file;
            EXPECT_EQ(r.series[0].name, *c.series) << c.file;
            EXPECT_EQ(r.series[0].index, c.index) << c.file;
        } else {
            EXPECT_TRUE(r.series.empty()) << c.file;
        }
    }
}

// filled_from_name lists the fields that were guessed, so a field the book supplied itself must
// not show up there.
TEST(FillFromFileName, OnlyEmptyFieldsAreFilled)
{
    FileMetadata has_author;
    has_author.people.push_back({ "Own Author", "Author, Own", PersonRole::author });
    fill_from_file_name(has_author, "Ida Marsh - Harbour.epub");
    ASSERT_EQ(has_author.people.size(), 1u);
    EXPECT_EQ(has_author.filled_from_name, std::vector<std::string>({ "title" }));

    FileMetadata translator_only;
    translator_only.title = "Kept";
    // A translator doesn't count as an author, so the authors are still filled and the new person
    // is appended behind the existing one.
    translator_only.people.push_back({ "Tran Slator", std::nullopt, PersonRole::translator });
    fill_from_file_name(translator_only, "Ida Marsh - Harbour #2.epub");
    EXPECT_EQ(translator_only.title, "Kept");
    ASSERT_EQ(translator_only.people.size(), 2u);
    EXPECT_EQ(translator_only.people[1].name, "Ida Marsh");
    EXPECT_EQ(translator_only.filled_from_name, std::vector<std::string>({ "authors", "series" }));
}

TEST(FileNameRoutines, Tables)
{
    // The zip ending is removed first and then .fb2 beneath it, in any case, but .kepub goes only
    // together with .epub. A leading dot doesn't start an extension.
    EXPECT_EQ(file_name_stem("book.FB2.ZIP"), "book");
    EXPECT_EQ(file_name_stem("book.kepub.zip"), "book.kepub");
    EXPECT_EQ(file_name_stem(".hidden"), ".hidden");
    EXPECT_EQ(file_name_stem("archive.tar.gz"), "archive.tar");
    EXPECT_EQ(file_name_stem("a.kepub.epub"), "a");

    // Bracket groups are removed from the end until none is left, unless that would leave nothing.
    // Nesting is not followed: the cut is made at the last opening bracket, so "Title (a (b))"
    // becomes "Title (a".
    EXPECT_EQ(strip_trailing_brackets("Title (2020) [scan]"), "Title");
    EXPECT_EQ(strip_trailing_brackets("(2020)"), "(2020)");
    EXPECT_EQ(strip_trailing_brackets("Title (a (b))"), "Title (a");

    // A label and its number may be joined directly, as in "c12", or by a space, but not by a dot
    // alone as in "ch.12".
    for (const char* yes : { "Vol. 3", "ch 12", "c12", "#5" })
        EXPECT_TRUE(is_numbering_only(yes)) << yes;
    for (const char* no : { "ch.12", "Vol", "Harbour 3", "" })
        EXPECT_FALSE(is_numbering_only(no)) << no;
    EXPECT_TRUE(has_number("Nightowl_017"));
    // A number inside trailing brackets is not taken as a volume number.
    EXPECT_FALSE(has_number("Nightowl (2011)"));

    // Blanks are trimmed and a comma works as a decimal point. Anything negative, infinite or as
    // large as 100000 gives no number, even though exponents are accepted.
    EXPECT_EQ(parse_series_number(" 2,5 "), 2.5);
    EXPECT_EQ(parse_series_number("1e2"), 100.0);
    EXPECT_EQ(parse_series_number("100000"), std::nullopt);
    EXPECT_EQ(parse_series_number("-1"), std::nullopt);
    EXPECT_EQ(parse_series_number("two"), std::nullopt);
    EXPECT_EQ(parse_series_number("inf"), std::nullopt);
}

// One comma means an inverted name, which is turned round for display and kept for sorting. With
// two commas the order is unclear and the name stays as it is. Without a comma the last word leads
// the sort form, unless the caller passes one.
TEST(MakePerson, SortForms)
{
    auto a = make_person("Vuduz, J. R. R.", std::nullopt, PersonRole::author);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->name, "J. R. R. Vuduz");
    EXPECT_EQ(a->sort, "Vuduz, J. R. R.");
    auto b = make_person("Veved", std::nullopt, PersonRole::editor);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->sort, "Veved");
    EXPECT_EQ(b->role, PersonRole::editor);
    auto c = make_person("A, B, C", std::nullopt, PersonRole::author);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->name, "A, B, C");
    auto d = make_person("John Ronald Vuduz", std::nullopt, PersonRole::author);
    EXPECT_EQ(d->sort, "Vuduz, John Ronald");
    auto e = make_person("Jane Doe", std::string_view("Doe, Jane"), PersonRole::translator);
    EXPECT_EQ(e->sort, "Doe, Jane");
    // The left-to-right mark is invisible, so a name made only of it and spaces counts as empty
    // and gives no person.
    EXPECT_FALSE(make_person(" \u200E ", std::nullopt, PersonRole::author));
}

} // namespace
