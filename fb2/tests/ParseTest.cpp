/*
 * Runs whole inputs, plain or zipped, through fb2_parse and checks which document is chosen, which
 * error comes back and in what order warnings arrive. The parse helper reduces a result to the
 * first paragraph's text or an error name, so archive cases can tell by that text which entry was
 * read. Archives are built by make_zip, which can also state false sizes or checksums, and the
 * size, count and ratio limits are tested at their exact edges. The last test uses ZipReader
 * directly.
 */
#include "fb2/Parse.h"
#include "fb2/ZipReader.h"
#include "ZipFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace fb2 {
namespace {

using test::make_zip;
using test::ZipItem;

const std::string kDoc = "<?xml version=\"1.0\" encoding=\"utf-8\"?><FictionBook><body><p>x</p></body></FictionBook>";

// "ok:<first paragraph text>" or "error:<kind>".
std::string parse(std::string_view bytes, const Fb2Limits& limits = {})
{
    std::vector<Fb2Warning> w;
    auto r = fb2_parse(bytes, limits, false, w);
    if (!r)
        return "error:" + std::string(fb2_error_name(r.error().kind));
    // A body, paragraph or leading text run that is absent does not fail here; it shows as "ok:"
    // with nothing after it.
    const Fb2Element* body = r->root.child("body");
    const Fb2Element* p = body ? body->child("p") : nullptr;
    const std::string* t = p && !p->children.empty() ? p->children[0].text() : nullptr;
    return "ok:" + (t ? *t : std::string());
}

// The text goes in unescaped, so a caller can pass markup, and there is no encoding declaration.
std::string doc_with(std::string_view text)
{
    return "<FictionBook><body><p>" + std::string(text) + "</p></body></FictionBook>";
}

TEST(Parse, EntryNames)
{
    struct Case {
        const char* name;
        bool want;
    };
    // A __MACOSX folder rules an entry out at any depth and in any case. The "._" prefix counts
    // only at the start of the last path part, so "x._book.fb2" passes. Both slash and backslash
    // separate parts, and a trailing slash marks a folder.
    const Case cases[] = {
        { "book.fb2", true },
        { "BOOK.FB2", true },
        { "dir/sub\\book.Fb2", true },
        { "__MACOSX/book.fb2", false },
        { "a/__macosx/book.fb2", false },
        { "._book.fb2", false },
        { "dir/._book.fb2", false },
        { "x._book.fb2", true },
        { "book.fb2.txt", false },
        { "book.fb2/", false },
        { ".fb2", true },
        { "", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_fb2_entry_name(c.name), c.want) << c.name;
}

TEST(Parse, InputSizeLimitCountsTheFileItself)
{
    std::string zipped = make_zip({ { "b.fb2", kDoc } });
    for (const std::string& bytes : { kDoc, zipped }) {
        Fb2Limits limits;
        // For an archive this is the zipped size, not that of the document inside. A size equal to
        // the limit passes.
        limits.max_input_bytes = bytes.size();
        EXPECT_EQ(parse(bytes, limits), "ok:x");
        limits.max_input_bytes = bytes.size() - 1;
        EXPECT_EQ(parse(bytes, limits), "error:too_large");
    }
}

TEST(Parse, ArchiveChoosesItsDocument)
{
    struct Case {
        const char* what;
        std::vector<ZipItem> items;
        std::string want;
    };
    // After name and content, the item fields are: whether to deflate, stated size, stated CRC,
    // encrypted flag, Unix mode and raw packed bytes. Mode 0120777 is a symbolic link and 0100644
    // a regular file. Entries are examined in order up to the first match, so an encrypted one is
    // an error ahead of the document but goes unnoticed behind it.
    const Case cases[] = {
        { "capitals", { { "BOOK.FB2", doc_with("caps") } }, "ok:caps" },
        { "first of two", { { "a.fb2", doc_with("one") }, { "b.fb2", doc_with("two") } }, "ok:one" },
        { "stored", { { "a.fb2", doc_with("st"), false } }, "ok:st" },
        { "resource forks and other names",
            { { "__MACOSX/a.fb2", doc_with("no") }, { "._a.fb2", doc_with("no") }, { "a.fb2.bak", doc_with("no") } },
            "error:not_fb2" },
        { "folder and link skipped",
            { { "dir.fb2/", "" }, { "link.fb2", "target.fb2", false, {}, {}, false, 0120777 },
                { "real.fb2", doc_with("real"), true, {}, {}, false, 0100644 } },
            "ok:real" },
        { "encrypted before", { { "a.jpg", "x", true, {}, {}, true }, { "b.fb2", doc_with("b") } },
            "error:archive_invalid" },
        { "encrypted after", { { "b.fb2", doc_with("b") }, { "a.jpg", "x", true, {}, {}, true } }, "ok:b" },
        { "bad deflate data", { { "b.fb2", doc_with("b"), true, {}, {}, false, {}, std::string("\xFF\xFF\xFF\xFF") } },
            "error:archive_invalid" },
        { "CRC mismatch", { { "b.fb2", doc_with("b"), true, {}, 0x12345678u } }, "error:archive_invalid" },
        { "no entries", {}, "error:not_fb2" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse(make_zip(c.items)), c.want) << c.what;
}

TEST(Parse, DamagedArchives)
{
    std::string zip = make_zip({ { "b.fb2", kDoc } });
    // The first 40 bytes keep the opening signature, so the input is still taken for an archive,
    // but the directory at its end is gone.
    EXPECT_EQ(parse(zip.substr(0, 40)), "error:archive_invalid");
    // A local header whose signature is gone.
    std::string broken = zip;
    // The real header is damaged first and a new signature put in front afterwards. Without that
    // prefix the input would no longer start like an archive and would be read as a plain
    // document.
    broken[0] = 'X';
    broken.insert(0, "PK\x03\x04", 4);
    EXPECT_EQ(parse(broken), "error:archive_invalid");
    // "PK" without a local file header is a plain document.
    EXPECT_EQ(parse("PK" + kDoc), "ok:x");
}

TEST(Parse, EntryCountLimit)
{
    std::vector<ZipItem> items;
    // With the document added last, the archive holds exactly 1000 entries and passes; one more
    // entry in front makes 1001.
    for (int i = 0; i < 999; ++i)
        items.push_back({ "f" + std::to_string(i), "", false });
    items.push_back({ "b.fb2", kDoc });
    EXPECT_EQ(parse(make_zip(items)), "ok:x");
    items.insert(items.begin(), ZipItem { "extra", "", false });
    EXPECT_EQ(parse(make_zip(items)), "error:archive_suspicious");
}

TEST(Parse, StatedSizesAreCheckedBeforeInflating)
{
    std::string doc = doc_with(std::string(5000, ' ') + "y");
    std::string packed = test::deflate_raw(doc);
    // Stated sizes that divide to 101, or exceed the unpacked limit, fail at once
    // even though the data would be fine.
    EXPECT_EQ(parse(make_zip({ { "b.fb2", doc, true, packed.size() * 101 } })), "error:archive_suspicious");
    Fb2Limits limits;
    // The stated size is true this time and exceeds the limit by one byte.
    limits.max_unpacked_bytes = doc.size() - 1;
    EXPECT_EQ(parse(make_zip({ { "b.fb2", doc } }), limits), "error:archive_suspicious");
}

TEST(Parse, ReadLimitCountsWhatActuallyInflates)
{
    std::string doc = doc_with(std::string(3000, ' ') + "y");
    // Stated too small: read in full while within the limit.
    EXPECT_EQ(parse(make_zip({ { "b.fb2", doc, true, 10 } })), "ok:" + std::string(3000, ' ') + "y");

    // A lying entry beyond the unpacked limit is cut off one byte past it.
    Fb2Limits limits;
    // The stated size of 10 passes any early check, so these two limits show that the bytes really
    // unpacked are counted: exactly the limit is fine, one byte more is not.
    limits.max_unpacked_bytes = doc.size();
    EXPECT_EQ(parse(make_zip({ { "b.fb2", doc, true, 10 } }), limits), "ok:" + std::string(3000, ' ') + "y");
    limits.max_unpacked_bytes = doc.size() - 1;
    EXPECT_EQ(parse(make_zip({ { "b.fb2", doc, true, 10 } }), limits), "error:archive_suspicious");

    // A ratio bomb that states a small size: the read limit is packed size x 100.
    std::string bomb = doc_with(std::string(2000000, ' '));
    // Deflate shrinks the two million spaces to roughly 2 KB, so the read limit is about 200 KB
    // and is reached long before the end. The stated 100 bytes would look harmless by themselves.
    EXPECT_EQ(parse(make_zip({ { "b.fb2", bomb, true, 100 } })), "error:archive_suspicious");
}

TEST(Parse, RatioOfExactlyAHundred)
{
    // Find a document whose deflated form is exactly a hundredth of its size,
    // and whose one-byte-longer form deflates to the same size.
    std::string head = "<FictionBook><body><p>";
    std::string tail = "</p></body></FictionBook>";
    // The fitting length depends on how the deflate library packs the spaces, so it is searched
    // for and not written down.
    for (std::size_t pad = 100; pad < 200000; ++pad) {
        std::string doc = head + std::string(pad, ' ') + tail;
        std::size_t c = test::deflate_raw(doc).size();
        if (doc.size() != c * 100)
            continue;
        // If the packed size were 60, doc would have 6000 bytes and this one 6001. Whole-number
        // division still gives 6001 / 60 = 100, yet the read limit of 60 * 100 is passed by one
        // byte.
        std::string longer = head + std::string(pad + 1, ' ') + tail;
        if (test::deflate_raw(longer).size() != c)
            continue;
        EXPECT_NE(parse(make_zip({ { "b.fb2", doc } })), "error:archive_suspicious");
        // Stated sizes still divide to 100; the read limit catches the extra byte.
        EXPECT_EQ(parse(make_zip({ { "b.fb2", longer } })), "error:archive_suspicious");
        return;
    }
    // Running out of lengths is a failure, as otherwise the test would pass without having checked
    // anything.
    FAIL() << "no document with a ratio of exactly 100 found";
}

TEST(Parse, EmptyInput)
{
    std::vector<Fb2Warning> w;
    auto r = fb2_parse("", Fb2Limits {}, false, w);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, Fb2ErrorKind::not_fb2);
    // Decoding comes before the tree is built, so its warning is in the list even though the parse
    // fails. The size must be right before w[0] is used.
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0].kind, Fb2WarningKind::encoding_assumed);
}

TEST(Parse, WarningsArriveInStageOrder)
{
    // windows-1251 without a declaration, a stray "&", an unclosed element and a syntax error.
    std::string doc = "<FictionBook><body><p>\xCF\xF0\xE8 & <b></p><p>x<!ELEMENT y></p></body></FictionBook>";
    std::vector<Fb2Warning> w;
    auto r = fb2_parse(doc, Fb2Limits {}, false, w);
    ASSERT_TRUE(r.ok());
    std::vector<Fb2WarningKind> kinds;
    for (const auto& x : w)
        kinds.push_back(x.kind);
    // Decoding reports first, then the repair of the stray "&", then the tree builder, which lists
    // closed elements ahead of syntax errors wherever they stood in the text.
    EXPECT_EQ(kinds, (std::vector<Fb2WarningKind> { Fb2WarningKind::encoding_assumed,
                         Fb2WarningKind::markup_repaired, Fb2WarningKind::elements_closed, Fb2WarningKind::xml_errors }));
}

TEST(Parse, DocumentTypeDeclarationsAreDroppedAndEntitiesNotExpanded)
{
    // The second spelling shows that the keyword is matched in any case. Left in place, the
    // declaration would count as a syntax error in build_document_tree and its remains would turn
    // into text.
    for (const char* doctype : { "<!DOCTYPE FictionBook [<!ENTITY e \"EXPANDED\">]>",
             "<!DocType FictionBook [<!ENTITY e \"EXPANDED\">]>" }) {
        std::string doc = std::string(doctype) + "<FictionBook><body><p>&e;</p></body></FictionBook>";
        EXPECT_EQ(parse(doc), "ok:&e;") << doctype;
    }
}

TEST(ZipReader, ReadsEntriesInOrderAndBack)
{
    std::string zip = make_zip({ { "a", "first" }, { "b", "second", false }, { "c", "third" } });
    auto z = ZipReader::open(zip);
    ASSERT_TRUE(z.has_value());
    ASSERT_EQ(z->entry_count(), 3u);
    // Jumps back and forth and repeats an entry, so a read may not depend on where the previous
    // one ended.
    for (std::uint64_t i : { 2, 0, 1, 1, 2 }) {
        auto e = z->entry(i);
        ASSERT_TRUE(e.has_value());
        EXPECT_EQ(e->name, std::string(1, static_cast<char>('a' + i)));
        auto content = z->read(*e, 100, e->uncompressed_size);
        ASSERT_TRUE(content.ok());
        EXPECT_EQ(*content, i == 0 ? "first" : i == 1 ? "second" : "third");
    }
    auto e = z->entry(1);
    // "second" has six bytes, so a limit of 5 fails and 6 is just enough. The last argument is no
    // limit: with 0 the entry is still read in full.
    EXPECT_EQ(z->read(*e, 5, 0).error(), ZipReadError::too_large);
    EXPECT_TRUE(z->read(*e, 6, 0).ok());
    EXPECT_FALSE(z->entry(3).has_value());
    // The signature alone is not enough to open an archive.
    EXPECT_FALSE(ZipReader::open("PK\x03\x04 not really").has_value());
}

} // namespace
} // namespace fb2
