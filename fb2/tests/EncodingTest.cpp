/*
 * Checks how file bytes become UTF-8 text: first the mapping of labels to encodings and the
 * decoders one by one, then fb2_decode_text, which picks the encoding itself. That choice weighs
 * byte order marks, the XML declaration and whether the bytes are well-formed UTF-8, and a
 * declaration that is not followed shows up as a warning. Expected warnings come from small
 * helpers and are compared as whole lists, so an extra, absent or misplaced one fails the case.
 */
#include "fb2/DecodeText.h"
#include "fb2/Encoding.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace fb2 {
namespace {

using namespace std::string_literals;

// The label stays empty because no usable declaration was found; the third field names the
// encoding picked instead.
Fb2Warning assumed(const char* enc)
{
    return { Fb2WarningKind::encoding_assumed, {}, enc, 0 };
}
// The label is kept as the document spelled it, so "utf-8" and "UTF-8" make different warnings,
// while enc is the fixed name of the encoding really used.
Fb2Warning overridden(const char* label, const char* enc)
{
    return { Fb2WarningKind::encoding_overridden, label, enc, 0 };
}
const Fb2Warning decode_errors { Fb2WarningKind::decode_errors, {}, {}, 0 };

TEST(Encoding, LabelsFollowTheStandardNotIcu)
{
    struct Case {
        const char* label;
        std::optional<Encoding> want;
    };
    // Case and surrounding white space do not matter, but the spelling does: "cp1251" is known and
    // "windows1251" is not. Several labels name a wider encoding than they say, such as ascii and
    // iso-8859-1 for windows-1252, or gb2312 for gbk.
    const Case cases[] = {
        { "iso-8859-1", Encoding::windows_1252 },
        { "ascii", Encoding::windows_1252 },
        { "US-ASCII", Encoding::windows_1252 },
        { "latin1", Encoding::windows_1252 },
        { " \tUTF8\n", Encoding::utf8 },
        { "cp1251", Encoding::windows_1251 },
        { "Windows-1251", Encoding::windows_1251 },
        { "koi8-ru", Encoding::koi8_u },
        { "utf-16", Encoding::utf16le },
        { "unicodefffe", Encoding::utf16be },
        { "iso-2022-kr", Encoding::replacement },
        { "gb2312", Encoding::gbk },
        { "iso-8859-9", Encoding::windows_1254 },
        { "tis-620", Encoding::windows_874 },
        { "utf-7", std::nullopt },
        { "windows1251", std::nullopt },
        { "", std::nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ(encoding_for_label(c.label), c.want) << c.label;
}

TEST(Encoding, Decoders)
{
    struct Case {
        Encoding enc;
        // A std::string, since the UTF-16 inputs hold zero bytes; their literals need the s
        // suffix, without which they would end at the first zero.
        std::string in;
        std::string want;
        // Tells whether the decoder had to put in U+FFFD. A byte that maps to a control character,
        // such as 0x81 in windows-1252, does not count.
        bool replaced;
    };
    // F0 9F 98 is a valid start cut short and gives one U+FFFD, while E0 80 gives two, because 80
    // may not follow E0. In UTF-16 a lone surrogate or an odd last byte gives one, and the pair
    // D83D DE00 combines to 0x10000 + 0x3D * 0x400 + 0x200 = U+1F600. One literal is split after
    // \xD8 because the following A would be read as another hex digit. The replacement encoding
    // turns any non-empty input into a single U+FFFD.
    const Case cases[] = {
        // UTF-8: one replacement per maximal ill-formed subpart.
        { Encoding::utf8, "a\xF0\x9F\x98", "a\uFFFD", true },
        { Encoding::utf8, "\xE0\x80", "\uFFFD\uFFFD", true },
        { Encoding::utf8, "\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD", true },
        { Encoding::utf8, "\xC0\xAF", "\uFFFD\uFFFD", true },
        { Encoding::utf8, "\xE2\x82\xACx", "\u20ACx", false },
        { Encoding::utf16le, "A\0\x00\xD8"s, "A\uFFFD", true },
        { Encoding::utf16le, "\x00\xD8" "A\0"s, "\uFFFDA", true },
        { Encoding::utf16le, "\x3D\xD8\x00\xDE"s, "\U0001F600", false },
        { Encoding::utf16be, "\0A\0"s, "A\uFFFD", true },
        { Encoding::windows_1252, "\x80\x81", "\u20AC\u0081", false },
        { Encoding::windows_1251, "\xCF\xF0\xE8", "\u041F\u0440\u0438", false },
        { Encoding::koi8_r, "\xF0\xD2\xC9", "\u041F\u0440\u0438", false },
        { Encoding::koi8_u, "\xAE\xBE\xA4", "\u045E\u040E\u0454", false },
        { Encoding::iso_8859_16, "\xA4\xAA", "\u20AC\u0218", false },
        { Encoding::iso_8859_7, "\xA4\xAE", "\u20AC\uFFFD", true },
        { Encoding::windows_874, "\xA1\xFF", "\u0E01\uFFFD", true },
        { Encoding::macintosh, "\xF0\x80", "\uF8FF\u00C4", false },
        { Encoding::x_user_defined, "a\x80\xFF", "a\uF780\uF7FF", false },
        { Encoding::gbk, "\x80\xC4\xE3", "\u20AC\u4F60", false },
        { Encoding::shift_jis, "\x82\xA0", "\u3042", false },
        { Encoding::euc_kr, "\xB0\xA1", "\uAC00", false },
        { Encoding::big5, "\xA4\x40", "\u4E00", false },
        { Encoding::replacement, "abc", "\uFFFD", true },
        { Encoding::replacement, "", "", false },
    };
    for (const auto& c : cases) {
        DecodedText d = decode_bytes(c.enc, c.in);
        EXPECT_EQ(d.text, c.want) << encoding_name(c.enc) << " " << c.in;
        EXPECT_EQ(d.replaced, c.replaced) << encoding_name(c.enc) << " " << c.in;
    }
}

TEST(DecodeText, ChoosesTheEncoding)
{
    // The same word in both encodings, so whichever way the bytes were stored, the right choice
    // decodes to utf8_body.
    const std::string cp1251_body = "<p>\xCF\xF0\xE8\xE2\xE5\xF2</p>";
    const std::string utf8_body = "<p>\u041F\u0440\u0438\u0432\u0435\u0442</p>";
    // The opening 19 characters and 240 spaces put the encoding attribute at offset 259, beyond
    // the first 256 bytes. The koi8-r label then goes unnoticed and the same three bytes are read
    // as windows-1251.
    const std::string long_decl = "<?xml version=\"1.0\"" + std::string(240, ' ') + "encoding=\"koi8-r\"?>";
    struct Case {
        const char* what;
        std::string in;
        std::string want;
        std::vector<Fb2Warning> warnings;
    };
    // A byte order mark settles the matter, so a bad byte after it becomes U+FFFD and no other
    // encoding is tried. Otherwise a UTF-8 declaration gives way to windows-1251 when the bytes
    // are not valid UTF-8, and a windows-1251 declaration gives way to UTF-8 when they are. Plain
    // ASCII under a windows-1251 label brings no warning, as both readings agree. An unknown label
    // counts as overridden, not as absent. The declaration itself stays in the text unchanged.
    const Case cases[] = {
        { "empty", "", "", { assumed("UTF-8") } },
        { "UTF-8 mark over bad bytes", "\xEF\xBB\xBF<a>\xFF</a>", "<a>\uFFFD</a>", { decode_errors } },
        { "UTF-16LE mark", "\xFF\xFE<\0a\0>\0"s, "<a>", {} },
        { "UTF-16BE mark", "\xFE\xFF\0<\0a\0>"s, "<a>", {} },
        { "UTF-16LE without mark", "<\0?\0x\0"s, "<?x", {} },
        { "UTF-16BE without mark", "\0<\0?\0x"s, "<?x", {} },
        { "no declaration, UTF-8", utf8_body, utf8_body, { assumed("UTF-8") } },
        { "no declaration, cp1251", cp1251_body, utf8_body, { assumed("windows-1251") } },
        { "windows-1251 declared over UTF-8",
            "<?xml version=\"1.0\" encoding=\"windows-1251\"?>" + utf8_body,
            "<?xml version=\"1.0\" encoding=\"windows-1251\"?>" + utf8_body,
            { overridden("windows-1251", "UTF-8") } },
        { "windows-1251 declared over ASCII", "<?xml version=\"1.0\" encoding=\"windows-1251\"?><a/>",
            "<?xml version=\"1.0\" encoding=\"windows-1251\"?><a/>", {} },
        { "UTF-8 declared over cp1251", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + cp1251_body,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + utf8_body, { overridden("UTF-8", "windows-1251") } },
        { "UTF-8 declared and true", "<?xml version=\"1.0\" encoding=\"utf-8\"?>" + utf8_body,
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>" + utf8_body, {} },
        { "koi8-r declared", "<?xml version=\"1.0\" encoding=\"koi8-r\"?><p>\xF0\xD2\xC9</p>",
            "<?xml version=\"1.0\" encoding=\"koi8-r\"?><p>\u041F\u0440\u0438</p>", {} },
        { "UTF-16 declared in a byte file", "<?xml version=\"1.0\" encoding=\"UTF-16\"?><a/>",
            "<?xml version=\"1.0\" encoding=\"UTF-16\"?><a/>", { overridden("UTF-16", "UTF-8") } },
        { "unknown label", "<?xml version=\"1.0\" encoding=\"x-klingon\"?>" + cp1251_body,
            "<?xml version=\"1.0\" encoding=\"x-klingon\"?>" + utf8_body,
            { overridden("x-klingon", "windows-1251") } },
        { "label in odd case, quotes and spacing",
            "\r\n <?xml version='1.0' encoding = ' Windows-1251 ' ?>" + cp1251_body,
            "\r\n <?xml version='1.0' encoding = ' Windows-1251 ' ?>" + utf8_body, {} },
        { "declaration ends past 256 bytes", long_decl + "<p>\xF0\xD2\xC9</p>",
            long_decl + "<p>\u0440\u0422\u0419</p>", { assumed("windows-1251") } },
        { "declaration without encoding", "<?xml version=\"1.0\"?>" + cp1251_body,
            "<?xml version=\"1.0\"?>" + utf8_body, { assumed("windows-1251") } },
        { "not a declaration", "<?xml-stylesheet encoding=\"koi8-r\"?>" + cp1251_body,
            "<?xml-stylesheet encoding=\"koi8-r\"?>" + utf8_body, { assumed("windows-1251") } },
        { "replacement label over ASCII", "<?xml version=\"1.0\" encoding=\"iso-2022-kr\"?><a/>", "\uFFFD",
            { decode_errors } },
    };
    for (const auto& c : cases) {
        // A new list for each case, since the decoder appends and leftovers would spoil the
        // comparison.
        std::vector<Fb2Warning> w;
        EXPECT_EQ(fb2_decode_text(c.in, w), c.want) << c.what;
        EXPECT_EQ(w, c.warnings) << c.what;
    }
}

TEST(DecodeText, WarningsAppendToTheCallersList)
{
    // The list starts with an unrelated warning, which must still be first after both calls.
    std::vector<Fb2Warning> w { { Fb2WarningKind::markup_repaired, {}, {}, 0 } };
    // 0xFF cannot occur in UTF-8, so the declared label is dropped and windows-1251 gives U+044F.
    // The next call names UTF-8 outright, so there is no fallback and the same byte becomes
    // U+FFFD.
    EXPECT_EQ(decode_undeclared("\xFF", std::string_view("utf-8"), w), "\u044F");
    EXPECT_EQ(decode_with_encoding(Encoding::utf8, "\xFF", w), "\uFFFD");
    std::vector<Fb2Warning> want { { Fb2WarningKind::markup_repaired, {}, {}, 0 }, overridden("utf-8", "windows-1251"),
        decode_errors };
    EXPECT_EQ(w, want);
}

} // namespace
} // namespace fb2
