/*
 * Pins down the text rules that turn titles, people and paths into file names, folder names and
 * match keys. Most tests run a table of inputs and expected outputs, and the text streamed after a
 * check names the row that failed. Length is checked in characters as well as in bytes, so the
 * helpers build long inputs and count code points. The later tests combine these rules into whole
 * location plans and book keys.
 */
#include "library/FileNames.h"
#include "library/Location.h"
#include "library/MatchKey.h"
#include "library/Names.h"

#include <gtest/gtest.h>

using namespace library;

namespace {

std::string repeat(std::string_view piece, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i)
        out += piece;
    return out;
}

// Counts UTF-8 code points by leaving out continuation bytes, whose top two bits are 10. For C3 A9
// the first byte counts and the second does not, which gives 1.
std::size_t chars(std::string_view s)
{
    std::size_t n = 0;
    for (unsigned char c : s)
        n += (c & 0xC0) != 0x80;
    return n;
}

} // namespace

TEST(FileNames, SanitizeTable)
{
    struct Case {
        std::string in, out;
    };
    // A colon becomes a spaced hyphen, and blanks are then collapsed and trimmed, so "Part 1:"
    // ends as "Part 1 -". Reserved names get their underscore before the first dot, hence
    // "nul_.epub". Some literals are split in two because a hex escape would otherwise swallow a
    // following letter such as b or c.
    const Case cases[] = {
        { "", "" },
        { "...", "" },
        { ". . .", "" },
        { "AC/DC: Live at Donington", "AC-DC - Live at Donington" },
        { "What? Why!", "What_ Why!" },
        { "say \"hi\"", "say 'hi'" },
        { "a|b\\c", "a-b-c" },
        { "a*b<c>d", "a_b_c_d" },
        { "  The   Title  ", "The Title" },
        { "one\ttwo\nthree", "one two three" },
        { "no\xC2\xA0" "break", "no break" },
        { "x\xE2\x80\x8Fy\xE2\x81\xA6z", "x y z" },
        { "bell\x07" "char", "bell char" },
        { ":Intro", "- Intro" },
        { "Part 1:", "Part 1 -" },
        { "...Title", "Title" },
        { "Title...", "Title" },
        { "Vol. 2. ", "Vol. 2" },
        { "Caf" "e\xCC\x81", "Caf\xC3\xA9" },
        { "CON", "CON_" },
        { "nul.epub", "nul_.epub" },
        { "Com1", "Com1_" },
        { "COM\xC2\xB9", "COM\xC2\xB9_" },
        { "LPT3 .txt", "LPT3_ .txt" },
        { "CONSOLE", "CONSOLE" },
        { "con-artist", "con-artist" },
        { "COM10", "COM10" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(sanitize_file_name(c.in), c.out) << c.in;
}

TEST(FileNames, SanitizeLimits)
{
    // Characters and bytes are limited separately. Two-byte letters stop at 80 characters, but
    // three-byte ones stop at 66: they fill 198 bytes and one more would make 201.
    EXPECT_EQ(sanitize_file_name(repeat("a", 100)), repeat("a", 80));
    std::string e = sanitize_file_name(repeat("\xC3\xA9", 100));
    EXPECT_EQ(chars(e), 80u);
    EXPECT_EQ(e.size(), 160u);
    std::string ri = sanitize_file_name(repeat("\xE6\x97\xA5", 100));
    EXPECT_EQ(chars(ri), 66u);
    EXPECT_EQ(ri.size(), 198u);
    // A cut that ends in a blank or a dot loses it.
    EXPECT_EQ(sanitize_file_name(repeat("a", 79) + " b"), repeat("a", 79));
    EXPECT_EQ(sanitize_file_name(repeat("a", 79) + ".b"), repeat("a", 79));
    // The reserved stem still gets its underscore after the cut.
    std::string con = sanitize_file_name("CON." + repeat("x", 90));
    // The cut leaves "CON." and 76 letters, 80 characters in all. The underscore is added
    // afterwards, so a reserved name can end one character over the limit.
    EXPECT_EQ(con, "CON_." + repeat("x", 76));
    EXPECT_EQ(chars(con), 81u);
}

TEST(FileNames, TextRules)
{
    // Four Cyrillic letters take 8 bytes and the blank makes 9; the next letter would need 11 of
    // the 10 allowed. The blank stays, since this function cuts but does not trim.
    EXPECT_EQ(truncate_to_limits("\xD0\x90\xD0\xBD\xD0\xBD\xD0\xB0 \xD0\x9A\xD0\xB0", 80, 10), "\xD0\x90\xD0\xBD\xD0\xBD\xD0\xB0 ");
    EXPECT_EQ(truncate_to_limits("abc", 2, 200), "ab");
    // The second character needs three bytes and only two are left, so it is dropped whole rather
    // than split.
    EXPECT_EQ(truncate_to_limits("a\xE6\x97\xA5", 80, 3), "a");
    // Blanks and dots are taken off in any mix, including the wide ideographic space, while the
    // dot inside "Vol. 2" stays.
    EXPECT_EQ(trim_trailing_space_and_dots("Vol. 2. \xE3\x80\x80."), "Vol. 2");
    EXPECT_EQ(trim_trailing_space_and_dots(". ."), "");
    // What counts is the part before the first dot, without its trailing blanks and whatever its
    // case. The superscript digit C2 B3 works like a plain 3, but C2 B4 is an accent and no digit.
    for (const char* t : { "CON", "con.txt", "Con .tar.gz", "lpt\xC2\xB3.md", "CONOUT$", "aux" })
        EXPECT_TRUE(is_reserved_device_name(t)) << t;
    for (const char* t : { " CON", "CONX", "COM10", "CLOCK$", "", "LPT\xC2\xB4" })
        EXPECT_FALSE(is_reserved_device_name(t)) << t;
}

TEST(FileNames, NaturalOrder)
{
    // The parts are swapped only when there is exactly one comma with text on both sides.
    // Otherwise the name keeps its order and is just trimmed, as with "Smith, John, Jr.". Double
    // blanks inside a part survive.
    const std::pair<const char*, const char*> cases[] = {
        { "Zozevad, J. R. R.", "J. R. R. Zozevad" },
        { "  Doe ,  Jane  ", "Jane Doe" },
        { "Dudur", "Dudur" },
        { "Zozevad,", "Zozevad," },
        { ", John", ", John" },
        { "Smith, John, Jr.", "Smith, John, Jr." },
        { "", "" },
        { " \t ", "" },
        { "Doe,  Jane  Ann", "Jane  Ann Doe" },
        { "Cafe\xCC\x81, Ana", "Ana Caf\xC3\xA9" },
    };
    for (auto [in, out] : cases)
        EXPECT_EQ(person_display_name(in), out) << in;
}

TEST(FileNames, Extensions)
{
    // Unsuited characters are dropped and inner dots kept. An empty result or one of more than 16
    // characters becomes "bin": the 17-letter row falls back, the 16-letter row passes.
    const std::pair<const char*, const char*> norm[] = {
        { ".EPUB", "epub" }, { "fb2.zip", "fb2.zip" }, { "tar.gz!", "tar.gz" }, { "", "bin" }, { "...", "bin" },
        { "abcdefghijklmnopq", "bin" }, { "abcdefghijklmnop", "abcdefghijklmnop" }, { "k\xC3\xA9pub", "kpub" },
    };
    for (auto [in, out] : norm)
        EXPECT_EQ(normalize_extension(in), out) << in;
    // The double endings .kepub.epub and .fb2.zip go as a whole in either case; otherwise just the
    // last part goes. A dot at the very start or end does not begin an extension.
    const std::pair<const char*, const char*> strip[] = {
        { "Title.KEPUB.EPUB", "Title" }, { "Title.fb2.zip", "Title" }, { "Title.FB2.ZIP", "Title" }, { "Title.epub", "Title" },
        { "README", "README" }, { ".hidden", ".hidden" }, { "a.b.c", "a.b" }, { "trailing.", "trailing." },
    };
    for (auto [in, out] : strip)
        EXPECT_EQ(strip_book_extension(in), out) << in;
    EXPECT_EQ(format_key_for_path("x.kepub.epub"), "kepub");
    EXPECT_EQ(format_key_for_path(".fb2.zip"), "zip"); // too short to be "fb2.zip"
    EXPECT_EQ(format_key_for_path("noext"), std::nullopt);
    // Both keys are lower-cased and keep the folder, so books of the same name in different
    // folders get different keys.
    auto keys = stem_key_of_path("Jane Doe/Book.EPUB");
    EXPECT_EQ(keys.path_key, "jane doe/book.epub");
    EXPECT_EQ(keys.stem_key, "jane doe/book");
}

TEST(FileNames, Placeholders)
{
    // The title cleans up to nothing, so there is no usable pair of names.
    EXPECT_FALSE(file_name_placeholders("Unknown", ". . ."));
    auto p = file_name_placeholders("Who: Knows", "A/B");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->first, "Who - Knows");
    EXPECT_EQ(p->second, "A-B");
}

TEST(FileNames, SeriesStem)
{
    BookMeta m;
    m.title = repeat("t", 80);
    m.authors = { { "Doe, Jane", PersonRole::author, std::nullopt } };
    m.series = { { "Road", 3.0 } };
    // The author and the series give the folders. The prefix of index, dash and blanks takes 4
    // characters (6 bytes) of the stem's 80, leaving 76 for the title.
    auto plan = book_location_plan(m, std::nullopt);
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->folders, (std::vector<std::string> { "Jane Doe", "Road" }));
    EXPECT_EQ(chars(plan->stem), 80u);
    EXPECT_EQ(plan->stem.substr(0, 6), "3 \xE2\x80\x94 ");
    m.series = { { "Road", 2.5 } };
    m.title = "Home";
    EXPECT_EQ(book_location_plan(m, std::nullopt)->stem, "2.5 \xE2\x80\x94 Home");
    // 1e20 is beyond a 64-bit integer, so the digits cannot be produced through one.
    EXPECT_EQ(series_index_text(1e20), "100000000000000000000");
}

TEST(MatchKey, Keys)
{
    // The words of a name are sorted, so the natural and the inverted order give the same key.
    for (const char* a : { "J. R. R. Zozevad", "Zozevad, J.R.R.", "ZOZEVAD J R R" })
        EXPECT_EQ(book_match_key("The Hobbit", { a }), "the hobbit|j r r zozevad") << a;
    // The authors are sorted as well and repeats dropped, so neither their order nor a second
    // spelling of one person changes the key.
    EXPECT_EQ(book_match_key("Good Omens", { "Terry Pratchett", "Neil Gaiman" }), "good omens|gaiman neil;pratchett terry");
    EXPECT_EQ(book_match_key("Good Omens", { "Neil Gaiman", "Terry Pratchett", "GAIMAN, Neil" }),
        "good omens|gaiman neil;pratchett terry");
    // Without a single word in the title or in the authors there is no key, which keeps such books
    // from matching one another.
    EXPECT_EQ(book_match_key("!!!", { "A" }), std::nullopt);
    EXPECT_EQ(book_match_key("", { "A" }), std::nullopt);
    EXPECT_EQ(book_match_key("T", {}), std::nullopt);
    EXPECT_EQ(book_match_key("T", { "\xE2\x80\x94", "?" }), std::nullopt);
    // Accents on Latin letters still tell words apart, while the Cyrillic letter yo folds to ye in
    // the next check.
    EXPECT_NE(fold_words("Caf\xC3\xA9"), fold_words("Cafe"));
    EXPECT_EQ(fold_words("\xD0\x81\xD0\xBB\xD0\xBA\xD0\xB0"), fold_words("\xD0\xB5\xD0\xBB\xD0\xBA\xD0\xB0"));
    EXPECT_EQ(fold_words("1984"), "1984");
    EXPECT_EQ(fold_words("Catch-22"), "catch 22");
    EXPECT_EQ(fold_words("  --a--b--  "), "a b");
    EXPECT_EQ(fold_words("x\xC2\xB2"), "x\xC2\xB2");
    EXPECT_EQ(book_match_key("Cafe\xCC\x81", { "Ana" }), book_match_key("Caf\xC3\xA9", { "Ana" }));
    EXPECT_EQ(author_key("Varga, Mila"), "mila varga");
    EXPECT_EQ(author_key("--"), std::nullopt);
}
