/*
 * Pins down how text typed by users or sent by devices is cleaned: quotes, notes, short excerpts,
 * labels and origins each have their own rule. The rules differ in which white space survives,
 * whether text is composed, and where the limit falls, so the same input appears in several tests
 * with different results. Most limits are tested with one character on either side of them.
 */
#include "library/UserText.h"

#include <gtest/gtest.h>

using namespace library;

namespace {

// Repeats the whole string, so n counts characters for multi-byte input too, not bytes.
std::string repeat(const std::string& s, std::size_t n)
{
    std::string out;
    for (std::size_t i = 0; i < n; ++i)
        out += s;
    return out;
}

struct QuoteCase {
    const char* name;
    std::string in;
    std::size_t limit;
    std::string out;
};

} // namespace

TEST(UserText, QuoteRule)
{
    // Some literals are split, as in "\xA0" "b", because a hex escape takes in all hex digits that
    // follow and would swallow the b. A space counts towards the limit but may not end the text:
    // "ab cd" gives "ab" at 3 and "ab c" at 4.
    const QuoteCase cases[] = {
        { "collapses and drops invisible", "  Hello,\t\n  world \xE2\x80\x8B!  ", 4000, "Hello, world !" },
        { "cut at limit", "abcd", 3, "abc" },
        { "no trailing space at limit", "ab cd", 3, "ab" },
        { "space and one more char", "ab cd", 4, "ab c" },
        { "no-break space separates", "a\xC2\xA0" "b", 10, "a b" },
        { "C1 control separates", "a\xC2\x85" "b", 10, "a b" },
        { "line separator separates", "a\xE2\x80\xA8" "b", 10, "a b" },
        { "soft hyphen joins", "ab\xC2\xAD" "cd", 10, "abcd" },
        { "zero-width space joins", "a\xE2\x80\x8B" "b", 10, "ab" },
        { "spaces around invisible", "a \xE2\x80\x8B b", 10, "a b" },
        { "composes", "e\xCC\x81", 10, "\xC3\xA9" },
        { "only separators", " \t\r\n\xE2\x80\x8B", 10, "" },
        { "space at 4000th place cut", repeat("a", 3999) + " b", 4000, repeat("a", 3999) },
        { "long passage", repeat("x", 5000), 4000, repeat("x", 4000) },
    };
    for (const auto& c : cases)
        EXPECT_EQ(clean_quote_text(c.in, c.limit), c.out) << c.name;
}

TEST(UserText, NoteRule)
{
    EXPECT_EQ(normalize_note_text("a\r\nb\rc"), "a\nb\nc");
    EXPECT_EQ(normalize_note_text("a\tb"), "a\tb");
    EXPECT_EQ(normalize_note_text("\xC2\xA0note\xC2\xA0"), "note");
    // The length is given because a plain literal would end at the zero byte and the test would
    // see just "a".
    EXPECT_EQ(normalize_note_text(std::string("a\0b", 3)), "ab");
    EXPECT_EQ(normalize_note_text("x\xE2\x80\x8By"), "xy");
    EXPECT_EQ(normalize_note_text("  two  spaces  "), "two  spaces");
    EXPECT_EQ(normalize_note_text(repeat("a", 9000)), repeat("a", 8000));
    // The cut at 8000 leaves 7999 letters and one space, and that space goes too, so trimming has
    // to follow the cut.
    EXPECT_EQ(normalize_note_text(repeat("a", 7999) + repeat(" ", 10) + "b"), repeat("a", 7999));
    EXPECT_EQ(normalize_note_text("e\xCC\x81"), "\xC3\xA9");
}

TEST(UserText, ShortExcerptRule)
{
    EXPECT_EQ(collapse_whitespace(repeat("a", 200)), repeat("a", 160));
    // The expected text has 161 characters: at 159 there is still room, and the space comes in
    // together with the next letter. The quote rule differs here, as both must fit there.
    EXPECT_EQ(collapse_whitespace(repeat("a", 159) + " bcd"), repeat("a", 159) + " b");
    EXPECT_EQ(collapse_whitespace("  one\t\ttwo  "), "one two");
    // Not normalised.
    EXPECT_EQ(collapse_whitespace("e\xCC\x81"), "e\xCC\x81");
}

TEST(UserText, Labels)
{
    EXPECT_EQ(clean_label(" Kobo\xE2\x80\x8B Libra\x01 "), "Kobo Libra");
    std::string label = clean_label(repeat("n", 300));
    EXPECT_EQ(label, repeat("n", 200));
    // Invisible characters do not count towards the limit; trimming comes last.
    EXPECT_EQ(clean_label(repeat("\xE2\x80\x8F", 50) + repeat("v", 199) + "  tail"), repeat("v", 199));
    // Nothing visible is left, so the origin falls back to "here".
    EXPECT_EQ(clean_origin(" \xE2\x80\x8B "), "here");
    EXPECT_EQ(clean_origin("device:abc"), "device:abc");
}
