/*
 * Pins down the default limits, the default conversion options and the text code of each listed
 * error kind. Nothing is read or converted: the tests build the plain values and compare them, so
 * changing a default or a code fails here until the expectation is changed with it.
 */
#include "pdf/Limits.h"

#include <gtest/gtest.h>

namespace pdf {
namespace {

TEST(PdfLimits, DefaultsAreTheCallersValues)
{
    const PdfLimits l;
    // Same order as `got` below, since the two are compared by index. The byte sizes are whole
    // MiB: 268435456 is 256 and 33554432 is 32.
    const uint64_t want[] = { 268435456, 10000, 25000000, 2000, 32, 500, 16777216, 134217728, 20000000,
        67108864, 268435456, 33554432 };
    const uint64_t got[] = { l.max_source_bytes, l.max_pages, l.max_pixels, l.max_outline_entries,
        l.max_outline_depth, l.max_images, l.max_image_bytes, l.max_total_image_bytes, l.max_glyphs,
        l.max_text_bytes, l.max_output_bytes, l.max_stream_bytes };
    // The index in the message is what identifies the field when one differs.
    for (size_t i = 0; i < std::size(want); ++i)
        EXPECT_EQ(got[i], want[i]) << "field " << i;
    EXPECT_EQ(l.cover_width, 600u);
}

TEST(PdfLimits, OptionDefaults)
{
    const PdfToEpubOptions o;
    EXPECT_EQ(o.modified, "2000-01-01T00:00:00Z");
    EXPECT_TRUE(o.authors.empty());
    EXPECT_FALSE(o.title);
    EXPECT_FALSE(o.language);
    EXPECT_TRUE(o.cover);
}

TEST(PdfLimits, EveryKindHasItsOwnCodeAndMessagesStayOut)
{
    // A new error kind needs its own row here; the loop checks just what is listed.
    const std::pair<PdfErrorKind, const char*> table[] = {
        { PdfErrorKind::TooLarge, "pdf.too_large" },
        { PdfErrorKind::Invalid, "pdf.invalid" },
        { PdfErrorKind::Protected, "pdf.protected" },
        { PdfErrorKind::Scanned, "pdf.scanned" },
        { PdfErrorKind::GarbledText, "pdf.garbled_text" },
        { PdfErrorKind::Cancelled, "pdf.cancelled" },
        { PdfErrorKind::Io, "pdf.io" },
        { PdfErrorKind::Write, "pdf.write" },
    };
    for (const auto& [kind, code] : table)
        EXPECT_EQ(PdfError::of(kind).code(), code);
    const PdfError w = PdfError::write("disk full");
    // The text handed to write() ends up in message and leaves the code unchanged.
    EXPECT_EQ(w.code(), "pdf.write");
    EXPECT_EQ(w.message, "disk full");
    EXPECT_EQ(PdfError::io("gone").code(), "pdf.io");
}

} // namespace
} // namespace pdf
