/*
 * Table-driven checks of the cleaners that turn raw metadata text, HTML descriptions, ISBNs, dates
 * and language tags into stored values. Most tables pair an input with an expected optional, where
 * nullopt means the value is rejected or nothing is left of it. The input is streamed into each
 * table failure, so a broken row can be told from its neighbours.
 */
#include "meta/TextCleaning.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace meta;

namespace {

using Opt = std::optional<std::string>;

struct CleanCase {
    std::string in;
    std::size_t limit;
    Opt out;
};

TEST(CleanMetaText, SpacesControlsMarksAndLimits)
{
    // The limit is applied before the final trim: "ab cd" cut to 3 is "ab " and comes out as "ab",
    // while 4 keeps "ab c".
    const CleanCase cases[] = {
        { "  a\t\u00A0 b\u200E c  ", 200, "a b c" },
        { " \t\u200F\u0001\u202A ", 200, std::nullopt },
        { "e\u0301", 200, "\u00E9" },
        { "\uFB01", 200, "\uFB01" },
        { "ab cd", 3, "ab" },
        { "ab cd", 4, "ab c" },
        { "abcd", 3, "abc" },
        { "a\u200Bb\u00ADc", 200, "a\u200Bb\u00ADc" },
        { "x\xFFy", 200, "xy" },
        { "a\r\nb", 200, "a b" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(clean_meta_text(c.in, c.limit), c.out) << c.in;
}

TEST(HtmlToText, TagsAndReferences)
{
    // References are decoded once only, so "&amp;lt;" stops at "&lt;". A tag ends at the first '>'
    // even inside quotes, and a '<' that is never closed swallows the rest.
    const std::pair<std::string, std::string> cases[] = {
        { "a<br/>b<hr>c", "a\nbc" },
        { "x < y", "x " },
        { "&AMP; &unknown; &#65;&#x42;&#xD800; &#+67;", "&AMP; &unknown; AB&#xD800; C" },
        { "&amp;lt;", "&lt;" },
        { "&lt;b&gt;", "<b>" },
        { "<DIV class='a>b'>x</div>", "\nb'>x\n" },
        { "&#-5; &#4294967296; &nbsp;&hellip;", "&#-5; &#4294967296;  \u2026" },
        { "<!-- c --><blockquote>q</BLOCKQUOTE>", "\nq\n" },
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(html_to_text(in), out) << in;
}

TEST(CleanDescription, ParagraphsFromLines)
{
    EXPECT_EQ(clean_description(html_to_text("<p>One</p><p>Two &amp; three</p>")), Opt("One\n\nTwo & three"));
    EXPECT_EQ(clean_description("\n\n  first  \n\n\n\n second\r"), Opt("first\n\nsecond"));
    EXPECT_EQ(clean_description(" \n \t\n"), std::nullopt);
    std::string longer(30000, 'x');
    auto d = clean_description(longer);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->size(), 20000u);
}

TEST(CleanIsbn, ValidAndInvalid)
{
    // For 978030640615 the weighted sum is 93, so only check digit 7 reaches 100 and the same
    // number ending in 8 is refused. X counts only in the last place.
    const std::pair<std::string, Opt> cases[] = {
        { "ISBN 978-0-306-40615-7", "9780306406157" },
        { "0-8044-2957-x", "080442957X" },
        { "urn:isbn:9780306406157", "9780306406157" },
        { "isbn9780306406157", "9780306406157" },
        { "978-0-306-40615-8", std::nullopt },
        { "97803064061570", std::nullopt },
        { "08044295X7", std::nullopt },
        { "978\t0306406157", std::nullopt },
        { "", std::nullopt },
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(clean_isbn(in), out) << in;
}

TEST(NormalizeDate, Forms)
{
    // A bad or short part is dropped with what follows it, and the day is not checked against its
    // month.
    const std::pair<std::string, Opt> cases[] = {
        { "1999-13-01", "1999" },
        { "2000-02-31", "2000-02-31" },
        { "2021-03-04T10:00:00Z", "2021-03-04" },
        { " 2021-03 ", "2021-03" },
        { "2021 spring", "2021" },
        { "2021-03-4", "2021-03" },
        { "0999", std::nullopt },
        { "3000", std::nullopt },
        { "20201231", std::nullopt },
        { "99", std::nullopt },
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(normalize_date(in), out) << in;
}

TEST(CleanLanguageTag, Forms)
{
    const std::pair<std::string, Opt> cases[] = {
        { "und", std::nullopt },
        { "e", std::nullopt },
        { "en US", std::nullopt },
        { "-en", std::nullopt },
        { "EN_us", "en-us" },
        { "ENGLISH", "english" },
        { "en-", "en-" },
        { "pt-BR", "pt-BR" },
        { "abcdefghi", std::nullopt },
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(clean_language_tag(in), out) << in;
}

} // namespace
