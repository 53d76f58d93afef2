/*
 * Compares the full output of write_comic_info as one string, which pins element order,
 * indentation and escaping together, and checks keep_comic_info_elements by the list of strings it
 * returns. The two share a format: a kept element is an already indented line ending in a newline,
 * the same shape the writer takes as its second argument and places after its own elements.
 * Missing or unusable values are expected to leave out the element rather than write an empty one.
 */
#include "meta/ComicInfoWriter.h"

#include <gtest/gtest.h>

#include <limits>

using namespace meta;

namespace {

std::vector<std::uint8_t> bytes_of(std::string_view s) { return { s.begin(), s.end() }; }

TEST(ComicInfoWriter, Lines)
{
    EXPECT_EQ(write_comic_info(EmbedMeta {}, {}), "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<ComicInfo>\n</ComicInfo>\n");

    EmbedMeta m;
    m.title = " Salt & Pepper ";
    m.series = { { 3.0, "Harbour" } };
    m.description = " Line one\nLine two ";
    m.publisher = "Dock";
    m.published = "2021-03-07";
    // Only the first language reaches LanguageISO, trimmed to "en"; "fr" leaves no trace in the
    // expected text.
    m.languages = { " en ", "fr" };
    m.tags = { "Action", " ", "Drama" };
    // Each role goes to its own element, and names sharing a role are joined with "; " (Ann; Ben),
    // while tags are joined with ", ". The blank author, like the blank tag above, must not leave
    // a stray separator.
    m.authors = { { "Ann", std::nullopt, PersonRole::author }, { "Ben", std::nullopt, PersonRole::author },
        { "Ink Person", std::nullopt, PersonRole::illustrator }, { "Ed", std::nullopt, PersonRole::editor },
        { "Tim", std::nullopt, PersonRole::translator }, { " ", std::nullopt, PersonRole::author } };
    m.subtitle = "not written";
    m.identifiers = { { "isbn", "9780306406157" } };
    EXPECT_EQ(write_comic_info(m, { "  <Inker>Old</Inker>\n" }),
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<ComicInfo>\n"
        "  <Title>Salt &amp; Pepper</Title>\n  <Series>Harbour</Series>\n  <Number>3</Number>\n"
        "  <Summary>Line one\nLine two</Summary>\n  <Publisher>Dock</Publisher>\n"
        "  <Year>2021</Year>\n  <Month>3</Month>\n  <Day>7</Day>\n  <LanguageISO>en</LanguageISO>\n"
        "  <Tags>Action, Drama</Tags>\n  <Writer>Ann; Ben</Writer>\n  <Penciller>Ink Person</Penciller>\n"
        "  <Editor>Ed</Editor>\n  <Translator>Tim</Translator>\n  <Inker>Old</Inker>\n</ComicInfo>\n");

    struct Case {
        const char* what;
        std::vector<MetaSeries> series;
        std::string published;
        std::string want;
    };
    // The first series alone decides: when its name is blank, "Later" must not step in. A missing
    // or NaN index drops Number but keeps Series, and a date that does not parse gives no Year at
    // all.
    const Case cases[] = {
        { "blank first series hides the second", { { 1.0, " " }, { 2.0, "Later" } }, "", "" },
        { "fraction", { { 2.5, "S" } }, "", "  <Series>S</Series>\n  <Number>2.5</Number>\n" },
        { "no index", { { std::nullopt, "S" } }, "", "  <Series>S</Series>\n" },
        { "NaN", { { std::numeric_limits<double>::quiet_NaN(), "S" } }, "", "  <Series>S</Series>\n" },
        { "year only", {}, "2021", "  <Year>2021</Year>\n" },
        { "no date", {}, "someday", "" },
    };
    for (const auto& c : cases) {
        EmbedMeta e;
        e.series = c.series;
        e.published = c.published;
        EXPECT_EQ(write_comic_info(e, {}),
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<ComicInfo>\n" + c.want + "</ComicInfo>\n")
            << c.what;
    }
}

TEST(ComicInfoWriter, KeptElements)
{
    // Title, genre and Writer are dropped, genre despite its lower case, as are the XML comment
    // and the prefixed xsi:foo attribute. What remains keeps its source order and is written out
    // afresh, so Pages comes back re-indented and the ampersand in Notes is escaped once, not
    // twice.
    auto kept = keep_comic_info_elements(bytes_of(R"(<?xml version="1.0"?>
<ComicInfo xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">
  <Title>Old</Title><genre>Old genre</genre><Writer>Old</Writer>
  <!-- a comment -->
  <Volume>2</Volume>
  <Manga>YesAndRightToLeft</Manga>
  <Pages><Page Image="0" Type="FrontCover" xsi:foo="x"/><Page Image="1" DoublePage="True"/></Pages>
  <Notes>A &amp; B</Notes>
</ComicInfo>)"));
    ASSERT_TRUE(kept);
    std::vector<std::string> want = { "  <Volume>2</Volume>\n", "  <Manga>YesAndRightToLeft</Manga>\n",
        "  <Pages>\n    <Page Image=\"0\" Type=\"FrontCover\" />\n    <Page Image=\"1\" DoublePage=\"True\" />\n  </Pages>\n",
        "  <Notes>A &amp; B</Notes>\n" };
    EXPECT_EQ(*kept, want);

    // A wrong root, an unclosed element, a document type declaration and bytes that are not XML
    // all end in the same error, so a caller cannot tell them apart.
    for (std::string bad : { std::string("<NotComic><Title>x</Title></NotComic>"), std::string("<ComicInfo><Title>"),
             std::string("<!DOCTYPE c [<!ENTITY e 'x'>]><ComicInfo/>"), std::string("\xFF\xFE\x00") }) {
        auto r = keep_comic_info_elements(bytes_of(bad));
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error(), EmbedError::bad_xml);
    }
}

} // namespace
