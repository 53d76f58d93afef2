/*
 * Checks the cleaning helpers for titles, authors, keywords and language on plain strings, then
 * the full read through real PDF bytes. For the full read, PdfBuilder writes the objects, open()
 * parses them and pdf_read_metadata() returns the record that is compared. The helpers need no
 * document, so a failure in the first two tests points to a rule rather than to parsing.
 */
#include "pdf/Metadata.h"

#include <gtest/gtest.h>

#include "PdfBuilder.h"

namespace pdf {
namespace {

using test::PdfBuilder;

TEST(PdfMetadata, TitleRules)
{
    const std::pair<std::string, std::optional<std::string>> table[] = {
        { "Microsoft Word - Report.docx", "Report" },
        { "MICROSOFT WORD - Microsoft Excel - Budget 2024.xlsx", "Budget 2024.xlsx" },
        { "Microsoft   Word  -  Report", "Report" },
        { "Thesis.doc.pdf", "Thesis" },
        { ".pdf", ".pdf" },
        { "Microsoft Word - ", "Microsoft Word -" }, // the trailing space is cleaned away first
        { "Microsoft Word - Untitled", std::nullopt },
        { "Untitled", std::nullopt },
        { "UNTITLED DOCUMENT", std::nullopt },
        { "Document1", std::nullopt },
        { "Scan_0001", std::nullopt },
        { "IMG 0042", std::nullopt },
        { "DSC-0042", std::nullopt },
        { "Page #3", std::nullopt },
        { "Slide 12", std::nullopt },
        { "Документ 2", std::nullopt },
        { "Без названия", std::nullopt },
        { "Scan", "Scan" },
        { "Page one", "Page one" },
        { "1984", std::nullopt },
        { "  \t ", std::nullopt },
        { "Война и мир", "Война и мир" },
    };
    for (const auto& [in, want] : table)
        EXPECT_EQ(clean_document_title(in), want) << in;
    // The input has 404 characters, so the cut at 300 removes ".pdf" together with 100 letters.
    const auto long_title = clean_document_title(std::string(400, 'a') + ".pdf");
    // Stops the test here if the title was rejected, since the next line dereferences the
    // optional.
    ASSERT_TRUE(long_title);
    EXPECT_EQ(long_title->size(), 300u); // cut before the ending is looked at
}

TEST(PdfMetadata, AuthorsKeywordsAndLanguage)
{
    using V = std::vector<std::string>;
    EXPECT_EQ(split_author_names("John Smith; Jane Doe"), (V { "John Smith", "Jane Doe" }));
    // An ampersand separates names when it has spaces around it; without them it stays part of the
    // name.
    EXPECT_EQ(split_author_names("Tom & Jerry"), (V { "Tom", "Jerry" }));
    EXPECT_EQ(split_author_names("Tom&Jerry"), (V { "Tom&Jerry" }));
    // A comma does not split authors, because it may stand between surname and first name.
    EXPECT_EQ(split_author_names("Smith, John"), (V { "Smith, John" }));
    // Placeholder names are dropped whatever their case, but duplicates are compared exactly, so
    // "Bob" and "bob" both stay.
    EXPECT_EQ(split_author_names("Admin; Bob; bob; Bob"), (V { "Bob", "bob" }));
    EXPECT_EQ(split_author_names("USER"), V {});

    EXPECT_EQ(split_keywords("a, b; c,, a"), (V { "a", "b", "c" }));
    std::string hundred;
    for (int i = 0; i < 100; ++i)
        hundred += "k" + std::to_string(i) + ",";
    // The first 64 of k0 to k99 are kept, which makes k63 the last.
    const V kept = split_keywords(hundred);
    ASSERT_EQ(kept.size(), 64u);
    EXPECT_EQ(kept.back(), "k63");

    EXPECT_EQ(clean_language("EN-US"), "en-us");
    // The language must start with a letter and use hyphens; other forms give no value instead of
    // being repaired.
    EXPECT_EQ(clean_language("en_US"), std::nullopt);
    EXPECT_EQ(clean_language("1en"), std::nullopt);
    EXPECT_EQ(clean_language("en US"), std::nullopt);
}

PdfDocument open(const std::string& bytes)
{
    PdfOpenResult r = pdf_open_document(test::source_of(bytes), {});
    // std::get throws if the document was refused, which fails the calling test. The move is
    // needed because std::get returns a reference into the local result.
    return std::move(std::get<PdfDocument>(r));
}

TEST(PdfMetadata, ReadsTheDocumentInformation)
{
    PdfBuilder b;
    const int pages = b.add_pages({ "BT ET" });
    const int lang = b.add("(EN-GB)");
    const int root = b.add_catalog(pages, "/Lang " + PdfBuilder::ref(lang));
    // The leading FEFF marks the title as UTF-16BE, so it must be decoded before the title rules
    // can match.
    const int info = b.add("<< /Title <FEFF004D006900630072006F0073006F0066007400200057006F007200640020002D0020041C04380440002E0064006F00630078>"
                           " /Author (Ann Lee & user & Bo Chan) /Subject (  On\\r\\nthings ) /Keywords (x; y, x) /Producer (z) >>");
    const PdfMetadata m = pdf_read_metadata(open(b.build(root, "/Info " + PdfBuilder::ref(info))));
    EXPECT_EQ(m.title, "Мир");
    EXPECT_EQ(m.authors, (std::vector<std::string> { "Ann Lee", "Bo Chan" }));
    EXPECT_EQ(m.subject, "On things");
    EXPECT_EQ(m.keywords, (std::vector<std::string> { "x", "y" }));
    EXPECT_EQ(m.language, "en-gb");
}

TEST(PdfMetadata, NoInformationGivesTheEmptyRecordButTheLanguage)
{
    PdfBuilder b;
    const int pages = b.add_pages({ "BT ET" });
    PdfMetadata want;
    want.language = "de";
    // Both files come from the same builder, so the second also contains the first catalog; the
    // trailer's /Root decides which one counts.
    EXPECT_EQ(pdf_read_metadata(open(b.build(b.add_catalog(pages, "/Lang (de)")))), want);
    // An /Info that is not a dictionary is ignored.
    EXPECT_EQ(pdf_read_metadata(open(b.build(b.add_catalog(pages), "/Info 999 0 R"))), PdfMetadata {});
}

} // namespace
} // namespace pdf
