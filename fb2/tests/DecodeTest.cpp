/*
 * Tests the FB2 decoder and loader on small documents written inline. Most tests build markup with
 * fb2(), pass it through decode(), which parses and then decodes, and compare the resulting book
 * and warnings with the expected values. The BookModel tests call the text and name helpers
 * directly, and the Load tests go through fb2_load, where warnings from reading and decoding meet
 * in one list. Many tests are tables of cases, and most of their checks print the case that
 * failed.
 */
#include "fb2/Decode.h"
#include "fb2/Load.h"
#include "fb2/Parse.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace fb2 {
namespace {

const std::string kJpeg64 = "/9j/4EpGSUYtdGlueQ=="; // FF D8 FF E0 "JFIF-tiny"
const std::string kPng64 = "iVBORw0KGgotdGlueQ==";
const std::string kGif64 = "R0lGODlhLXRpbnk=";
// The Binaries test expects this one and kBmp64 to be skipped with a warning, unlike the three
// above, which are kept with a media type.
const std::string kWebp64 = "UklGRhAAAABXRUJQVlA4IA==";
const std::string kBmp64 = "Qk14eHh4";

// rest replaces the default body, so a caller that passes binaries must include a body too, or
// decoding fails with no_body. The root declares the prefix l that the image links use.
std::string fb2(std::string_view title_info, std::string_view rest = "<body><p>x</p></body>",
    std::string_view description_extra = "")
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
           "<FictionBook xmlns=\"http://www.gribuser.ru/xml/fictionbook/2.0\" "
           "xmlns:l=\"http://www.w3.org/1999/xlink\"><description><title-info>"
        + std::string(title_info) + "</title-info>" + std::string(description_extra) + "</description>"
        + std::string(rest) + "</FictionBook>";
}

// Keeps the result beside the warnings, because a skipped binary or a missing cover shows only in
// the warnings while the book itself is still good.
struct DecodeOutcome {
    platform::Result<Fb2Book, Fb2Error> book;
    std::vector<Fb2Warning> warnings;
};

DecodeOutcome decode(std::string_view doc, bool cover_only = false, std::uint64_t max_binary = 33554432)
{
    std::vector<Fb2Warning> w;
    auto tree = fb2_parse(doc, Fb2Limits {}, false, w);
    EXPECT_TRUE(tree.ok());
    // Drops what parsing reported, so tests compare only the warnings that decoding adds. The Load
    // tests cover the two together.
    w.clear();
    auto book = fb2_decode(std::move(tree).value(), max_binary, cover_only, w);
    return DecodeOutcome { std::move(book), std::move(w) };
}

// Warnings are compared field by field, so the encoding and count that these kinds leave unused
// must be empty and 0 here as well.
Fb2Warning skipped(const char* id)
{
    return { Fb2WarningKind::binary_skipped, id, {}, 0 };
}
Fb2Warning missing(const char* id)
{
    return { Fb2WarningKind::image_missing, id, {}, 0 };
}

// Builds the tree straight from a fragment, so the root may be a p or a title instead of a whole
// FictionBook. The element is moved out of the tree and belongs to the caller.
Fb2Element element_of(std::string_view markup)
{
    std::vector<Fb2Warning> w;
    auto tree = build_document_tree(markup, Fb2Limits {}, false, w);
    EXPECT_TRUE(tree.ok()) << markup;
    return std::move(tree).value().root;
}

// Inline elements join without a gap, so "wor" and "ld!" give "world!", while paragraphs,
// text-author and an image put a space between their neighbours. Runs of white space, Unicode
// kinds included, shrink to one space and vanish at the ends.
TEST(BookModel, NodeText)
{
    struct Case {
        const char* markup;
        const char* want;
    };
    const Case cases[] = {
        { "<p>H<sub>2</sub>O</p>", "H2O" },
        { "<cite><p>a</p><text-author>b</text-author></cite>", "a b" },
        { "<p>Hello, wor<strong>ld!</strong></p>", "Hello, world!" },
        { "<title><p>Part</p><p>One</p></title>", "Part One" },
        { "<p>\u00A0a\u2003\tb\n\u3000</p>", "a b" },
        { "<p> \n\t </p>", "" },
        { "<p/>", "" },
        { "<p>x<image/>y</p>", "x y" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(fb2_node_text(element_of(c.markup)), c.want) << c.markup;

    // The filter picks out the link, and the expected text lacks both its "1" and the space before
    // it.
    Fb2ElementFilter note_links = [](const Fb2Element& e) { return e.name == "a"; };
    EXPECT_EQ(fb2_node_text(element_of("<title><p>Chapter 1 <a l:href=\"#n1\">1</a></p></title>"), note_links),
        "Chapter 1");
}

// Values stand in the order first, middle, last, nickname. The nickname is used only when the
// other three are empty. The filing form puts the last name first, with a comma only when other
// name parts follow it.
TEST(BookModel, PersonNames)
{
    struct Case {
        Fb2Person p;
        const char* name;
        const char* file_as;
    };
    const Case cases[] = {
        { { "Ivan", "", "Petrov", "IP" }, "Ivan Petrov", "Petrov, Ivan" },
        { { "Ivan", "Ivanovich", "Petrov", "" }, "Ivan Ivanovich Petrov", "Petrov, Ivan Ivanovich" },
        { { "", "", "", "IP" }, "IP", "IP" },
        { { "", "", "Petrov", "IP" }, "Petrov", "Petrov" },
        { { "Ivan", "", "", "IP" }, "Ivan", "Ivan" },
        { { "", "", "", "" }, "", "" },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fb2_person_name(c.p), c.name);
        EXPECT_EQ(fb2_person_file_as(c.p), c.file_as);
    }
}

TEST(Decode, Metadata)
{
    // Mixes good values with ones that must be dropped: a blank genre, an author with nothing but
    // a home page, a second book title, empty keywords and an unknown element. The spaces around
    // values test the trimming.
    std::string doc = fb2(
        "<genre>sf</genre><genre> </genre><genre>\n adventure </genre>"
        "<author><first-name>Ivan</first-name><last-name> Petrov </last-name><nickname>IP</nickname></author>"
        "<author><home-page>x</home-page></author>"
        "<author><nickname>Anon</nickname></author>"
        "<book-title> The  <emphasis>Great</emphasis>\nTitle </book-title><book-title>Second</book-title>"
        "<annotation><p>First  para.</p><p>Second.</p></annotation>"
        "<keywords>a, b,,c , </keywords>"
        "<date value=\" 2001-02-03 \">3 Feb 2001</date>"
        "<coverpage><image l:href=\"#cover.jpg\"/></coverpage>"
        "<lang> ru </lang><src-lang>en</src-lang>"
        "<translator><first-name>Tom</first-name></translator>"
        "<sequence name=\" Saga \" number=\" 3 \"><sequence name=\"Inner\" number=\"0\"/></sequence>"
        "<sequence name=\" \" number=\"1\"><sequence name=\"Nested\" number=\"00\"/></sequence>"
        "<custom-info>ignored</custom-info>",
        "<body><p>x</p></body><binary id=\"cover.jpg\" content-type=\"image/jpeg\">" + kJpeg64 + "</binary>",
        "<document-info><id> doc-1 </id></document-info>"
        "<publish-info><publisher>Pub</publisher><year>1999</year><isbn>978-5-00-000000-0</isbn>"
        "<sequence name=\"Series\" number=\"2.5\"/></publish-info>");
    DecodeOutcome d = decode(doc);
    ASSERT_TRUE(d.book.ok());
    const Fb2Meta& m = d.book->meta;
    Fb2Meta want;
    want.title = "The Great Title";
    want.authors = { { "Ivan", "", "Petrov", "IP" }, { "", "", "", "Anon" } };
    want.translators = { { "Tom", "", "", "" } };
    want.genres = { "sf", "adventure" };
    want.keywords = { "a", "b", "c" };
    // Nested sequences come out flat, each outer one before its inner one. The number "0" counts
    // as none while "00" is kept as written, and a sequence with a blank name goes but leaves its
    // nested one in place.
    want.sequences = { { "Saga", "3" }, { "Inner", std::nullopt }, { "Nested", "00" } };
    want.publish_sequences = { { "Series", "2.5" } };
    want.lang = "ru";
    want.src_lang = "en";
    want.annotation_text = "First para. Second.";
    want.date = "2001-02-03";
    want.publisher = "Pub";
    want.year = "1999";
    want.isbn = "978-5-00-000000-0";
    want.cover_id = "cover.jpg";
    want.document_id = "doc-1";
    // Compares the whole structure, so a field that is not set above must still have its default
    // value.
    EXPECT_EQ(m, want);
    EXPECT_TRUE(d.warnings.empty());
    ASSERT_TRUE(d.book->annotation.has_value());
    EXPECT_EQ(d.book->annotation->name, "annotation");
    EXPECT_EQ(d.book->binaries.at("cover.jpg").media_type, "image/jpeg");
    EXPECT_EQ(d.book->binaries.at("cover.jpg").data.substr(0, 3), "\xFF\xD8\xFF");
}

// A blank value attribute gives way to the element's own text, trimmed. A document without a
// description still decodes, with default metadata and no annotation.
TEST(Decode, DateAndMissingContainers)
{
    DecodeOutcome text_date = decode(fb2("<date value=\"  \">  May 2001 </date>"));
    ASSERT_TRUE(text_date.book.ok());
    EXPECT_EQ(text_date.book->meta.date, "May 2001");

    DecodeOutcome bare = decode("<FictionBook><body><p>x</p></body></FictionBook>");
    ASSERT_TRUE(bare.book.ok());
    EXPECT_EQ(bare.book->meta, Fb2Meta {});
    EXPECT_FALSE(bare.book->annotation.has_value());
}

// Parsing accepts every one of these documents, and it is decoding that judges them. The root name
// must match in case but may carry a prefix. An empty main body is enough, whereas a notes body
// alone is not.
TEST(Decode, RootAndBodies)
{
    struct Case {
        std::string doc;
        // No value means that decoding must succeed.
        std::optional<Fb2ErrorKind> error;
    };
    const Case cases[] = {
        { "<fictionbook><body/></fictionbook>", Fb2ErrorKind::not_fb2 },
        { "<Book><body/></Book>", Fb2ErrorKind::not_fb2 },
        { "<fb:FictionBook xmlns:fb=\"urn:x\"><fb:body/></fb:FictionBook>", std::nullopt },
        { "<FictionBook><body name=\"notes\"/></FictionBook>", Fb2ErrorKind::no_body },
        { "<FictionBook><description/></FictionBook>", Fb2ErrorKind::no_body },
    };
    for (const auto& c : cases) {
        DecodeOutcome d = decode(c.doc);
        if (c.error) {
            ASSERT_FALSE(d.book.ok()) << c.doc;
            EXPECT_EQ(d.book.error().kind, *c.error) << c.doc;
        } else {
            EXPECT_TRUE(d.book.ok()) << c.doc;
        }
    }
}

TEST(Decode, BodiesAreSortedIntoMainAndNotes)
{
    // The first and last bodies count as notes by name, in spite of the spaces around one and the
    // capitals of the other. The unnamed body becomes the main one, and the body named "extra" is
    // folded into it as a section.
    DecodeOutcome d = decode("<FictionBook>"
                       "<body name=\" Примечания \"><section id=\"n1\"/></body>"
                       "<body lang=\"ru\"><section><p>main</p></section></body>"
                       "<body name=\"extra\" id=\"x\" lang=\"en\" id=\"y\"><p>more</p></body>"
                       "<body name=\"COMMENTS\"/>"
                       "</FictionBook>");
    ASSERT_TRUE(d.book.ok());
    const Fb2Book& b = *d.book;
    ASSERT_EQ(b.notes_bodies.size(), 2u);
    EXPECT_EQ(*b.notes_bodies[0].attribute("name"), " Примечания ");
    // One child is the main body's own section, the other is the folded body, placed last.
    EXPECT_EQ(b.body.children.size(), 2u);
    const Fb2Element* folded = b.body.children.back().element();
    ASSERT_NE(folded, nullptr);
    EXPECT_EQ(folded->name, "section");
    // Only its id attributes stay; the tree keeps the first of a repeated raw name.
    EXPECT_EQ(folded->attributes, (std::vector<Fb2Attribute> { { "id", "x" } }));
    EXPECT_EQ(*folded->child("p")->children[0].text(), "more");
}

// An unnamed second body can still hold notes. What decides is whether its sections are the
// targets of note links and have markers as titles.
TEST(Decode, HiddenNotesBodies)
{
    // Only the second section's title varies. With "[2]" both titles are markers and the body
    // moves to the notes; with "Epilogue" the same body becomes a section of the main one. The
    // spaces in " #n2 " must not hide the link.
    auto doc = [](const char* second_title) {
        return "<FictionBook><body><section><p>See<a l:href=\"#n1\">1</a> and <a l:href=\" #n2 \">[2]</a>"
               "</p></section></body>"
               "<body><section id=\"n1\"><title><p>1</p></title></section>"
               "<section id=\"n2\"><title><p>"
            + std::string(second_title) + "</p></title></section></body></FictionBook>";
    };
    DecodeOutcome notes = decode(doc("[2]"));
    ASSERT_TRUE(notes.book.ok());
    EXPECT_EQ(notes.book->notes_bodies.size(), 1u);
    EXPECT_EQ(notes.book->body.children.size(), 1u);

    DecodeOutcome folded = decode(doc("Epilogue"));
    ASSERT_TRUE(folded.book.ok());
    EXPECT_TRUE(folded.book->notes_bodies.empty());
    EXPECT_EQ(folded.book->body.children.size(), 2u);

    // A link typed "note" counts whatever its text; an untyped one only with a marker.
    auto linked = [](const char* link) {
        // The target's title stays "*", so the outcome depends on the link alone.
        return "<FictionBook><body><p>" + std::string(link) + "</p></body>"
               "<body><section id=\"n1\"><title><p>*</p></title></section></body></FictionBook>";
    };
    struct Case {
        const char* link;
        bool notes;
    };
    // A target without "#" does not count even when the link is typed "note". A type other than
    // "note" does no harm when the text is a marker, and href works without a prefix. "12345"
    // fails for being one digit longer than a marker may be.
    const Case cases[] = {
        { "<a l:href=\"#n1\" type=\"note\">see here</a>", true },
        { "<a l:href=\"#n1\">(3)</a>", true },
        { "<a l:href=\"#n1\">**</a>", true },
        { "<a l:href=\"#n1\">12345</a>", false },
        { "<a l:href=\"#n1\">a1</a>", false },
        { "<a l:href=\"n1\" type=\"note\">1</a>", false },
        { "<a href=\"#n1\" type=\"other\">[*]</a>", true },
    };
    for (const auto& c : cases) {
        DecodeOutcome d = decode(linked(c.link));
        ASSERT_TRUE(d.book.ok());
        // A body that does not count as notes leaves the list empty.
        EXPECT_EQ(d.book->notes_bodies.size(), c.notes ? 1u : 0u) << c.link;
    }
}

// A marker is a run of digits or of stars, not a mix, with optional brackets that need not match,
// as in "{[7)". Four digits pass and five fail, five stars fail, and brackets with nothing inside
// are no marker.
TEST(Decode, NoteMarkers)
{
    for (const char* yes : { "12", " (3) ", "**", "[*]", "{[7)", "1234", "*" })
        EXPECT_TRUE(fb2_is_note_marker(yes)) << yes;
    for (const char* no : { "12345", "a1", "1*", "[]", "", "  ", "*****" })
        EXPECT_FALSE(fb2_is_note_marker(no)) << no;
}

TEST(Decode, Binaries)
{
    struct Case {
        const char* what;
        std::string binaries;
        std::vector<std::pair<std::string, std::string>> kept; // id, media type
        std::vector<Fb2Warning> warnings;
    };
    // The media type comes from the data, so "a" is a JPEG although it is declared as PNG. Padding
    // may be short or absent: "p" has 18 characters and "q" 19, where the full form has 20. Three
    // padding signs in "o" are too many, and the 17 characters of "r" leave a single one over
    // after four groups, too few for a byte. "/9g=" holds only two bytes. A binary without an id
    // is dropped without a warning, and so is an earlier one that a good later one replaces.
    const Case cases[] = {
        { "types from the data",
            "<binary id=\"a\" content-type=\"image/png\">" + kJpeg64 + "</binary><binary id=\"b\">" + kPng64
                + "</binary><binary id=\"c\">" + kGif64 + "</binary>",
            { { "a", "image/jpeg" }, { "b", "image/png" }, { "c", "image/gif" } }, {} },
        { "unknown types", "<binary id=\"w\">" + kWebp64 + "</binary><binary id=\"m\">" + kBmp64 + "</binary>",
            {}, { skipped("w"), skipped("m") } },
        { "too short", "<binary id=\"s\">/9g=</binary>", {}, { skipped("s") } },
        { "padding missing or short",
            "<binary id=\"p\">/9j/4EpGSUYtdGlueQ</binary><binary id=\"q\">/9j/4EpGSUYtdGlueQ=</binary>",
            { { "p", "image/jpeg" }, { "q", "image/jpeg" } }, {} },
        { "not the standard alphabet",
            "<binary id=\"u\">/9j_4EpGSUYtdGlueQ==</binary><binary id=\"v\">/9j-4EpGSUYtdGlueQ==</binary>"
            "<binary id=\"i\">/9j/4EpG=SUYtdGlueQ==</binary><binary id=\"o\">/9j/4EpGSUYtdGlueQ===</binary>"
            "<binary id=\"r\">/9j/4EpGSUYtdGlue</binary>",
            {}, { skipped("u"), skipped("v"), skipped("i"), skipped("o"), skipped("r") } },
        { "white space anywhere", "<binary id=\"ws\">\n /9j/4Ep\u00A0GSUY\r\ntdGlueQ==\n</binary>",
            { { "ws", "image/jpeg" } }, {} },
        { "text in child elements is not part of it",
            "<binary id=\"k\">" + kJpeg64 + "<x>junk</x></binary>", { { "k", "image/jpeg" } }, {} },
        { "no id", "<binary>" + kJpeg64 + "</binary>", {}, {} },
        { "a later one replaces", "<binary id=\"d\">" + kJpeg64 + "</binary><binary id=\"d\">" + kPng64 + "</binary>",
            { { "d", "image/png" } }, {} },
        { "a skipped later one leaves the first",
            "<binary id=\"d\">" + kJpeg64 + "</binary><binary id=\"d\">!!</binary>", { { "d", "image/jpeg" } },
            { skipped("d") } },
        { "keys in byte order",
            "<binary id=\"img2\">" + kGif64 + "</binary><binary id=\"img10\">" + kGif64 + "</binary><binary id=\"Cover\">"
                + kGif64 + "</binary>",
            { { "Cover", "image/gif" }, { "img10", "image/gif" }, { "img2", "image/gif" } }, {} },
    };
    for (const auto& c : cases) {
        DecodeOutcome d = decode(fb2("", "<body><p>x</p></body>" + c.binaries));
        ASSERT_TRUE(d.book.ok()) << c.what;
        std::vector<std::pair<std::string, std::string>> kept;
        // Takes the entries in the container's own order, which is how the last case checks the
        // sorting: "img10" comes before "img2" because "1" sorts below "2".
        for (const auto& [id, b] : d.book->binaries)
            kept.emplace_back(id, b.media_type);
        EXPECT_EQ(kept, c.kept) << c.what;
        EXPECT_EQ(d.warnings, c.warnings) << c.what;
    }
}

TEST(Decode, BinarySizeChecks)
{
    // With a limit of 3000 bytes: the raw text may give up to 4500 (6003
    // characters), the cleaned text up to 3000 (4003 characters).
    const std::uint64_t limit = 3000;
    // In whole groups of four, 4003 characters count as 1000 groups or 3000 bytes, just at the
    // limit, and one more makes 1001 groups or 3003 bytes. The replaced start makes the data pass
    // as a JPEG.
    std::string b64(4003, 'A');
    b64.replace(0, 4, "/9j/");
    // Trailing spaces lengthen the raw text but not the cleaned text, so the two limits can be
    // tested apart. raw must be at least 4003, or the unsigned subtraction wraps.
    auto with_raw = [&](std::size_t raw) {
        return fb2("", "<body><p>x</p></body><binary id=\"b\">" + b64 + std::string(raw - b64.size(), ' ') + "</binary>");
    };
    DecodeOutcome ok = decode(with_raw(6003), false, limit);
    EXPECT_EQ(ok.book->binaries.size(), 1u);
    DecodeOutcome too_raw = decode(with_raw(6004), false, limit);
    EXPECT_EQ(too_raw.warnings, std::vector<Fb2Warning> { skipped("b") });

    // The raw length of 4004 is far below 6003, so only the check on the cleaned text can reject
    // this one.
    std::string cleaned_over = fb2("", "<body><p>x</p></body><binary id=\"b\">" + b64 + "A</binary>");
    EXPECT_EQ(decode(cleaned_over, false, limit).warnings, std::vector<Fb2Warning> { skipped("b") });
}

// cover_id is set only when the link starts with "#" and its binary was kept. A link without "#"
// is passed over without a warning, while one to an absent or skipped binary adds image_missing,
// after any binary_skipped.
TEST(Decode, Cover)
{
    const std::string cover_jpeg = "<binary id=\"cover.jpg\">" + kJpeg64 + "</binary>";
    struct Case {
        const char* what;
        std::string href;
        std::string binaries;
        bool cover_only;
        std::optional<std::string> cover_id;
        std::size_t decoded;
        std::vector<Fb2Warning> warnings;
    };
    // In cover-only mode the other binaries are not decoded at all, so the bad "x" causes no
    // warning. Without a cover, nothing is decoded.
    const Case cases[] = {
        { "found", "#cover.jpg", cover_jpeg, false, "cover.jpg", 1, {} },
        { "no hash", "cover.jpg", cover_jpeg, false, std::nullopt, 1, {} },
        { "no such binary", "#other", cover_jpeg, false, std::nullopt, 1, { missing("other") } },
        { "cover binary skipped", "#cover.jpg", "<binary id=\"cover.jpg\">not base64!</binary>", false, std::nullopt,
            0, { skipped("cover.jpg"), missing("cover.jpg") } },
        { "cover only", "#cover.jpg", "<binary id=\"x\">bad!</binary>" + cover_jpeg + "<binary id=\"y\">" + kPng64 + "</binary>",
            true, "cover.jpg", 1, {} },
        { "cover only without a cover", "", "<binary id=\"x\">bad!</binary>" + cover_jpeg, true, std::nullopt, 0, {} },
    };
    for (const auto& c : cases) {
        // An empty href stands for a document with no coverpage element, not for an image with an
        // empty link.
        std::string ti = c.href.empty() ? "" : "<coverpage><image l:href=\"" + c.href + "\"/></coverpage>";
        DecodeOutcome d = decode(fb2(ti, "<body><p>x</p></body>" + c.binaries), c.cover_only);
        ASSERT_TRUE(d.book.ok()) << c.what;
        EXPECT_EQ(d.book->meta.cover_id, c.cover_id) << c.what;
        EXPECT_EQ(d.book->binaries.size(), c.decoded) << c.what;
        EXPECT_EQ(d.warnings, c.warnings) << c.what;
    }
}

TEST(Load, WarningsOfReadingThenDecoding)
{
    // No declaration, a stray "&" and a cover that is not Base64.
    std::string doc = "<FictionBook xmlns:l=\"http://www.w3.org/1999/xlink\"><description><title-info>"
                      "<book-title>Fish & Chips</book-title><coverpage><image l:href=\"#c\"/></coverpage>"
                      "</title-info></description><body><p>x</p></body><binary id=\"c\">@@@@</binary></FictionBook>";
    auto loaded = fb2_load(doc, Fb2Limits {});
    ASSERT_TRUE(loaded.ok());
    // The order matters: the two warnings from reading come first, then the two from decoding. The
    // stray "&" is reported as repaired and still reaches the title as a plain "&".
    std::vector<Fb2Warning> want { { Fb2WarningKind::encoding_assumed, {}, "UTF-8", 0 },
        { Fb2WarningKind::markup_repaired, {}, {}, 0 }, skipped("c"), missing("c") };
    EXPECT_EQ(loaded->warnings, want);
    EXPECT_EQ(loaded->book.meta.title, "Fish & Chips");
}

// Failures of both stages must reach the caller with their kind unchanged. The first document has
// 34 bytes against a limit of 10, and the second is well formed but has only a notes body.
TEST(Load, FailuresPassThrough)
{
    Fb2Limits small;
    small.max_input_bytes = 10;
    auto too_large = fb2_load("<FictionBook><body/></FictionBook>", small);
    ASSERT_FALSE(too_large.ok());
    EXPECT_EQ(too_large.error().kind, Fb2ErrorKind::too_large);

    auto notes_only = fb2_load("<FictionBook><body name=\"notes\"><p>n</p></body></FictionBook>", Fb2Limits {});
    ASSERT_FALSE(notes_only.ok());
    EXPECT_EQ(notes_only.error().kind, Fb2ErrorKind::no_body);
}

TEST(Load, MetadataModeGivesTheSameMetadata)
{
    std::string doc = fb2("<book-title>T</book-title><author><last-name>L</last-name></author>"
                          "<coverpage><image l:href=\"#c\"/></coverpage><annotation><p>About.</p></annotation>",
        "<body><p>story text</p></body><binary id=\"c\">" + kJpeg64 + "</binary><binary id=\"d\">" + kPng64
            + "</binary>");
    auto full = fb2_load(doc, Fb2Limits {});
    ASSERT_TRUE(full.ok());

    std::vector<Fb2Warning> w;
    // The same flag that is false in decode() is true here, for metadata mode, and it goes with
    // cover_only in the decoding step. Both steps add to the same warning list.
    auto tree = fb2_parse(doc, Fb2Limits {}, true, w);
    ASSERT_TRUE(tree.ok());
    auto meta = fb2_decode(std::move(tree).value(), Fb2Limits {}.max_binary_bytes, true, w);
    ASSERT_TRUE(meta.ok());
    EXPECT_EQ(meta->meta, full->book.meta);
    // Only the cover "c" is decoded, and it must equal the one from the full load; "d" is left
    // out.
    EXPECT_EQ(meta->binaries.size(), 1u);
    EXPECT_EQ(meta->binaries.at("c"), full->book.binaries.at("c"));
    // The story text is absent in this mode, yet decoding does not fail with no_body.
    EXPECT_EQ(fb2_node_text(meta->body), "");
    EXPECT_EQ(fb2_node_text(full->book.body), "story text");
}

} // namespace
} // namespace fb2
