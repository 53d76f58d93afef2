/*
 * Feeds small FB2 documents, built in memory, through embed_fb2_metadata and checks the bytes that
 * come back, partly by loading them again with read_fb2_metadata and partly by searching for exact
 * text. The helpers at the top supply the parts: a book with replaceable sections, a metadata
 * record full of awkward values and a real JPEG. Tests that expect success go through embed_plain,
 * which reports a failure itself, while tests that expect an error or need a zip call the writer
 * directly. The expected strings include indentation and line breaks, so a change of layout in the
 * writer shows up here too.
 */
#include "meta/Fb2Metadata.h"
#include "meta/Fb2Writer.h"

#include "meta/tests/TempDir.h"
#include "meta/tests/ZipRead.h"
#include "reader/tests/ZipBuilder.h"

#include <unicode/ucnv.h>

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>

using namespace meta;
using reader::test::FakeEntry;

namespace {

// The arguments are pasted in unescaped and without added whitespace, so callers supply their own
// markup and line ends. That lets a test match text running right up to "</title-info>".
// publish_info lands between title-info and document-info, and tail lands after the body, where
// FB2 keeps its binaries. The default root attributes bind the prefix l to xlink, which the l:href
// in kTitleInfo needs.
std::string document(const std::string& title_info, const std::string& publish_info = "",
    const std::string& root_attrs = R"( xmlns="http://www.gribuser.ru/xml/fictionbook/2.0" xmlns:l="http://www.w3.org/1999/xlink")",
    const std::string& tail = "")
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<FictionBook" + root_attrs + ">\n  <description>\n    <title-info>"
        + title_info + "</title-info>\n" + publish_info
        + "    <document-info><program-used>x</program-used></document-info>\n  </description>\n"
          "  <body><section><p>Text &amp; more.</p></section></body>\n"
        + tail + "</FictionBook>\n";
}

// Mixes elements that record() replaces, such as genre, author and sequence, with keywords and
// src-lang, which it has no value for and which must survive the rewrite.
const std::string kTitleInfo = R"(
      <genre>old_genre</genre>
      <author><first-name>Old</first-name><last-name>Author</last-name></author>
      <book-title>Old Title</book-title>
      <keywords>kept, words</keywords>
      <date>1999</date>
      <coverpage><image l:href="#own.jpg"/></coverpage>
      <lang>ru</lang>
      <src-lang>de</src-lang>
      <sequence name="Old" number="1"/>
    )";

std::vector<std::uint8_t> bytes_of(std::string_view s) { return { s.begin(), s.end() }; }

std::string str(const std::vector<std::uint8_t>& b) { return { b.begin(), b.end() }; }

// A missing or unreadable file gives an empty vector and no error, which is why the round trip
// asserts that the bytes are not empty before it uses them.
std::vector<std::uint8_t> jpeg()
{
    std::ifstream in(std::string(ZB_SOURCE_DIR) + "/meta/tests/data/cover.jpg", std::ios::binary);
    return { std::istreambuf_iterator<char>(in), {} };
}

// Nearly every value carries a rule that the round trip checks: blank entries vanish, the editor
// is not written, and the description splits at its line breaks into trimmed paragraphs.
EmbedMeta record()
{
    EmbedMeta m;
    m.title = "Salt & Pepper";
    m.authors = { { "Jones, Mary Ann Beth", std::nullopt, PersonRole::author }, { "Cher", std::nullopt, PersonRole::author },
        { "Tom Translator", std::nullopt, PersonRole::translator }, { "Ed Editor", std::nullopt, PersonRole::editor } };
    // The index 2.0 must be printed as "2" and 1.5 as "1.5", NaN stands for a series without a
    // number attribute, and the series with a blank name is left out.
    m.series = { { 2.0, "Harbour" }, { 1.5, "Coast" }, { std::nan(""), "Plain" }, { 1.0, " " } };
    m.tags = { "sf", " ", "adventure" };
    m.languages = { "en" };
    // The scheme matches in any case and the first number wins, so 9780306406157 is written and
    // 9781234567897 is not.
    m.identifiers = { { "ISBN", "9780306406157" }, { "isbn", "9781234567897" } };
    m.description = "First <line>\n\n  Second & last  ";
    m.publisher = "Dock Press";
    m.published = "2019-07-01";
    return m;
}

// A failed embed is recorded here and gives an empty string. Checks that some text is absent would
// pass on that empty string, so this EXPECT_TRUE is what reveals the failure to them.
std::string embed_plain(const std::string& doc, const std::optional<EmbedMeta>& meta, const EmbedCover& cover = {})
{
    auto r = embed_fb2_metadata(bytes_of(doc), meta, cover);
    EXPECT_TRUE(r) << (r ? 0 : int(r.error()));
    return r ? str(*r) : std::string();
}

// Checks the same output twice over: first what the reader makes of it, then the literal text,
// since a reader that tolerates odd markup could hide a writing mistake.
TEST(Fb2Writer, RoundTripThroughTheReader)
{
    test::TempDir dir("fb2-writer");
    const auto cover_bytes = jpeg();
    ASSERT_FALSE(cover_bytes.empty());
    const std::string out = embed_plain(document(kTitleInfo), record(), EmbedCover { cover_bytes, "image/jpeg" });

    FileMetadata back = read_fb2_metadata(dir.write("book.fb2", bytes_of(out)));
    EXPECT_FALSE(back.problem);
    EXPECT_EQ(back.title, "Salt & Pepper");
    std::vector<std::pair<std::string, PersonRole>> people;
    for (const auto& p : back.people)
        people.emplace_back(p.name, p.role);
    // The name stored as "Jones, Mary Ann Beth" is split into first, middle and last name on
    // writing and joined in reading order on loading. The editor has no place in this list because
    // no element is written for him.
    std::vector<std::pair<std::string, PersonRole>> want = { { "Mary Ann Beth Jones", PersonRole::author },
        { "Cher", PersonRole::author }, { "Tom Translator", PersonRole::translator } };
    EXPECT_EQ(people, want);
    EXPECT_EQ(back.series.front(), (MetaSeries { 2.0, "Harbour" }));
    EXPECT_EQ(back.tags, (std::vector<std::string> { "sf", "adventure" }));
    EXPECT_EQ(back.languages, (std::vector<std::string> { "en" }));
    EXPECT_EQ(back.publisher, "Dock Press");
    // The writer puts the full 2019-07-01 into the title-info date and only 2019 into the
    // publish-info year; the loaded record shows the year.
    EXPECT_EQ(back.published, "2019");
    EXPECT_EQ(back.identifiers, (std::vector<MetaIdentifier> { { "isbn", "9780306406157" } }));
    EXPECT_EQ(back.description, "First <line> Second & last"); // the loader joins paragraphs
    ASSERT_TRUE(back.cover);
    EXPECT_EQ(back.cover->bytes, cover_bytes);

    // The exact lines of the rebuilt title-info and the kept parts.
    EXPECT_NE(out.find("<title-info>\n      <genre>sf</genre>\n      <genre>adventure</genre>\n      <author><first-name>Mary"
                       "</first-name><middle-name>Ann Beth</middle-name><last-name>Jones</last-name></author>\n"
                       "      <author><nickname>Cher</nickname></author>\n"
                       "      <book-title>Salt &amp; Pepper</book-title>\n      <annotation>\n        <p>First &lt;line&gt;</p>\n"
                       "        <p>Second &amp; last</p>\n      </annotation>\n      <keywords>kept, words</keywords>\n"
                       "      <date>2019-07-01</date>\n      <coverpage><image l:href=\"#zolva-cover.jpg\"/></coverpage>\n"
                       "      <lang>en</lang>\n      <src-lang>de</src-lang>\n"
                       "      <translator><first-name>Tom</first-name><last-name>Translator</last-name></translator>\n"
                       "      <sequence name=\"Harbour\" number=\"2\"/>\n      <sequence name=\"Coast\" number=\"1.5\"/>\n"
                       "      <sequence name=\"Plain\"/>\n    </title-info>"),
        std::string::npos)
        << out;
    EXPECT_EQ(out.find("Ed Editor"), std::string::npos);
    // The source has no publish-info, so a new one is expected as the last child of description,
    // after document-info.
    EXPECT_NE(out.find("<publish-info>\n      <publisher>Dock Press</publisher>\n      <year>2019</year>\n"
                       "      <isbn>9780306406157</isbn>\n    </publish-info>\n  </description>"),
        std::string::npos)
        << out;
    EXPECT_NE(out.find("<body><section><p>Text &amp; more.</p></section></body>"), std::string::npos);

    // Twice: still one embedded cover.
    const std::string twice = embed_plain(out, record(), EmbedCover { cover_bytes, "image/jpeg" });
    // Equal first and last positions mean there is at most one match. Two failed searches would
    // also compare equal, so the next check proves that there is one.
    EXPECT_EQ(twice.find("id=\"zolva-cover.jpg\""), twice.rfind("id=\"zolva-cover.jpg\""));
    EXPECT_NE(twice.find("id=\"zolva-cover.jpg\""), std::string::npos);
}

// Input is decoded by its declared encoding, and each successful edit here comes out as UTF-8
// under one uniform declaration, whatever the source had.
TEST(Fb2Writer, EncodingsAndDeclarations)
{
    const std::string utf8 = document("<book-title>Книга</book-title><lang>ru</lang>");
    // Windows-1251 uses one byte per character, so twice the UTF-8 length is ample room; the
    // returned length then cuts the buffer to the bytes really written.
    auto to_1251 = [](const std::string& s) {
        UErrorCode status = U_ZERO_ERROR;
        std::string out(s.size() * 2, '\0');
        int32_t n = ucnv_convert("windows-1251", "UTF-8", out.data(), int32_t(out.size()), s.data(), int32_t(s.size()),
            &status);
        out.resize(std::size_t(n));
        return out;
    };
    std::string cp1251 = to_1251(utf8);
    // The declaration is plain ASCII and reads the same in both encodings, so it can still be
    // found and renamed after the conversion. The 5 is the length of "utf-8".
    cp1251.replace(cp1251.find("utf-8"), 5, "windows-1251");
    EmbedMeta m;
    m.title = "Книга";
    const std::string converted = embed_plain(cp1251, m);
    EXPECT_TRUE(converted.starts_with("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<FictionBook"));
    EXPECT_NE(converted.find("<book-title>Книга</book-title>"), std::string::npos);

    std::string undeclared = to_1251(utf8);
    // Dropping the first line leaves Windows-1251 bytes with no encoding named. XML then assumes
    // UTF-8, in which these Cyrillic bytes are malformed.
    undeclared.erase(0, undeclared.find('\n') + 1);
    std::string bad_utf8 = utf8;
    // The first letter takes two bytes in UTF-8, so exactly that letter is overwritten, with two
    // byte values that can't occur in UTF-8.
    bad_utf8.replace(bad_utf8.find("Книга"), 2, "\xFF\xFE");
    // The third document is well encoded but closes annotation while its paragraph is still open.
    // Encoding faults and markup faults must give the same error.
    for (const auto& bad : { undeclared, bad_utf8, document("<book-title>x</book-title><annotation><p>open</annotation>") }) {
        auto r = embed_fb2_metadata(bytes_of(bad), m, {});
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error(), EmbedError::bad_xml);
    }

    std::string single = utf8;
    // The newline stays, as only the text before it is replaced. With a byte order mark in front,
    // the output must still begin directly with the double-quoted declaration, so the mark is
    // dropped.
    single.replace(0, single.find('\n'), "<?xml version='1.0' encoding='utf-8'?>");
    EXPECT_TRUE(embed_plain("\xEF\xBB\xBF" + single, m).starts_with("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Fiction"));
    std::string none = utf8.substr(utf8.find('\n') + 1);
    EXPECT_TRUE(embed_plain(none, m).starts_with("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<FictionBook"));

    // Nothing to write: the bytes come back, whatever they are, below the limit.
    EXPECT_EQ(embed_plain("not a book", std::nullopt), "not a book");
    // One byte over the limit is refused even when there is nothing to embed, so the size check
    // has to come before the shortcut that returns the input.
    std::vector<std::uint8_t> huge(kMaxEmbedFb2 + 1, ' ');
    EXPECT_EQ(embed_fb2_metadata(huge, std::nullopt, {}).error(), EmbedError::too_large);
}

// With a comma, the part before it is the last name; without one, the last word is. The first
// remaining word becomes the first name and the others together the middle name. A single word, or
// a name with nothing after its comma, is kept whole as a nickname.
TEST(Fb2Writer, PeopleLines)
{
    const std::pair<const char*, const char*> cases[] = {
        { "Jones, Mary Ann Beth",
            "<author><first-name>Mary</first-name><middle-name>Ann Beth</middle-name><last-name>Jones</last-name></author>" },
        { "Jones, Mary", "<author><first-name>Mary</first-name><last-name>Jones</last-name></author>" },
        { "Plato", "<author><nickname>Plato</nickname></author>" },
        { "Plato,", "<author><nickname>Plato,</nickname></author>" },
        { "Jean Paul Sartre",
            "<author><first-name>Jean</first-name><middle-name>Paul</middle-name><last-name>Sartre</last-name></author>" },
        { "A & B", "<author><first-name>A</first-name><middle-name>&amp;</middle-name><last-name>B</last-name></author>" },
    };
    for (const auto& [name, want] : cases)
        EXPECT_EQ(write_person_element("", "author", name), "      " + std::string(want) + "\n") << name;
    // The namespace prefix goes on the child elements as well as the outer one, in both opening
    // and closing tags.
    EXPECT_EQ(write_person_element("fb:", "translator", "Al Bo"),
        "      <fb:translator><fb:first-name>Al</fb:first-name><fb:last-name>Bo</fb:last-name></fb:translator>\n");
    // A blank name gives no element at all, so callers can append the result without a check.
    EXPECT_EQ(write_person_element("", "author", "  "), "");
}

// Each case lists text that must appear and text that must not, which pins down when an old field
// is kept, replaced or removed.
TEST(Fb2Writer, PublishInfoAndFields)
{
    EmbedMeta plain;
    plain.title = "";
    EmbedMeta dated;
    dated.title = "T";
    // Two digits are too few for a year: the date is written as it stands, but no year element is.
    dated.published = "19";
    // The blank number comes first and ends the search, so the good number behind it is not used.
    dated.identifiers = { { "isbn", " " }, { "isbn", "9781234567897" } };
    EmbedMeta blank_lang;
    blank_lang.title = "T";
    // Only the first language counts. As it is blank, the document's own lang stays, and "fr" is
    // not tried in its place.
    blank_lang.languages = { " ", "fr" };
    struct Case {
        const char* what;
        std::string doc;
        EmbedMeta meta;
        std::vector<std::string> present;
        std::vector<std::string> absent;
    };
    // The raw string runs on to the next line so that the block ends with a newline, as document()
    // expects of its publish_info.
    const std::string full_publish = R"(    <publish-info><book-name>BN</book-name><publisher>Old P</publisher><city>Town</city><year>1990</year><isbn>1</isbn><sequence name="PS"/></publish-info>
)";
    // Without tags the old genres are removed and not restored, while a missing language leaves
    // the old one alone. Publisher, year and isbn belong to the record and go when it has none,
    // but book-name, city and sequence stay. A publish-info is not created just to be empty, nor
    // is an empty one removed. In a document with prefixed tags the new elements must take the
    // same prefix.
    const Case cases[] = {
        { "empty title still written, genres gone", document(kTitleInfo), plain, { "<book-title></book-title>", "<lang>ru</lang>" },
            { "genre", "publish-info" } },
        { "short date has no year, blank isbn ends the search", document(kTitleInfo), dated,
            { "<date>19</date>" }, { "<year>", "<isbn>", "publish-info" } },
        { "blank first language keeps the old one", document(kTitleInfo), blank_lang, { "<lang>ru</lang>" }, { "fr" } },
        { "no old lang and a blank one: none", document("<book-title>x</book-title>"), blank_lang, {}, { "<lang>" } },
        { "self-closing publish-info stays", document(kTitleInfo, "    <publish-info/>\n"), plain,
            { "<publish-info/>" }, {} },
        { "old publish-info keeps book-name, city and sequences", document(kTitleInfo, full_publish), plain,
            { "<publish-info>\n      <book-name>BN</book-name>\n      <city>Town</city>\n      <sequence name=\"PS\"/>\n    </publish-info>" },
            { "Old P", "1990", "<isbn>" } },
        { "prefixed document", "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<fb:FictionBook xmlns:fb=\"http://www.gribuser.ru/xml/fictionbook/2.0\"><fb:description><fb:title-info><fb:book-title>x</fb:book-title></fb:title-info></fb:description><fb:body><fb:section><fb:p>t</fb:p></fb:section></fb:body></fb:FictionBook>",
            dated, { "<fb:book-title>T</fb:book-title>", "<fb:date>19</fb:date>" }, {} },
    };
    for (const auto& c : cases) {
        const std::string out = embed_plain(c.doc, c.meta);
        for (const auto& p : c.present)
            EXPECT_NE(out.find(p), std::string::npos) << c.what << ": " << p << "\n" << out;
        for (const auto& a : c.absent)
            EXPECT_EQ(out.find(a), std::string::npos) << c.what << ": " << a << "\n" << out;
    }
}

// With no metadata record, the rest of title-info must stay as it was and only the coverpage, the
// binary and, if needed, the xlink declaration change.
TEST(Fb2Writer, CoverOnly)
{
    const auto cover_bytes = jpeg();
    struct Case {
        const char* what;
        std::string doc;
        std::string media;
        std::string present;
    };
    const std::string no_xlink = R"( xmlns="http://www.gribuser.ru/xml/fictionbook/2.0")";
    // The PNG cover gets the name zolva-cover.png, while the GIF one is named .jpg although its
    // content-type still says image/gif. A new coverpage goes before lang, or to the end of
    // title-info when there is no lang. An xlink prefix already bound on the root is reused, and l
    // is declared only when there is none.
    const Case cases[] = {
        { "self-closing coverpage replaced", document("<book-title>x</book-title><coverpage/><lang>en</lang>"), "image/png",
            "<book-title>x</book-title><coverpage><image l:href=\"#zolva-cover.png\"/></coverpage><lang>en</lang>" },
        { "before lang", document("<book-title>x</book-title><lang>en</lang>"), "image/gif",
            "<coverpage><image l:href=\"#zolva-cover.jpg\"/></coverpage><lang>en</lang>" },
        { "xlink prefix used",
            document("<book-title>x</book-title>", "", no_xlink + R"( xmlns:xlink="http://www.w3.org/1999/xlink")"),
            "image/jpeg", "<image xlink:href=\"#zolva-cover.jpg\"/></coverpage></title-info>" },
        { "declaration added when missing", document("<book-title>x</book-title>", "", no_xlink), "image/jpeg",
            "fictionbook/2.0\" xmlns:l=\"http://www.w3.org/1999/xlink\">" },
    };
    for (const auto& c : cases) {
        const std::string out = embed_plain(c.doc, std::nullopt, EmbedCover { cover_bytes, c.media });
        EXPECT_NE(out.find(c.present), std::string::npos) << c.what << "\n" << out;
        EXPECT_NE(out.find("<binary id=\"zolva-cover."), std::string::npos) << c.what;
        EXPECT_NE(out.find("content-type=\"" + c.media + "\""), std::string::npos) << c.what;
    }

    // The book's own cover binary stays; an earlier embedded one (any case) goes.
    const std::string earlier = document("<book-title>x</book-title><coverpage><image l:href=\"#own.jpg\"/></coverpage>",
        "", R"( xmlns="http://www.gribuser.ru/xml/fictionbook/2.0" xmlns:l="http://www.w3.org/1999/xlink")",
        "  <binary id=\"own.jpg\" content-type=\"image/jpeg\">AAAA</binary>\n"
        "  <binary id=\"ZOLVA-COVER.PNG\" content-type=\"image/png\">AAAA</binary>\n");
    const std::string out = embed_plain(earlier, std::nullopt, EmbedCover { cover_bytes, "image/jpeg" });
    EXPECT_NE(out.find("<binary id=\"own.jpg\""), std::string::npos);
    EXPECT_EQ(out.find("ZOLVA-COVER.PNG"), std::string::npos);
    // The old link must be gone although the picture it pointed to is still in the file.
    EXPECT_EQ(out.find("#own.jpg"), std::string::npos);
    EXPECT_NE(out.find("<coverpage><image l:href=\"#zolva-cover.jpg\"/></coverpage>"), std::string::npos);
}

// In an archive only the book entry is rewritten. The other files are copied, and the result must
// still load as a zipped book.
TEST(Fb2Writer, Zipped)
{
    test::TempDir dir("fb2-zip");
    FakeEntry locked { "other.txt", "x" };
    // Bit 0 of a zip entry's flags marks it as encrypted.
    locked.flags = 1;
    const std::string doc = document(kTitleInfo);
    // The first entry also ends in .fb2 but lies under __MACOSX, so taking the first match by
    // extension would edit the wrong file. The folder entry doesn't appear in the output.
    auto zipped = reader::test::build_zip({ { "__MACOSX/._book.fb2", "junk" }, { "folder/", "", false },
        { "book.fb2", doc }, { "notes.txt", "keep" } });
    auto out = embed_fb2_metadata(zipped, record(), {});
    ASSERT_TRUE(out) << int(out.error());
    auto zip = test::read_zip(*out);
    EXPECT_EQ(zip.names, (std::vector<std::string> { "__MACOSX/._book.fb2", "book.fb2", "notes.txt" }));
    EXPECT_EQ(zip.text["__MACOSX/._book.fb2"], "junk");
    EXPECT_NE(zip.text["book.fb2"].find("<book-title>Salt &amp; Pepper</book-title>"), std::string::npos);
    FileMetadata back = read_fb2_metadata(dir.write("book.fb2.zip", *out));
    EXPECT_EQ(back.title, "Salt & Pepper");

    struct Case {
        const char* what;
        std::vector<FakeEntry> entries;
        EmbedError error;
    };
    // One encrypted entry stops the whole embed, even if the book itself is readable. The 3 << 20
    // adds 3145728 spaces to a valid book, enough to be refused for size. Two entries with the
    // same name are refused too, since neither can be picked as the book.
    const Case cases[] = {
        { "encrypted entry", { { "book.fb2", doc }, locked }, EmbedError::drm },
        { "no document", { { "notes.txt", "x" } }, EmbedError::bad_xml },
        { "bomb", { { "book.fb2", doc + std::string(3 << 20, ' ') } }, EmbedError::too_large },
        { "traversal name twice", { { "book.fb2", doc }, { "book.fb2", doc } }, EmbedError::unreadable },
    };
    for (const auto& c : cases) {
        auto r = embed_fb2_metadata(reader::test::build_zip(c.entries), record(), {});
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error(), c.error) << c.what;
    }
}

} // namespace

namespace {

// Tries the writer on FB2 made by another program, whose layout differs from that of document().
// It needs a shell and is skipped where pandoc can't be found.
TEST(Fb2Writer, PandocBook)
{
    if (std::system("command -v pandoc >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "pandoc is not installed";
    test::TempDir dir("fb2-pandoc");
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // pandoc opens the file.
    std::ofstream(dir.path() / "book.md") << "---\ntitle: Old\nauthor: Some Body\nlang: de\n---\n\n# One\n\nText.\n";
    const std::string cmd = "pandoc '" + (dir.path() / "book.md").string() + "' -t fb2 -o '"
        + (dir.path() / "in.fb2").string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream in(dir.path() / "in.fb2", std::ios::binary);
    std::vector<std::uint8_t> source { std::istreambuf_iterator<char>(in), {} };
    const auto cover_bytes = jpeg();
    auto out = embed_fb2_metadata(source, record(), EmbedCover { cover_bytes, "image/jpeg" });
    ASSERT_TRUE(out) << int(out.error());
    FileMetadata back = read_fb2_metadata(dir.write("out.fb2", *out));
    EXPECT_FALSE(back.problem);
    EXPECT_EQ(back.title, "Salt & Pepper");
    // Must be an ASSERT, because calling front() on an empty vector is undefined.
    ASSERT_FALSE(back.people.empty());
    EXPECT_EQ(back.people.front().name, "Mary Ann Beth Jones");
    EXPECT_EQ(back.languages, (std::vector<std::string> { "en" }));
    ASSERT_TRUE(back.cover);
    EXPECT_EQ(back.cover->bytes, cover_bytes);
}

} // namespace
