/*
 * Tests how a conversion is planned: which stored file becomes the source, what the request says
 * about the book, and which refusal comes back when nothing fits. Nothing is converted, since the
 * tests only set up rows and compare the plan. A table covers books with originals alone, each
 * case in its own library. The later tests add files derived from others, where the plan may name
 * a second source to fall back on.
 */
#include "QueryFixture.h"

#include "library/ConvertPlan.h"

#include <gtest/gtest.h>

using namespace library;
using namespace library::test;

namespace {

// The defaults describe a file that is present, unprotected and of unknown layout, so { "fb2" } is
// enough for a plain one.
struct OriginalFile {
    const char* format;
    bool missing = false;
    bool drm = false;
    int reflowable = -1; // -1 unknown, 0 fixed layout, 1 reflows
};

// Holds one library with one book. files keeps the ids in the order of the originals, so an index
// into the case's list also finds the file's id.
struct Planned {
    Shelf lib;
    int64_t book = 0;
    std::vector<int64_t> files;

    explicit Planned(const std::vector<OriginalFile>& originals)
    {
        book = lib.add("Book");
        for (const auto& o : originals) {
            const int64_t id = lib.file(book, o.format, "", o.missing);
            // The bool becomes 0 or 1 as text, and a negative reflowable is stored as NULL, so
            // unknown stays distinct from fixed layout.
            lib.exec("UPDATE files SET drm = " + std::to_string(o.drm) + ", pdf_reflowable = "
                + (o.reflowable < 0 ? std::string("NULL") : std::to_string(o.reflowable)) + " WHERE id = " + std::to_string(id));
            files.push_back(id);
        }
    }
    LibResult<ConversionRequest> plan(ConvertTarget t) { return plan_conversion(lib.c(), "/lib", book, t); }
};

} // namespace

// Which original a plan converts from, or which refusal it gives: index into
// the originals, or the error code.
TEST(PlanConversion, ChoosesTheSourceOrRefuses)
{
    using T = ConvertTarget;
    struct Case {
        const char* name;
        std::vector<OriginalFile> originals;
        T target;
        int source;        // index of the chosen original, -1 for an error
        const char* error; // the error's code when refused
    };
    // The order of originals matters, because ids follow it. In the first case fb2 has the lower
    // id, yet index 1, the epub, wins by rank; with equal ranks the lower id wins. The two
    // refusals near the end differ by whether a free file exists: if every usable original is
    // protected, the answer is convert_protected, even when one is also missing. If an unprotected
    // one is merely missing, it is convert_missing.
    const Case cases[] = {
        { "epub before fb2 whatever the ids", { { "fb2" }, { "epub" } }, T::kepub, 1, nullptr },
        { "the book has the format", { { "epub" } }, T::epub, -1, "library.convert_no_source" },
        { "a missing epub does not count as having it", { { "epub", true }, { "fb2" } }, T::epub, 1, nullptr },
        { "kepub to azw3", { { "kepub" } }, T::azw3, 0, nullptr },
        { "kepub to epub does not convert", { { "kepub" } }, T::epub, -1, "library.convert_no_source" },
        { "kepub already there", { { "kepub" } }, T::kepub, -1, "library.convert_no_source" },
        { "cbz to azw3", { { "cbz" } }, T::azw3, 0, nullptr },
        { "cbz to epub", { { "cbz" } }, T::epub, -1, "library.convert_no_source" },
        { "a reflowing pdf before a fixed one", { { "pdf", false, false, 0 }, { "pdf", false, false, 1 } }, T::epub, 1, nullptr },
        { "a fixed pdf alone is used", { { "pdf", false, false, 0 } }, T::epub, 0, nullptr },
        { "a fixed pdf gives way to fb2", { { "pdf", false, false, 0 }, { "fb2" } }, T::kepub, 1, nullptr },
        { "equal ranks keep id order", { { "fb2.zip" }, { "fb2" } }, T::epub, 0, nullptr },
        { "all protected, one missing", { { "fb2", true, true }, { "pdf", false, true } }, T::epub, -1, "library.convert_protected" },
        { "protected present and free missing", { { "fb2", false, true }, { "pdf", true } }, T::epub, -1, "library.convert_missing" },
        { "nothing converts", { { "mobi" } }, T::epub, -1, "library.convert_no_source" },
        { "no files at all", {}, T::azw3, -1, "library.convert_no_source" },
    };
    for (const auto& c : cases) {
        Planned p(c.originals);
        auto r = p.plan(c.target);
        // A negative source means that a refusal is expected, and only then is error set.
        if (c.source < 0) {
            ASSERT_FALSE(r) << c.name;
            EXPECT_EQ(std::string(library_error_code(r.error())), c.error) << c.name;
            continue;
        }
        ASSERT_TRUE(r) << c.name << ": " << r.error().message;
        EXPECT_EQ(r->source_file_id, p.files[static_cast<std::size_t>(c.source)]) << c.name;
        // With originals alone the source is its own original and there is no second choice.
        EXPECT_EQ(r->original_file_id, r->source_file_id) << c.name;
        EXPECT_FALSE(r->alternative) << c.name;
    }
}

TEST(PlanConversion, BookFacts)
{
    Shelf lib;
    BookMeta m = meta_of("Nordlicht", { "Varga, Mila", "Otto Orr" });
    // A translator sits in the same list and must not appear among the request's authors.
    m.authors.push_back({ "Tom Tra", PersonRole::translator, std::nullopt });
    // Of several languages the request carries the first.
    m.languages = { "de", "en" };
    const int64_t book = lib.add(m);
    const int64_t epub = lib.file(book, "epub", "abc");
    lib.exec("UPDATE books SET comic_rtl = 1");
    auto r = plan_conversion(lib.c(), "/lib", book, ConvertTarget::kepub);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->title, "Nordlicht");
    EXPECT_EQ(r->authors, (std::vector<std::string> { "Varga, Mila", "Otto Orr" })) << "stored names, authors only";
    EXPECT_EQ(r->language, std::optional<std::string>("de"));
    EXPECT_EQ(r->comic_rtl, std::optional<bool>(true));
    EXPECT_EQ(r->sha256, "abc");
    EXPECT_EQ(r->format, "epub");
    // The path is the given root joined with the stored relative path.
    EXPECT_EQ(r->path, std::filesystem::path("/lib") / lib.q("SELECT path FROM files WHERE id = " + std::to_string(epub)));
    EXPECT_FALSE(r->existing_derived);
    EXPECT_EQ(r->target, ConvertTarget::kepub);

    // An empty root leaves the stored path relative, so the caller has to resolve it.
    auto relative = plan_conversion(lib.c(), "", book, ConvertTarget::kepub);
    ASSERT_TRUE(relative);
    EXPECT_TRUE(relative->path.is_relative());

    lib.exec("UPDATE books SET comic_rtl = NULL");
    // This tests for an empty optional: NULL must stay unknown and not turn into false.
    EXPECT_FALSE(plan_conversion(lib.c(), "", book, ConvertTarget::kepub)->comic_rtl);

    EXPECT_EQ(std::string(library_error_code(plan_conversion(lib.c(), "", 999, ConvertTarget::kepub).error())), "library.book_not_found");
    // The row of a trashed book still exists, so the refusal is invalid with its own message, not
    // book_not_found as for id 999.
    lib.trash(book);
    auto trashed = plan_conversion(lib.c(), "", book, ConvertTarget::kepub);
    ASSERT_FALSE(trashed);
    EXPECT_EQ(trashed.error().kind, ErrorKind::invalid);
    EXPECT_EQ(trashed.error().message, "a book in the Trash");
}

TEST(PlanConversion, DerivedEpubOfAFictionBookOriginal)
{
    Shelf lib;
    const int64_t book = lib.add("Saga");
    const int64_t fb2 = lib.file(book, "fb2", "f0");
    // The last two arguments make this EPUB missing and derived from the fb2 file.
    const int64_t epub = lib.file(book, "epub", "e1", true, fb2);
    auto direct = plan_conversion(lib.c(), "/lib", book, ConvertTarget::azw3);
    ASSERT_TRUE(direct);
    EXPECT_EQ(direct->source_file_id, fb2) << "a missing derived EPUB is no alternative";
    EXPECT_FALSE(direct->alternative);

    // Once present, the derived EPUB is preferred to the fb2 it came from.
    lib.exec("UPDATE files SET missing = 0 WHERE id = " + std::to_string(epub));
    // Derived from the EPUB, not from the fb2, and missing as well, yet it must still be found as
    // the existing result.
    const int64_t azw3 = lib.file(book, "azw3", "a1", true, epub);
    auto r = plan_conversion(lib.c(), "/lib", book, ConvertTarget::azw3);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->source_file_id, epub);
    // The source is the file to read, while the original is the file at the start of the chain:
    // azw3 would come from the EPUB, which came from fb2.
    EXPECT_EQ(r->original_file_id, fb2);
    EXPECT_EQ(r->sha256, "e1");
    EXPECT_EQ(r->format, "epub");
    EXPECT_EQ(r->existing_derived, std::optional<int64_t>(azw3)) << "derived from any source, missing or not";
    // The alternative converts straight from the fb2. It carries its own ids and hash, and has no
    // alternative of its own, so there is at most one fallback.
    ASSERT_TRUE(r->alternative);
    EXPECT_EQ(r->alternative->source_file_id, fb2);
    EXPECT_EQ(r->alternative->original_file_id, fb2);
    EXPECT_EQ(r->alternative->sha256, "f0");
    EXPECT_FALSE(r->alternative->alternative);

    lib.exec("UPDATE files SET drm = 1 WHERE id = " + std::to_string(epub));
    EXPECT_FALSE(plan_conversion(lib.c(), "/lib", book, ConvertTarget::azw3)->alternative) << "a protected derived EPUB is none";

    auto to_epub = plan_conversion(lib.c(), "/lib", book, ConvertTarget::epub);
    ASSERT_TRUE(to_epub);
    EXPECT_EQ(to_epub->source_file_id, fb2) << "no derived-EPUB step for an EPUB target";
    EXPECT_FALSE(to_epub->alternative);
    // The EPUB is still protected here, which rules it out as a source but not as the existing
    // derived file.
    EXPECT_EQ(to_epub->existing_derived, std::optional<int64_t>(epub));
}

TEST(PlanConversion, StoredPathLeavingTheLibraryIsRefused)
{
    Shelf lib;
    const int64_t book = lib.add("Odd");
    const int64_t f = lib.file(book, "fb2");
    // Written by SQL to get a stored path that climbs out of the root. Joined with /lib it would
    // name a file outside the library, so the plan fails as corrupt data and returns no path.
    lib.exec("UPDATE files SET path = '../outside.fb2' WHERE id = " + std::to_string(f));
    auto r = plan_conversion(lib.c(), "/lib", book, ConvertTarget::epub);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::corrupt);
}
