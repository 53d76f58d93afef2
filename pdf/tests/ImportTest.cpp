/*
 * Tests reading a book for import, both directly and in a child process, by comparing status,
 * fault, metadata, probe class and cover. Status tells how the document was judged, while fault
 * tells whether the child itself crashed or ran out of time, so a refused file has a failing
 * status and no fault. The crash and hang tests install a step hook before the isolated read and
 * clear it right after, because the hook is shared by the whole program.
 */
#include "pdf/Import.h"

#include <csignal>
#include <thread>

#include <unistd.h>

#include <gtest/gtest.h>

#include "PdfBuilder.h"
#include "pdf/ImportHook.h"

namespace pdf {
namespace {

using test::RichPdf;
using test::show;
using test::source_of;

std::string book_pdf()
{
    RichPdf r;
    const int info = r.b.add("<< /Title (A Tale) /Author (Ann Lee; Bo Chan) /Keywords (sea, ships) >>");
    std::string pdf = r.build({ show(std::string(60, 'a'), 10, 700, 4), show("page two", 72, 700) });
    // Point the trailer at the information dictionary.
    const size_t at = pdf.rfind("/Root");
    // The last /Root is the one in the trailer, which comes after the objects, so the inserted
    // text does not shift their offsets.
    pdf.insert(at, "/Info " + test::PdfBuilder::ref(info) + " ");
    return pdf;
}

// The ASSERT lines return from this helper alone, before an empty optional is dereferenced; the
// calling test carries on.
void expect_full_read(const PdfImportRead& r)
{
    EXPECT_EQ(r.status, PdfImportRead::Status::Read);
    EXPECT_EQ(r.fault, PdfImportRead::Fault::None);
    ASSERT_TRUE(r.metadata);
    EXPECT_EQ(r.metadata->title, "A Tale");
    // The single author string is expected to split at the semicolon, the keywords at the comma.
    EXPECT_EQ(r.metadata->authors, (std::vector<std::string> { "Ann Lee", "Bo Chan" }));
    EXPECT_EQ(r.metadata->keywords, (std::vector<std::string> { "sea", "ships" }));
    EXPECT_EQ(r.probe, PdfProbeClass::Text);
    ASSERT_TRUE(r.cover);
    EXPECT_EQ((*r.cover)[0], 0xFF);
}

TEST(PdfImport, ReadsInThisProcessAndInAChild)
{
    expect_full_read(pdf_read_for_import(source_of(book_pdf()), {}));
    expect_full_read(pdf_read_for_import_isolated(source_of(book_pdf()), {}));
}

TEST(PdfImport, RefusalsComeBackFromTheChild)
{
    const auto bad = pdf_read_for_import_isolated(source_of("not a pdf at all"), {});
    EXPECT_EQ(bad.status, PdfImportRead::Status::Failed);
    EXPECT_EQ(bad.error.kind, PdfErrorKind::Invalid);
    EXPECT_EQ(bad.fault, PdfImportRead::Fault::None);

    PdfLimits small;
    small.max_source_bytes = 10;
    const auto big = pdf_read_for_import_isolated(source_of(book_pdf()), small);
    EXPECT_EQ(big.status, PdfImportRead::Status::Failed);
    EXPECT_EQ(big.error.kind, PdfErrorKind::TooLarge);

    test::PdfBuilder b;
    const int pages = b.add_pages({ "BT ET" });
    // Names a security handler that does not exist, so the file cannot be opened. The expected
    // answer is Encrypted, not a general failure.
    const int enc = b.add("<< /Filter /NoSuchHandler /V 1 /R 2 /O (x) /U (y) /P -4 >>");
    const std::string locked = b.build(b.add_catalog(pages), "/Encrypt " + test::PdfBuilder::ref(enc) + " /ID [<00> <00>]");
    const auto enc_read = pdf_read_for_import_isolated(source_of(locked), {});
    EXPECT_EQ(enc_read.status, PdfImportRead::Status::Encrypted);
    EXPECT_EQ(enc_read.fault, PdfImportRead::Fault::None);
}

TEST(PdfImport, ACrashEndsOnlyTheChildAndKeepsWhatWasRead)
{
    // The hook is set here but has to fire in the child: a SIGSEGV raised in this process would
    // end the whole test program.
    detail::set_import_step_hook([](int step) {
        if (step == 2)
            std::raise(SIGSEGV);
    });
    const auto r = pdf_read_for_import_isolated(source_of(book_pdf()), {});
    detail::set_import_step_hook(nullptr);
    EXPECT_EQ(r.fault, PdfImportRead::Fault::Crashed);
    // What was finished before the crash still counts: metadata is there and the status stays
    // Read, while the probe and the cover are missing.
    EXPECT_EQ(r.status, PdfImportRead::Status::Read);
    ASSERT_TRUE(r.metadata);
    EXPECT_EQ(r.metadata->title, "A Tale");
    EXPECT_EQ(r.probe, PdfProbeClass::NoText); // the part that crashed counts as no text layer
    EXPECT_FALSE(r.cover);
}

TEST(PdfImport, AHangingChildIsKilledAtTheTimeLimit)
{
    detail::set_import_step_hook([](int step) {
        if (step == 3)
            for (;;)
                ::pause();
    });
    const auto started = std::chrono::steady_clock::now();
    const auto r = pdf_read_for_import_isolated(source_of(book_pdf()), {}, std::chrono::milliseconds(300));
    detail::set_import_step_hook(nullptr);
    // Far above the 300 ms limit, which leaves room for a slow machine while still catching a wait
    // that does not end.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_EQ(r.fault, PdfImportRead::Fault::TimedOut);
    // The hang begins at step 3, after the probe, so its class has already been reported.
    EXPECT_EQ(r.probe, PdfProbeClass::Text);
    EXPECT_FALSE(r.cover);
}

TEST(PdfImport, ParallelChildrenDoNotHoldEachOthersAnswers)
{
    std::vector<std::thread> threads;
    // Sized before the threads start and not resized afterwards, so each thread can write its own
    // element without a lock.
    std::vector<PdfImportRead> results(6);
    // i is captured by value, because the loop changes it while the threads run.
    for (size_t i = 0; i < results.size(); ++i)
        threads.emplace_back([&, i] { results[i] = pdf_read_for_import_isolated(source_of(book_pdf()), {}); });
    // All threads must be joined before the results are read.
    for (auto& t : threads)
        t.join();
    for (const auto& r : results)
        expect_full_read(r);
}

} // namespace
} // namespace pdf
