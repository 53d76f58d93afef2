/*
 * Rewrites the metadata block of package documents and judges the result in three ways: by exact
 * text fragments, by the values the project's own reader gets back, and by running the rewrite on
 * its own output to see that it settles. Inputs are assembled by package, go through rewrite,
 * which expects success, and may then pass to parsed or read_back. Two tables hold the field rules
 * and the choice of the unique identifier, one input per row. Refused inputs call
 * rewrite_opf_metadata directly.
 */
#include "meta/OpfMetadata.h"
#include "meta/OpfRewrite.h"

#include "meta/EpubRewrite.h"

#include "reader/Package.h"
#include "xml/Parser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace meta;

namespace {

// The defaults give a version 3.0 package with both prefixes declared and "uid" named as the
// unique identifier, so metadata passed in should normally hold an identifier with that id. To
// test a self-closed metadata element, pass it as metadata_open together with an empty
// metadata_close.
std::string package(const std::string& metadata, const std::string& package_attrs =
    R"( xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:opf="http://www.idpf.org/2007/opf" unique-identifier="uid")",
    const std::string& metadata_open = "<metadata>", const std::string& metadata_close = "</metadata>")
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\""
        + package_attrs + ">\n  " + metadata_open + metadata + metadata_close
        + "\n  <manifest><item id=\"a\" href=\"a.xhtml\" media-type=\"application/xhtml+xml\"/></manifest>\n"
          "  <spine><itemref idref=\"a\"/></spine>\n</package>\n";
}

std::string rewrite(const std::string& text, const EmbedMeta& meta, bool obfuscated = false)
{
    auto r = rewrite_opf_metadata(text, meta, obfuscated);
    EXPECT_TRUE(r) << text;
    // A refused rewrite yields an empty string, so the test carries on and its later searches fail
    // with a message instead of dereferencing an error.
    return r ? *r : std::string();
}

reader::PackageDocument parsed(const std::string& text)
{
    // The plain XML parse comes first and catches malformed output on its own, independent of what
    // the package reader accepts. The reader then runs with the limits the embedding code uses.
    EXPECT_TRUE(xml::xml_parse_document(text)) << text;
    auto p = reader::parse_package_document(reader::as_bytes(text), "OEBPS/content.opf", embed_reader_limits());
    EXPECT_TRUE(p) << text;
    return p ? *p : reader::PackageDocument {};
}

// Without a metadata element the record stays at its defaults, and the callers' comparisons fail
// in the ordinary way.
FileMetadata read_back(const std::string& text)
{
    FileMetadata record;
    auto p = parsed(text);
    if (p.metadata)
        read_opf_metadata(*p.metadata, record);
    return record;
}

std::size_t count(const std::string& text, const std::string& what)
{
    std::size_t n = 0;
    for (std::size_t i = text.find(what); i != std::string::npos; i = text.find(what, i + 1))
        ++n;
    return n;
}

// Mixes what a rewrite must cut with what it must keep: the unique identifier and its refinement,
// the XML comment and the modification stamp stay. "Old" occurs in the title, the publisher and
// the series, so one search for that word covers three cuts.
const std::string kOld = R"(
    <dc:identifier id="uid">urn:uuid:1b4e28ba-2fa1-11d2-883f-0016d3cca427</dc:identifier>
    <dc:identifier opf:scheme="ISBN">9780000000002</dc:identifier>
    <dc:title id="t">Old</dc:title>
    <meta refines="#t" property="title-type">main</meta>
    <meta refines="#uid" property="identifier-type">uuid</meta>
    <!-- keep me -->
    <dc:creator opf:role="aut">Someone Else</dc:creator>
    <dc:language>de</dc:language>
    <dc:publisher>Old House</dc:publisher>
    <dc:date opf:event="modification">2001</dc:date>
    <meta name="calibre:series" content="Old Series"/>
    <meta property="dcterms:modified">2020-01-01T00:00:00Z</meta>
  )";

EmbedMeta full()
{
    EmbedMeta m;
    m.title = "Salt & Pepper";
    m.subtitle = "A & B";
    // The second author has a blank name and must vanish, which leaves three people out of four.
    m.authors = { { "Ann Author", "Author, Ann", PersonRole::author }, { " ", std::nullopt, PersonRole::author },
        { "Tom Translator", std::nullopt, PersonRole::translator }, { "Ed Editor", std::nullopt, PersonRole::editor } };
    m.series = { { 2.0, "The Series" }, { 1.5, "Other" } };
    m.tags = { "Fantasy", " ", "Sea" };
    m.languages = { "en" };
    // The uuid is the sample's unique identifier in capitals, so recognising it as a duplicate
    // takes a comparison that ignores case and the urn:uuid: prefix.
    m.identifiers = { { "ISBN", "9781234567897" }, { "doi", "10.1000/182" }, { "uuid", "1B4E28BA-2FA1-11D2-883F-0016D3CCA427" } };
    m.description = "One line";
    m.publisher = "New House";
    m.published = "2019-07-01";
    return m;
}

TEST(OpfRewrite, RoundTripThroughTheReader)
{
    const std::string out = rewrite(package(kOld), full());
    FileMetadata back = read_back(out);
    EXPECT_EQ(back.title, "Salt & Pepper");
    EXPECT_EQ(back.subtitle, "A & B");
    ASSERT_EQ(back.people.size(), 3u);
    EXPECT_EQ(back.people[0], (MetaPerson { "Ann Author", "Author, Ann", PersonRole::author }));
    EXPECT_EQ(back.people[1].role, PersonRole::translator);
    EXPECT_EQ(back.people[2].role, PersonRole::editor);
    EXPECT_EQ(back.languages, (std::vector<std::string> { "en" }));
    EXPECT_EQ(back.publisher, "New House");
    EXPECT_EQ(back.published, "2019-07-01");
    EXPECT_EQ(back.description, "One line");
    EXPECT_EQ(back.tags, (std::vector<std::string> { "Fantasy", "Sea" }));
    // ASSERT is needed because the next lines index into the vector; a shorter one would be read
    // out of bounds.
    ASSERT_GE(back.series.size(), 2u);
    EXPECT_EQ(back.series[0], (MetaSeries { 2.0, "The Series" }));
    EXPECT_EQ(back.series[1], (MetaSeries { 1.5, "Other" }));
    // The unique identifier survives; the new uuid duplicates it and is not written.
    EXPECT_NE(out.find(R"(<dc:identifier id="uid">urn:uuid:1b4e28ba)"), std::string::npos);
    // Ids follow the position in the record's list, not the number of elements written. The uuid
    // is third, so skipping it means zolva-id-3 is absent.
    EXPECT_EQ(out.find("zolva-id-3"), std::string::npos);
    EXPECT_NE(out.find(R"(<dc:identifier id="zolva-id-1">9781234567897</dc:identifier>)"), std::string::npos);
    EXPECT_NE(out.find(R"(<meta refines="#zolva-id-1" property="identifier-type">ISBN</meta>)"), std::string::npos);
    EXPECT_NE(out.find(R"(<dc:identifier id="zolva-id-2">urn:doi:10.1000/182</dc:identifier>)"), std::string::npos);
    // The leading blank limits the search to attributes with the opf prefix; the xmlns:opf
    // declaration does not match it. Roles, schemes and events of the old elements must all be
    // gone in the 3.0 form.
    EXPECT_EQ(out.find(" opf:"), std::string::npos);
    EXPECT_EQ(out.find("9780000000002"), std::string::npos);
    // Cut with their refinements: the old title and its meta; kept: the rest.
    EXPECT_EQ(out.find("Old"), std::string::npos);
    EXPECT_NE(out.find(R"(<meta refines="#uid" property="identifier-type">uuid</meta>)"), std::string::npos);
    EXPECT_NE(out.find("<!-- keep me -->"), std::string::npos);
    EXPECT_NE(out.find("dcterms:modified"), std::string::npos);
    // The closing quote keeps calibre:series_index out of the count. Two series are written as
    // collections, but one calibre pair is allowed, and its index 2.0 appears as "2".
    EXPECT_EQ(count(out, "calibre:series\""), 1u);
    EXPECT_NE(out.find(R"(<meta name="calibre:series_index" content="2"/>)"), std::string::npos);
    EXPECT_NE(out.find("\n    <dc:title id=\"zolva-title\">Salt &amp; Pepper</dc:title>"), std::string::npos);
    // The calibre index is the last element written, and the closing tag returns to its own line
    // with two spaces.
    EXPECT_NE(out.find("content=\"2\"/>\n  </metadata>"), std::string::npos);
    EXPECT_EQ(parsed(out).unique_identifier, "urn:uuid:1b4e28ba-2fa1-11d2-883f-0016d3cca427");

    // A second run replaces what the first wrote.
    EXPECT_EQ(rewrite(out, full()), out);
}

TEST(OpfRewrite, Epub2Form)
{
    std::string text = package(kOld);
    // The version is swapped in the finished text; 13 is the length of version="3.0".
    text.replace(text.find("version=\"3.0\""), 13, "version=\"2.0\"");
    const std::string out = rewrite(text, full());
    EXPECT_EQ(out.find("refines=\"#zolva"), std::string::npos);
    EXPECT_EQ(out.find("belongs-to-collection"), std::string::npos);
    // Role and sort name become attributes of the creator here, where the 3.0 form puts such
    // details into refining metas.
    EXPECT_NE(out.find(R"(<dc:creator id="zolva-person-1" opf:role="aut" opf:file-as="Author, Ann">Ann Author</dc:creator>)"),
        std::string::npos);
    EXPECT_NE(out.find(R"(<dc:identifier id="zolva-id-1" opf:scheme="ISBN">9781234567897</dc:identifier>)"),
        std::string::npos);
    EXPECT_NE(out.find(R"(<dc:date opf:event="publication">2019-07-01</dc:date>)"), std::string::npos);
    FileMetadata back = read_back(out);
    EXPECT_EQ(back.title, "Salt & Pepper");
    ASSERT_EQ(back.people.size(), 3u);
    EXPECT_EQ(back.people[0], (MetaPerson { "Ann Author", "Author, Ann", PersonRole::author }));
    EXPECT_EQ(back.people[1].role, PersonRole::translator);
    // The second series is lost in this form: with no collections, the calibre pair is what
    // carries a series, and it holds one.
    EXPECT_EQ(back.series, (std::vector<MetaSeries> { { 2.0, "The Series" } }));
    EXPECT_EQ(rewrite(out, full()), out);
}

TEST(OpfRewrite, NamespacesAndPrefixes)
{
    EmbedMeta m;
    m.title = "T";
    // A series without a number must produce its name alone, with no group-position.
    m.series = { { std::nullopt, "S" } };
    // Neither prefix is declared in this input, so both declarations are appended to the package
    // tag after its existing attributes.
    const std::string bare = rewrite(package("<dc:title>x</dc:title>", " unique-identifier=\"uid\""), m);
    EXPECT_NE(bare.find(R"(version="3.0" unique-identifier="uid" xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:opf="http://www.idpf.org/2007/opf">)"),
        std::string::npos);

    // Here the metadata element declares the prefixes itself. The package tag must then stay
    // untouched, and new metas take the opf prefix of the element they are placed in.
    const std::string on_metadata = package("", " unique-identifier=\"uid\"",
        R"(<opf:metadata xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:opf="http://www.idpf.org/2007/opf">)",
        "</opf:metadata>");
    const std::string out = rewrite(on_metadata, m);
    EXPECT_NE(out.find("version=\"3.0\" unique-identifier=\"uid\">"), std::string::npos);
    EXPECT_NE(out.find(R"(<opf:meta property="belongs-to-collection" id="zolva-series-1">S</opf:meta>)"),
        std::string::npos);
    EXPECT_NE(out.find(R"(<opf:meta name="calibre:series" content="S"/>)"), std::string::npos);
    EXPECT_EQ(out.find("group-position"), std::string::npos);
}

// Every row rewrites one metadata string with one record, then looks for fragments that must and
// must not occur in the output.
TEST(OpfRewrite, FieldRules)
{
    struct Case {
        const char* what;
        std::string metadata;
        EmbedMeta meta;
        std::vector<std::string> present;
        std::vector<std::string> absent;
    };
    // Besides having no languages, this record has no publisher or description. An empty language
    // list leaves the old elements alone, while a missing publisher or description removes them.
    EmbedMeta no_languages;
    no_languages.title = "T";
    // A list holding a blank entry is not an empty list: it counts as a decision about languages,
    // so the old ones are cut and nothing replaces them.
    EmbedMeta blank_language = no_languages;
    blank_language.languages = { " " };
    // The title is left unset. The old title is still cut, and the subtitle is not written, since
    // it needs a title beside it.
    EmbedMeta blank_title;
    blank_title.subtitle = "Sub";
    EmbedMeta ids;
    // Six entries, numbered by position. The first keeps its DOI: prefix and is typed DOI. The
    // second equals the unique identifier once urn:isbn: is ignored, so it is skipped. The third
    // gains urn:uuid:, and the fourth has its scheme lowered to "custom" and its ampersand
    // escaped. The fifth has no scheme and the sixth no value, so neither is written.
    ids.identifiers = { { "doi", "DOI:10.1/x" }, { "isbn", "urn:isbn:9780306406157" }, { "uuid", "abc" },
        { "Custom", "v&1" }, { "", "x" }, { "isbn", " " } };
    EmbedMeta odd_series;
    // Values that are not finite must not reach the text; the names are written without any
    // position.
    odd_series.series = { { std::numeric_limits<double>::quiet_NaN(), "N" }, { INFINITY, "I" } };
    EmbedMeta blank_first_series;
    // The blank entry is dropped, yet the second keeps its number 2 and does not inherit the
    // calibre pair, which belongs to the first entry of the list.
    blank_first_series.series = { { 1.0, " " }, { 2.0, "Second" } };
    const std::string uid = R"(<dc:identifier id="uid">9780306406157</dc:identifier>)";
    // The last two rows concern nesting. In one wrapper, identifiers are sorted out as usual and
    // the unique one stays. Five wrappers deep, the old title is copied as it stands although the
    // record brings a new one.
    const Case cases[] = {
        { "languages untouched without a list", uid + "<dc:language>fr</dc:language>", no_languages,
            { "<dc:language>fr</dc:language>" }, {} },
        { "a blank language cuts them", uid + "<dc:language>fr</dc:language>", blank_language, {},
            { "dc:language" } },
        { "no publisher in the record still cuts", uid + "<dc:publisher>P</dc:publisher><dc:description>D</dc:description>",
            no_languages, {}, { "dc:publisher", "dc:description" } },
        { "blank title suppresses the subtitle", uid + "<dc:title>Old</dc:title>", blank_title, {},
            { "dc:title", "Sub" } },
        { "identifier forms", uid, ids,
            { R"(<dc:identifier id="zolva-id-1">DOI:10.1/x</dc:identifier>)",
                R"(<meta refines="#zolva-id-1" property="identifier-type">DOI</meta>)",
                R"(<dc:identifier id="zolva-id-3">urn:uuid:abc</dc:identifier>)",
                R"(<meta refines="#zolva-id-4" property="identifier-type">custom</meta>)",
                R"(<dc:identifier id="zolva-id-4">v&amp;1</dc:identifier>)" },
            { "zolva-id-2", "zolva-id-5", "zolva-id-6" } },
        { "no numbers for NaN and infinity", uid, odd_series, { "zolva-series-2", "calibre:series\" content=\"N\"" },
            { "group-position", "calibre:series_index" } },
        { "only the first series names calibre's", uid, blank_first_series, { "zolva-series-2" },
            { "zolva-series-1", "calibre:series\"" } },
        { "identifiers in wrappers are judged",
            R"(<x-metadata><dc:identifier id="uid">u</dc:identifier><dc:identifier>gone</dc:identifier></x-metadata>)",
            no_languages, { "<x-metadata><dc:identifier id=\"uid\">u</dc:identifier></x-metadata>" }, { "gone" } },
        { "deep wrappers are copied whole",
            uid + "<x-metadata><x-metadata><x-metadata><x-metadata><x-metadata><dc:title>deep</dc:title>"
                  "</x-metadata></x-metadata></x-metadata></x-metadata></x-metadata>",
            no_languages, { "<x-metadata><dc:title>deep</dc:title></x-metadata>" }, {} },
    };
    for (const auto& c : cases) {
        const std::string out = rewrite(package(c.metadata), c.meta);
        for (const auto& p : c.present)
            EXPECT_NE(out.find(p), std::string::npos) << c.what << ": " << p << "\n" << out;
        for (const auto& a : c.absent)
            EXPECT_EQ(out.find(a), std::string::npos) << c.what << ": " << a << "\n" << out;
    }
}

// The package's unique-identifier attribute must end up naming an identifier with text, whatever
// the input said, and further runs must not change which one.
TEST(OpfRewrite, UniqueIdentifierAlwaysNamesOne)
{
    EmbedMeta m;
    m.title = "T";
    m.identifiers = { { "isbn", "9781234567897" } };
    struct Case {
        const char* what;
        std::string attrs;
        std::string metadata;
        std::string unique_text;
    };
    const std::string ns = R"( xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:opf="http://www.idpf.org/2007/opf")";
    // The order of choice shows in the rows: the named identifier wins if it has text, next one
    // that carries an id, then one without. For "gone", a first identifier without an id loses to
    // the second with id "b". In the last row the kept identifier already uses zolva-id-1, the id
    // the new ISBN would get, so one of the two must take another.
    const Case cases[] = {
        { "named one kept", ns + " unique-identifier=\"b\"",
            "<dc:identifier id=\"a\">first</dc:identifier><dc:identifier id=\"b\">second</dc:identifier>", "second" },
        { "names nothing", ns + " unique-identifier=\"gone\"",
            "<dc:identifier id=\"a\">first</dc:identifier><dc:identifier id=\"b\">second</dc:identifier>", "first" },
        { "named one blank", ns + " unique-identifier=\"a\"",
            "<dc:identifier id=\"a\"> </dc:identifier><dc:identifier>second</dc:identifier>", "second" },
        { "no attribute", ns, "<dc:identifier>first</dc:identifier>", "first" },
        { "one with an id preferred", ns + " unique-identifier=\"gone\"",
            "<dc:identifier>first</dc:identifier><dc:identifier id=\"b\">second</dc:identifier>", "second" },
        { "our own id on the kept one", ns + " unique-identifier=\"x\"",
            "<dc:identifier id=\"zolva-id-1\">9780306406157</dc:identifier>", "9780306406157" },
    };
    for (const auto& c : cases) {
        const std::string out = rewrite(package(c.metadata, c.attrs), m);
        auto p = parsed(out);
        EXPECT_EQ(p.unique_identifier, c.unique_text) << c.what << "\n" << out;
        EXPECT_NE(out.find("9781234567897"), std::string::npos) << c.what;
        // A repeated id would make the attribute ambiguous, so exactly one element may hold it
        // after the rewrite.
        EXPECT_EQ(count(out, "id=\"zolva-id-1\""), 1u) << c.what << "\n" << out;
        // Later runs keep the same identifier and settle.
        const std::string again = rewrite(out, m);
        EXPECT_EQ(parsed(again).unique_identifier, c.unique_text) << c.what;
        // The second run may still differ from the first; from there on the text has to be stable.
        EXPECT_EQ(rewrite(again, m), again) << c.what;
    }
}

TEST(OpfRewrite, Refusals)
{
    EmbedMeta m;
    // In turn: a root that is not a package, a metadata element closed within its own tag, a
    // metadata element that is never closed, and a tag that breaks off.
    for (std::string text : { std::string("<metadata/>"), package("", "", "<metadata/>", ""),
             std::string("<package><metadata><dc:title>x</dc:title></package>"), std::string("<package") }) {
        auto r = rewrite_opf_metadata(text, m, false);
        ASSERT_FALSE(r) << text;
        EXPECT_EQ(r.error(), EmbedError::bad_xml);
    }
    // The prefix is recognised in any case, with or without urn:, but the rest keeps its spelling,
    // so the capital X remains.
    EXPECT_EQ(bare_doi("URN:DOI:10.1/X"), "10.1/X");
    EXPECT_EQ(bare_doi("doi:10.1"), "10.1");
    EXPECT_EQ(bare_doi("10.1"), "10.1");
}

} // namespace
