/*
 * Checks how the bytes of a document become UTF-8 text. The encoding is chosen in steps: a
 * byte-order mark first, then an encoding= label near the start, then a charset= label, and UTF-8
 * if none of these helps. Bytes that do not fit the chosen encoding become U+FFFD instead of
 * failing, so decoding always gives a string. The mark itself is removed, but a declaration stays
 * in the text even though it no longer describes it.
 */
#include "reader/DocumentText.h"

#include <gtest/gtest.h>

using namespace reader;

namespace {

std::string decode(std::string_view bytes)
{
    return decode_document_text(as_bytes(bytes));
}

} // namespace

TEST(DocumentText, ByteOrderMarks)
{
    EXPECT_EQ(decode("\xEF\xBB\xBF<a>\xC3\xA9</a>"), "<a>\xC3\xA9</a>");
    // The length is given because the text contains zero bytes, at which a plain literal would
    // end.
    EXPECT_EQ(decode(std::string("\xFF\xFE<\0a\0>\0\xE9\0", 10)), "<a>\xC3\xA9");
    // D83D and DE00 are a surrogate pair and together give the one character U+1F600, four bytes
    // in UTF-8.
    EXPECT_EQ(decode(std::string("\xFE\xFF\0<\0a\xD8\x3D\xDE\x00", 10)), "<a\xF0\x9F\x98\x80");
    EXPECT_EQ(decode("\xFF\xFE"), "");
    // A byte-order mark wins over any declaration.
    EXPECT_EQ(decode("\xEF\xBB\xBF<?xml encoding=\"iso-8859-1\"?>\xC3\xA9"), "<?xml encoding=\"iso-8859-1\"?>\xC3\xA9");
    // Lone surrogates become U+FFFD; an unfinished end gives one more.
    EXPECT_EQ(decode(std::string("\xFF\xFE\x00\xDCx\x00", 6)), "\xEF\xBF\xBDx");
    // The input ends with a high surrogate and half a unit; together they give a single U+FFFD.
    EXPECT_EQ(decode(std::string("\xFF\xFE\x00\xD8x", 5)), "\xEF\xBF\xBD");
}

TEST(DocumentText, DeclaredLabels)
{
    struct Case {
        const char* what;
        std::string bytes;
        std::string text;
    };
    const std::string e = "\xE9";
    // The expected text repeats the declaration unchanged, and the bytes after it show which
    // encoding was used. E9 is é in windows-1252 but broken UTF-8, so it tells the two apart: with
    // the label after 1030 spaces it turns into U+FFFD. A label for the replacement encoding gives
    // one U+FFFD for the whole input.
    for (const auto& c : {
             Case { "iso-8859-1 is windows-1252", "<?xml version='1.0' encoding='ISO-8859-1'?>\x80" + e,
                 "<?xml version='1.0' encoding='ISO-8859-1'?>\xE2\x82\xAC\xC3\xA9" },
             Case { "ascii is windows-1252", "<?xml encoding=\"ascii\"?>\x81", "<?xml encoding=\"ascii\"?>\xC2\x81" },
             Case { "key in capitals", "<?xml ENCODING=\"latin1\"?>" + e, "<?xml ENCODING=\"latin1\"?>\xC3\xA9" },
             Case { "utf-16 without a mark reads as UTF-8", "<?xml encoding=\"utf-16\"?>\xC3\xA9",
                 "<?xml encoding=\"utf-16\"?>\xC3\xA9" },
             Case { "space before '=' is not a key", "<?xml encoding =\"latin1\"?>\xC3\xA9",
                 "<?xml encoding =\"latin1\"?>\xC3\xA9" },
             Case { "then a charset is used", "<?xml encoding =\"x\"?><meta charset=latin1>" + e,
                 "<?xml encoding =\"x\"?><meta charset=latin1>\xC3\xA9" },
             Case { "spaces and quotes after '='", "<meta content='text/html; charset= \"'koi8-r'\"'>\xC1",
                 "<meta content='text/html; charset= \"'koi8-r'\"'>\xD0\xB0" },
             Case { "encoding= wins over an earlier charset=", "<meta charset=utf-8><?xml encoding=latin1?>" + e,
                 "<meta charset=utf-8><?xml encoding=latin1?>\xC3\xA9" },
             Case { "unknown label", "<?xml encoding=\"bogus\"?>\xC3\xA9\xFF", "<?xml encoding=\"bogus\"?>\xC3\xA9\xEF\xBF\xBD" },
             Case { "label after byte 1024 is ignored", std::string(1030, ' ') + "encoding=latin1" + e,
                 std::string(1030, ' ') + "encoding=latin1\xEF\xBF\xBD" },
             Case { "shift_jis through ICU", "<?xml encoding=\"Shift_JIS\"?>\x82\xA0", "<?xml encoding=\"Shift_JIS\"?>\xE3\x81\x82" },
             Case { "gbk decodes as gb18030", "<?xml encoding=\"gb2312\"?>\xC4\xE3", "<?xml encoding=\"gb2312\"?>\xE4\xBD\xA0" },
             Case { "windows-1251", "<?xml encoding=\"cp1251\"?>\xC0", "<?xml encoding=\"cp1251\"?>\xD0\x90" },
             Case { "replacement", "<?xml encoding=\"iso-2022-kr\"?>", "\xEF\xBF\xBD" },
         }) {
        EXPECT_EQ(decode(c.bytes), c.text) << c.what;
    }
}

TEST(DocumentText, MalformedUtf8)
{
    EXPECT_EQ(decode(""), "");
    // One U+FFFD per maximal ill-formed subpart.
    EXPECT_EQ(decode("a\xF0\x9F\x98" "b"), "a\xEF\xBF\xBD" "b");
    // C0 can never start a character and AF cannot stand alone, so each is replaced by itself.
    EXPECT_EQ(decode("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");
    // After ED the second byte may be at most 9F, so A0 does not continue it. This encoded
    // surrogate falls into three errors, one for each byte.
    EXPECT_EQ(decode("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(DocumentText, LabelTable)
{
    // Labels are matched without regard to case or to spaces around them, and the result is the
    // name of the encoding, not the label.
    EXPECT_EQ(whatwg_encoding_for_label(" Latin1 "), "windows-1252");
    EXPECT_EQ(whatwg_encoding_for_label("us-ascii"), "windows-1252");
    EXPECT_EQ(whatwg_encoding_for_label("iso-8859-9"), "windows-1254");
    EXPECT_EQ(whatwg_encoding_for_label("ks_c_5601-1987"), "EUC-KR");
    EXPECT_FALSE(whatwg_encoding_for_label("utf-7"));
}
