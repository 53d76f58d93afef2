/*
 * Checks how a book's notes file is written and rewritten when the app and the user share it. The
 * app owns certain keys in the YAML front matter and a region between two marker comments; the
 * rest belongs to the user and has to survive. The functions work on strings: values and a
 * rendered region go in, and the text of the whole file comes out, which can be fed back in as the
 * existing file. A uid, kept in the front matter or in the region, ties the file to its book. One
 * helper hands the result to a real YAML parser, so python3 with its yaml module must be
 * installed.
 */
#include "library/NotesFile.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "ReadingFixture.h"
#include "platform/Json.h"

using namespace library;
using namespace library::test;

namespace {

// The sample shared by most tests. Its uid is the one that region() uses, and its tags contain a
// space and a leading # on purpose, so the output shows them cleaned.
FrontMatterValues values()
{
    FrontMatterValues v;
    v.title = "Night Train";
    v.authors = { "Jane Doe" };
    v.series = "Rails";
    v.series_index = 3.0;
    v.isbn = "9780000000002";
    v.tags = { "sci fi", "#Travel" };
    v.status = "reading";
    v.rating = 8;
    v.highlights = 2;
    v.book_id = 42;
    v.uid = "0123abcd";
    return v;
}

const std::string BODY = "# Night Train\n*Jane Doe*\n\n> a passage\n";

std::string region(bool frontmatter) { return render_app_region("0123abcd", BODY, frontmatter); }

// Parses the front matter with Python's yaml module and answers it as JSON.
platform::Json yaml_of(const std::string& file_text)
{
    TempDir dir;
    write_file(dir / "notes.md", file_text);
    // Splitting at "---" takes what lies between the first two occurrences, so a sample value must
    // not contain three hyphens in a row.
    std::string cmd = "python3 -c \"import sys, json, yaml; t = open(sys.argv[1], encoding='utf-8').read(); "
                      "print(json.dumps(yaml.safe_load(t.split('---')[1])))\" '"
        + (dir / "notes.md").string() + "'";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p)
        throw std::runtime_error("no python");
    std::string out;
    char buf[4096];
    while (std::size_t n = fread(buf, 1, sizeof buf, p))
        out.append(buf, n);
    // A failing parser ends with a non-zero status; the exception then carries the file text that
    // could not be read.
    if (pclose(p) != 0)
        throw std::runtime_error("yaml could not read: " + file_text);
    return platform::Json::parse(out);
}

} // namespace

// Covers the small cleaners on which the rendered front matter depends, mostly with input that
// would break YAML, a wiki link or a tag.
TEST(NotesFile, QuotingAndCleaning)
{
    EXPECT_EQ(yaml_quote("a\"b\\c"), "\"a\\\"b\\\\c\"");
    // Control characters are dropped and not written as escapes.
    EXPECT_EQ(yaml_quote("line\nbreak\ttab"), "\"linebreaktab\"");
    EXPECT_EQ(yaml_quote(""), "\"\"");
    EXPECT_EQ(wikilink("  Anne [Ed.]  Smith "), "[[Anne Ed. Smith]]");
    // The characters | # ^ have a meaning inside a wiki link, so each becomes a space.
    EXPECT_EQ(wikilink("a|b#c^d"), "[[a b c d]]");
    EXPECT_EQ(front_matter_tag(" #Science Fiction "), std::optional<std::string>("Science-Fiction"));
    EXPECT_EQ(front_matter_tag("#sci fi"), std::optional<std::string>("sci-fi"));
    // A mixed run of spaces, a tab and a no-break space shrinks to one hyphen.
    EXPECT_EQ(front_matter_tag("a \t\xC2\xA0 b"), std::optional<std::string>("a-b"));
    // When cleaning leaves nothing there is no tag at all, not an empty one.
    EXPECT_EQ(front_matter_tag("###"), std::nullopt);
    EXPECT_EQ(front_matter_tag("  "), std::nullopt);
    EXPECT_EQ(front_matter_tag("- x -"), std::optional<std::string>("x"));
    EXPECT_EQ(format_series_index(3.0), "3");
    EXPECT_EQ(format_series_index(2.5), "2.5");
    // Large whole numbers are written out in full, without an exponent.
    EXPECT_EQ(format_series_index(1000000.0), "1000000");
}

// Reads the output back with a real parser, which proves more than comparing text: quotes,
// backslash, colon and # in the title must come back unchanged. Authors and series are links here,
// tags are not.
TEST(NotesFile, FrontMatterAsYamlReadsIt)
{
    FrontMatterValues v = values();
    v.title = "Say \"hi\" \\ caf\xC3\xA9: a: b # not a comment";
    v.authors = { "Anne [Ed.] Smith", "O'Brien" };
    v.series_index = 2.5;
    auto y = yaml_of(render_front_matter(v, true, ""));
    EXPECT_EQ(y["title"], v.title);
    EXPECT_EQ(y["authors"], (platform::Json::array({ "[[Anne Ed. Smith]]", "[[O'Brien]]" })));
    EXPECT_EQ(y["series"], "[[Rails]]");
    EXPECT_EQ(y["series_index"], 2.5);
    EXPECT_EQ(y["isbn"], "9780000000002");
    EXPECT_EQ(y["tags"], (platform::Json::array({ "sci-fi", "Travel" })));
    EXPECT_EQ(y["status"], "reading");
    EXPECT_EQ(y["rating"], 8);
    EXPECT_EQ(y["highlights_count"], 2);
    EXPECT_EQ(y["zolvabooks_id"], 42);
    EXPECT_EQ(y["zolvabooks_uid"], "0123abcd");
}

TEST(NotesFile, KeysWrittenOnlyWhenThereIsAValue)
{
    FrontMatterValues v;
    v.title = "";
    v.series = "   ";
    v.series_index = 1.0;
    v.tags = { "#", "  " };
    v.rating = 0;
    v.book_id = 7;
    // The title and the highlight count appear even when empty or zero. The blank series takes its
    // index 1 with it, and the tags vanish because nothing is left after cleaning.
    EXPECT_EQ(render_front_matter(v, false, ""), "---\ntitle: \"\"\nhighlights_count: 0\nzolvabooks_id: 7\n---\n\n");
    v.series = "S";
    v.series_index = std::nan("");
    // An index that is not a number is left out while the series stays, so the next key follows
    // directly.
    EXPECT_NE(render_front_matter(v, false, "").find("series: \"S\"\nhighlights_count"), std::string::npos);
}

// The uid needs one home: the front matter if there is one, otherwise a marker inside the region.
TEST(NotesFile, RegionCarriesTheUidOnlyWithoutFrontMatter)
{
    EXPECT_EQ(region(false), "<!-- zolvabooks:start -->\n<!-- zolvabooks:uid=0123abcd -->\n" + BODY + "<!-- zolvabooks:end -->\n");
    EXPECT_EQ(region(true), "<!-- zolvabooks:start -->\n" + BODY + "<!-- zolvabooks:end -->\n");
    // A "-->" within the uid would close the marker comment early, so it is removed along with
    // spaces and control characters, leaving abcd.
    EXPECT_NE(render_app_region(" \x01-->ab-->cd ", BODY, false).find("\n<!-- zolvabooks:uid=abcd -->\n"), std::string::npos);
    EXPECT_EQ(render_app_region(" --> ", BODY, false).find("uid="), std::string::npos);
    // Wiki links belong to the front matter alone.
    std::string file = fresh_notes_file(region(false), values(), false, true);
    EXPECT_EQ(file.find("[["), std::string::npos);
}

// Runs a table of files through the uid reader. The front matter is asked first, and a missing or
// empty value there leads on to the region, where a marker counts only between start and end.
TEST(NotesFile, OwnerUid)
{
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::string> uid;
    };
    const Case cases[] = {
        { "front matter, single quotes", "---\ntitle: x\nzolvabooks_uid: 'abc'\n---\n", "abc" },
        { "front matter with BOM and CR LF", "\xEF\xBB\xBF---\r\nzolvabooks_uid: \"abc\"\r\n---\r\n", "abc" },
        { "empty value goes on", "---\nzolvabooks_uid: \"\"\n---\n<!-- zolvabooks:start -->\n<!-- zolvabooks:uid=def -->\n", "def" },
        { "key after the block", "---\ntitle: x\n---\nzolvabooks_uid: abc\n", std::nullopt },
        { "marker in the region", "text\n<!-- zolvabooks:start -->\n<!-- zolvabooks:uid=u1 -->\nbody\n<!-- zolvabooks:end -->\n", "u1" },
        { "marker outside the region", "<!-- zolvabooks:uid=u1 -->\n<!-- zolvabooks:start -->\nbody\n<!-- zolvabooks:end -->\n",
            std::nullopt },
        { "marker after the region", "<!-- zolvabooks:start -->\n<!-- zolvabooks:end -->\n<!-- zolvabooks:uid=u1 -->\n", std::nullopt },
        { "region without end", "<!-- zolvabooks:start -->\n<!-- zolvabooks:uid=u2 -->\n", "u2" },
        { "value over two lines", "<!-- zolvabooks:start -->\n<!-- zolvabooks:uid=u\n3 -->\n<!-- zolvabooks:end -->\n", std::nullopt },
        { "user file", "# My notes\n", std::nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ(read_notes_owner_uid(c.text), c.uid) << c.name;
    EXPECT_TRUE(is_app_notes_file("x <!-- zolvabooks:start --> y"));
    EXPECT_FALSE(is_app_notes_file("# mine"));
}

// Rewrites a file the user has edited in several places and checks which edits stay.
TEST(NotesFile, RewriteKeepsTheUsersText)
{
    const std::string fresh = fresh_notes_file(region(true), values(), true, false);
    // Rewriting with the same values must change nothing, or a file would grow or shift with each
    // save.
    EXPECT_EQ(rewrite_notes_file(fresh, region(true), values(), true, false), fresh);
    EXPECT_EQ(read_notes_owner_uid(fresh), std::optional<std::string>("0123abcd"));

    // The user adds keys, text above and below the region, and edits inside it.
    std::string edited = fresh;
    // The inserted aliases are the user's own key, but tags is a key the app writes, so the user's
    // second tags entry is expected to disappear.
    edited.replace(edited.find("zolvabooks_uid"), 0, "aliases:\n  - NT\n  - Train\ntags:\n  - mine\n");
    edited.replace(edited.find(REGION_START), 0, "My thoughts\r\n\r\n");
    edited.replace(edited.find("> a passage"), 0, "inside the region\n");
    edited += "\nAfter the region.\n";
    FrontMatterValues v = values();
    v.title = "Night Train, Revised";
    std::string out = rewrite_notes_file(edited, region(true), v, true, false);
    auto y = yaml_of(out);
    EXPECT_EQ(y["title"], "Night Train, Revised");
    EXPECT_EQ(y["aliases"], (platform::Json::array({ "NT", "Train" })));
    EXPECT_EQ(y["tags"], (platform::Json::array({ "sci-fi", "Travel" })));
    EXPECT_LT(out.find("zolvabooks_uid"), out.find("aliases"));
    // Text around the region stays byte for byte, including its CR LF line ends.
    EXPECT_NE(out.find("My thoughts\r\n\r\n" + region(true) + "\nAfter the region.\n"), std::string::npos);
    EXPECT_EQ(out.find("inside the region"), std::string::npos);
}

TEST(NotesFile, RewriteCases)
{
    const std::string R = region(true);
    const std::string F = render_front_matter(values(), false, "");
    struct Case {
        const char* name;
        std::string existing;
        bool frontmatter;
        std::string want;
    };
    // A region counts only with both markers; without its end the old text is kept and a new
    // region follows after a blank line. A front matter that never closes is plain text, and no
    // second one is put before it. The byte order mark goes when the front matter is written anew
    // and stays when it is left alone.
    const Case cases[] = {
        { "end marker deleted", "top\n<!-- zolvabooks:start -->\nold", true,
            F + "top\n<!-- zolvabooks:start -->\nold\n\n" + R },
        { "never closed front matter", "---\ntitle: x\n<!-- zolvabooks:start -->\nold\n<!-- zolvabooks:end -->\n", true,
            "---\ntitle: x\n" + R },
        { "BOM before front matter, on", "\xEF\xBB\xBF---\ntitle: x\n---\n\n" + R, true, F + R },
        { "BOM before front matter, off", "\xEF\xBB\xBF---\ntitle: x\n---\n\n" + R, false, "\xEF\xBB\xBF---\ntitle: x\n---\n\n" + R },
        { "region only, front matter added", "\xEF\xBB\xBF\xEF\xBB\xBF  \n<!-- zolvabooks:start -->\nold\n<!-- zolvabooks:end -->\ntail\n",
            true, F + R + "tail\n" },
        { "text before the region keeps it", "mine\n<!-- zolvabooks:start -->\nold\n<!-- zolvabooks:end -->\n", true,
            F + "mine\n" + R },
        { "user file without region", "mine", true, "mine\n\n" + R },
        { "user file ending in a blank line", "mine\n\n", false, "mine\n\n" + R },
        { "closing dots", "---\nkeep: 1\n...\nbody\n", true,
            render_front_matter(values(), false, "keep: 1\n") + "body\n\n" + R },
        { "empty file", "", true, R },
    };
    for (const auto& c : cases)
        EXPECT_EQ(rewrite_notes_file(c.existing, R, values(), c.frontmatter, false), c.want) << c.name;
}

TEST(NotesFile, KeepRules)
{
    // A key of the app is dropped together with the indented and blank lines that follow it, as
    // with title here. Lines under a user's key stay, and blank lines at the end are cut.
    EXPECT_EQ(surviving_front_matter_lines("title: x\n  more title\n\naliases:\n  - a\n\n- b\nplain words\n\ttabbed\nrating: 3\n\n"),
        "aliases:\n  - a\n\n- b\nplain words\n\ttabbed\n");
    // Keys are compared with case, so "Title" is the user's own.
    EXPECT_EQ(surviving_front_matter_lines("Title: kept\nzolvabooks_uid: x\n"), "Title: kept\n");
}
