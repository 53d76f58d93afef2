/*
 * Checks the two steps that turn PDF string bytes into display text: decoding to UTF-8, then
 * cleaning with a length cap.
 */
#include "pdf/Text.h"

#include <gtest/gtest.h>

namespace pdf {
namespace {

TEST(PdfText, DecodesByMarkOrDocEncoding)
{
    // Strings with zero bytes carry an explicit length, since a plain literal would end at the
    // first zero. The pair D83D DE00 must join into one four-byte character, and what cannot be
    // decoded becomes the replacement character.
    const std::pair<std::string, std::string> table[] = {
        { std::string("\xFE\xFF\x00H\x00i\xD8\x3D\xDE\x00", 10), "Hi\xF0\x9F\x98\x80" },
        { std::string("\xFF\xFEH\x00i\x00!", 7), "Hi" }, // odd last byte ignored
        { std::string("\xFE\xFF\xDC\x00\x00" "A", 6), "\xEF\xBF\xBD" "A" }, // lone low surrogate
        { "\xEF\xBB\xBF" "caf\xC3\xA9\xFF", "caf\xC3\xA9\xEF\xBF\xBD" },
        { "caf\xC3\xA9", "caf\xC3\xA9" }, // valid UTF-8 without a mark
        { "caf\xE9", "caf\xC3\xA9" }, // Latin-1 part of PDFDocEncoding
        { "\x80\x93\xA0\x9F", "\xE2\x80\xA2\xEF\xAC\x81\xE2\x82\xAC\xC2\x9F" }, // bullet, fi, euro, undefined
        { "\x18", "\xCB\x98" },
        { "plain", "plain" },
    };
    for (const auto& [in, want] : table)
        EXPECT_EQ(decode_pdf_text_string(in), want) << in;
}

TEST(PdfText, CleaningCollapsesDropsAndCaps)
{
    EXPECT_EQ(clean_pdf_text("  Chapter\xC2\xAD 1\n", 300), "Chapter 1");
    EXPECT_EQ(clean_pdf_text("a\t\t b\xE2\x80\x8B" "c\xEF\xBB\xBF", 300), "a bc");
    EXPECT_EQ(clean_pdf_text("a\xE3\x80\x80\xC2\xA0" "b", 300), "a b");
    EXPECT_EQ(clean_pdf_text(std::string(400, 'x'), 300), std::string(300, 'x'));
    // The cut after four characters leaves "abc ", and the space at the new end is removed as
    // well.
    EXPECT_EQ(clean_pdf_text("abc def", 4), "abc");
    EXPECT_EQ(clean_pdf_text("\x01\x1F\x7F", 10), "");
    EXPECT_EQ(clean_pdf_text("\xD0\x96\xD0\x96\xD0\x96", 2), "\xD0\x96\xD0\x96"); // counts characters, not bytes
}

} // namespace
} // namespace pdf
