/*
 * Converts bytes of a given encoding to UTF-8 and maps encoding labels to enum values.
 * decode_bytes chooses the route: UTF-8, UTF-16, replacement and x-user-defined are decoded by
 * code here, single-byte encodings through a table of their upper 128 bytes, and the remaining
 * multi-byte ones by an ICU converter. The tables are built on first use, from ICU or from a
 * built-in list, and then shared. Input that cannot be read becomes U+FFFD, and
 * DecodedText::replaced tells the caller so. kInfo is indexed by the enum value, so the enum and
 * that table have to change together.
 */
#include "fb2/Encoding.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <mutex>

namespace fb2 {

namespace {

// Labels must be stored in lower case: encoding_for_label lowers its input and then compares
// exactly, so an entry with a capital letter would never match.
struct Label {
    std::string_view label;
    Encoding encoding;
};

// The label table of the Encoding Standard.
constexpr Label kLabels[] = {
    { "unicode-1-1-utf-8", Encoding::utf8 }, { "unicode11utf8", Encoding::utf8 },
    { "unicode20utf8", Encoding::utf8 }, { "utf-8", Encoding::utf8 }, { "utf8", Encoding::utf8 },
    { "x-unicode20utf8", Encoding::utf8 },
    { "866", Encoding::ibm866 }, { "cp866", Encoding::ibm866 }, { "csibm866", Encoding::ibm866 },
    { "ibm866", Encoding::ibm866 },
    { "csisolatin2", Encoding::iso_8859_2 }, { "iso-8859-2", Encoding::iso_8859_2 },
    { "iso-ir-101", Encoding::iso_8859_2 }, { "iso8859-2", Encoding::iso_8859_2 },
    { "iso88592", Encoding::iso_8859_2 }, { "iso_8859-2", Encoding::iso_8859_2 },
    { "iso_8859-2:1987", Encoding::iso_8859_2 }, { "l2", Encoding::iso_8859_2 },
    { "latin2", Encoding::iso_8859_2 },
    { "csisolatin3", Encoding::iso_8859_3 }, { "iso-8859-3", Encoding::iso_8859_3 },
    { "iso-ir-109", Encoding::iso_8859_3 }, { "iso8859-3", Encoding::iso_8859_3 },
    { "iso88593", Encoding::iso_8859_3 }, { "iso_8859-3", Encoding::iso_8859_3 },
    { "iso_8859-3:1988", Encoding::iso_8859_3 }, { "l3", Encoding::iso_8859_3 },
    { "latin3", Encoding::iso_8859_3 },
    { "csisolatin4", Encoding::iso_8859_4 }, { "iso-8859-4", Encoding::iso_8859_4 },
    { "iso-ir-110", Encoding::iso_8859_4 }, { "iso8859-4", Encoding::iso_8859_4 },
    { "iso88594", Encoding::iso_8859_4 }, { "iso_8859-4", Encoding::iso_8859_4 },
    { "iso_8859-4:1988", Encoding::iso_8859_4 }, { "l4", Encoding::iso_8859_4 },
    { "latin4", Encoding::iso_8859_4 },
    { "csisolatincyrillic", Encoding::iso_8859_5 }, { "cyrillic", Encoding::iso_8859_5 },
    { "iso-8859-5", Encoding::iso_8859_5 }, { "iso-ir-144", Encoding::iso_8859_5 },
    { "iso8859-5", Encoding::iso_8859_5 }, { "iso88595", Encoding::iso_8859_5 },
    { "iso_8859-5", Encoding::iso_8859_5 }, { "iso_8859-5:1988", Encoding::iso_8859_5 },
    { "arabic", Encoding::iso_8859_6 }, { "asmo-708", Encoding::iso_8859_6 },
    { "csiso88596e", Encoding::iso_8859_6 }, { "csiso88596i", Encoding::iso_8859_6 },
    { "csisolatinarabic", Encoding::iso_8859_6 }, { "ecma-114", Encoding::iso_8859_6 },
    { "iso-8859-6", Encoding::iso_8859_6 }, { "iso-8859-6-e", Encoding::iso_8859_6 },
    { "iso-8859-6-i", Encoding::iso_8859_6 }, { "iso-ir-127", Encoding::iso_8859_6 },
    { "iso8859-6", Encoding::iso_8859_6 }, { "iso88596", Encoding::iso_8859_6 },
    { "iso_8859-6", Encoding::iso_8859_6 }, { "iso_8859-6:1987", Encoding::iso_8859_6 },
    { "csisolatingreek", Encoding::iso_8859_7 }, { "ecma-118", Encoding::iso_8859_7 },
    { "elot_928", Encoding::iso_8859_7 }, { "greek", Encoding::iso_8859_7 },
    { "greek8", Encoding::iso_8859_7 }, { "iso-8859-7", Encoding::iso_8859_7 },
    { "iso-ir-126", Encoding::iso_8859_7 }, { "iso8859-7", Encoding::iso_8859_7 },
    { "iso88597", Encoding::iso_8859_7 }, { "iso_8859-7", Encoding::iso_8859_7 },
    { "iso_8859-7:1987", Encoding::iso_8859_7 }, { "sun_eu_greek", Encoding::iso_8859_7 },
    { "csiso88598e", Encoding::iso_8859_8 }, { "csisolatinhebrew", Encoding::iso_8859_8 },
    { "hebrew", Encoding::iso_8859_8 }, { "iso-8859-8", Encoding::iso_8859_8 },
    { "iso-8859-8-e", Encoding::iso_8859_8 }, { "iso-ir-138", Encoding::iso_8859_8 },
    { "iso8859-8", Encoding::iso_8859_8 }, { "iso88598", Encoding::iso_8859_8 },
    { "iso_8859-8", Encoding::iso_8859_8 }, { "iso_8859-8:1988", Encoding::iso_8859_8 },
    { "visual", Encoding::iso_8859_8 },
    { "csiso88598i", Encoding::iso_8859_8_i }, { "iso-8859-8-i", Encoding::iso_8859_8_i },
    { "logical", Encoding::iso_8859_8_i },
    { "csisolatin6", Encoding::iso_8859_10 }, { "iso-8859-10", Encoding::iso_8859_10 },
    { "iso-ir-157", Encoding::iso_8859_10 }, { "iso8859-10", Encoding::iso_8859_10 },
    { "iso885910", Encoding::iso_8859_10 }, { "l6", Encoding::iso_8859_10 },
    { "latin6", Encoding::iso_8859_10 },
    { "iso-8859-13", Encoding::iso_8859_13 }, { "iso8859-13", Encoding::iso_8859_13 },
    { "iso885913", Encoding::iso_8859_13 },
    { "iso-8859-14", Encoding::iso_8859_14 }, { "iso8859-14", Encoding::iso_8859_14 },
    { "iso885914", Encoding::iso_8859_14 },
    { "csisolatin9", Encoding::iso_8859_15 }, { "iso-8859-15", Encoding::iso_8859_15 },
    { "iso8859-15", Encoding::iso_8859_15 }, { "iso885915", Encoding::iso_8859_15 },
    { "iso_8859-15", Encoding::iso_8859_15 }, { "l9", Encoding::iso_8859_15 },
    { "iso-8859-16", Encoding::iso_8859_16 },
    { "cskoi8r", Encoding::koi8_r }, { "koi", Encoding::koi8_r }, { "koi8", Encoding::koi8_r },
    { "koi8-r", Encoding::koi8_r }, { "koi8_r", Encoding::koi8_r },
    { "koi8-ru", Encoding::koi8_u }, { "koi8-u", Encoding::koi8_u },
    { "csmacintosh", Encoding::macintosh }, { "mac", Encoding::macintosh },
    { "macintosh", Encoding::macintosh }, { "x-mac-roman", Encoding::macintosh },
    { "dos-874", Encoding::windows_874 }, { "iso-8859-11", Encoding::windows_874 },
    { "iso8859-11", Encoding::windows_874 }, { "iso885911", Encoding::windows_874 },
    { "tis-620", Encoding::windows_874 }, { "windows-874", Encoding::windows_874 },
    { "cp1250", Encoding::windows_1250 }, { "windows-1250", Encoding::windows_1250 },
    { "x-cp1250", Encoding::windows_1250 },
    { "cp1251", Encoding::windows_1251 }, { "windows-1251", Encoding::windows_1251 },
    { "x-cp1251", Encoding::windows_1251 },
    { "ansi_x3.4-1968", Encoding::windows_1252 }, { "ascii", Encoding::windows_1252 },
    { "cp1252", Encoding::windows_1252 }, { "cp819", Encoding::windows_1252 },
    { "csisolatin1", Encoding::windows_1252 }, { "ibm819", Encoding::windows_1252 },
    { "iso-8859-1", Encoding::windows_1252 }, { "iso-ir-100", Encoding::windows_1252 },
    { "iso8859-1", Encoding::windows_1252 }, { "iso88591", Encoding::windows_1252 },
    { "iso_8859-1", Encoding::windows_1252 }, { "iso_8859-1:1987", Encoding::windows_1252 },
    { "l1", Encoding::windows_1252 }, { "latin1", Encoding::windows_1252 },
    { "us-ascii", Encoding::windows_1252 }, { "windows-1252", Encoding::windows_1252 },
    { "x-cp1252", Encoding::windows_1252 },
    { "cp1253", Encoding::windows_1253 }, { "windows-1253", Encoding::windows_1253 },
    { "x-cp1253", Encoding::windows_1253 },
    { "cp1254", Encoding::windows_1254 }, { "csisolatin5", Encoding::windows_1254 },
    { "iso-8859-9", Encoding::windows_1254 }, { "iso-ir-148", Encoding::windows_1254 },
    { "iso8859-9", Encoding::windows_1254 }, { "iso88599", Encoding::windows_1254 },
    { "iso_8859-9", Encoding::windows_1254 }, { "iso_8859-9:1989", Encoding::windows_1254 },
    { "l5", Encoding::windows_1254 }, { "latin5", Encoding::windows_1254 },
    { "windows-1254", Encoding::windows_1254 }, { "x-cp1254", Encoding::windows_1254 },
    { "cp1255", Encoding::windows_1255 }, { "windows-1255", Encoding::windows_1255 },
    { "x-cp1255", Encoding::windows_1255 },
    { "cp1256", Encoding::windows_1256 }, { "windows-1256", Encoding::windows_1256 },
    { "x-cp1256", Encoding::windows_1256 },
    { "cp1257", Encoding::windows_1257 }, { "windows-1257", Encoding::windows_1257 },
    { "x-cp1257", Encoding::windows_1257 },
    { "cp1258", Encoding::windows_1258 }, { "windows-1258", Encoding::windows_1258 },
    { "x-cp1258", Encoding::windows_1258 },
    { "x-mac-cyrillic", Encoding::x_mac_cyrillic }, { "x-mac-ukrainian", Encoding::x_mac_cyrillic },
    { "chinese", Encoding::gbk }, { "csgb2312", Encoding::gbk }, { "csiso58gb231280", Encoding::gbk },
    { "gb2312", Encoding::gbk }, { "gb_2312", Encoding::gbk }, { "gb_2312-80", Encoding::gbk },
    { "gbk", Encoding::gbk }, { "iso-ir-58", Encoding::gbk }, { "x-gbk", Encoding::gbk },
    { "gb18030", Encoding::gb18030 },
    { "big5", Encoding::big5 }, { "big5-hkscs", Encoding::big5 }, { "cn-big5", Encoding::big5 },
    { "csbig5", Encoding::big5 }, { "x-x-big5", Encoding::big5 },
    { "cseucpkdfmtjapanese", Encoding::euc_jp }, { "euc-jp", Encoding::euc_jp },
    { "x-euc-jp", Encoding::euc_jp },
    { "csiso2022jp", Encoding::iso_2022_jp }, { "iso-2022-jp", Encoding::iso_2022_jp },
    { "csshiftjis", Encoding::shift_jis }, { "ms932", Encoding::shift_jis },
    { "ms_kanji", Encoding::shift_jis }, { "shift-jis", Encoding::shift_jis },
    { "shift_jis", Encoding::shift_jis }, { "sjis", Encoding::shift_jis },
    { "windows-31j", Encoding::shift_jis }, { "x-sjis", Encoding::shift_jis },
    { "cseuckr", Encoding::euc_kr }, { "csksc56011987", Encoding::euc_kr }, { "euc-kr", Encoding::euc_kr },
    { "iso-ir-149", Encoding::euc_kr }, { "korean", Encoding::euc_kr },
    { "ks_c_5601-1987", Encoding::euc_kr }, { "ks_c_5601-1989", Encoding::euc_kr },
    { "ksc5601", Encoding::euc_kr }, { "ksc_5601", Encoding::euc_kr }, { "windows-949", Encoding::euc_kr },
    { "csiso2022kr", Encoding::replacement }, { "hz-gb-2312", Encoding::replacement },
    { "iso-2022-cn", Encoding::replacement }, { "iso-2022-cn-ext", Encoding::replacement },
    { "iso-2022-kr", Encoding::replacement }, { "replacement", Encoding::replacement },
    { "unicodefffe", Encoding::utf16be }, { "utf-16be", Encoding::utf16be },
    { "csunicode", Encoding::utf16le }, { "iso-10646-ucs-2", Encoding::utf16le },
    { "ucs-2", Encoding::utf16le }, { "unicode", Encoding::utf16le }, { "unicodefeff", Encoding::utf16le },
    { "utf-16", Encoding::utf16le }, { "utf-16le", Encoding::utf16le },
    { "x-user-defined", Encoding::x_user_defined },
};

// One row per encoding. A multi-byte row needs an ICU name unless decode_bytes has a case of its
// own for it, because icu_decode uses the name without a null check. ISO-8859-16 is single-byte
// with no ICU name, as build_high_table handles it apart.
struct Info {
    std::string_view name;
    const char* icu; // converter behind a legacy encoding; null for our own decoders
    bool single_byte;
};

// Holds only while x_user_defined is the last enumerator and the values run from 0 without gaps.
// An encoding added after it would fall outside the tables sized by this count, and a kInfo list
// with too few rows would still compile, with empty rows at its end.
constexpr std::size_t kCount = static_cast<std::size_t>(Encoding::x_user_defined) + 1;

// Indexed by Encoding. The standard's GBK decoder is its gb18030 decoder; its
// Shift_JIS and EUC-KR are Microsoft's code pages 932 and 949.
constexpr Info kInfo[kCount] = {
    { "UTF-8", nullptr, false },
    { "IBM866", "IBM866", true },
    { "ISO-8859-2", "ISO-8859-2", true },
    { "ISO-8859-3", "ISO-8859-3", true },
    { "ISO-8859-4", "ISO-8859-4", true },
    { "ISO-8859-5", "ISO-8859-5", true },
    { "ISO-8859-6", "ISO-8859-6", true },
    { "ISO-8859-7", "ISO-8859-7", true },
    { "ISO-8859-8", "ISO-8859-8", true },
    { "ISO-8859-8-I", "ISO-8859-8", true },
    { "ISO-8859-10", "ISO-8859-10", true },
    { "ISO-8859-13", "ISO-8859-13", true },
    { "ISO-8859-14", "ISO-8859-14", true },
    { "ISO-8859-15", "ISO-8859-15", true },
    { "ISO-8859-16", nullptr, true },
    { "KOI8-R", "KOI8-R", true },
    { "KOI8-U", "KOI8-U", true },
    { "macintosh", "macintosh", true },
    { "windows-874", "windows-874", true },
    { "windows-1250", "windows-1250", true },
    { "windows-1251", "windows-1251", true },
    { "windows-1252", "windows-1252", true },
    { "windows-1253", "windows-1253", true },
    { "windows-1254", "windows-1254", true },
    { "windows-1255", "windows-1255", true },
    { "windows-1256", "windows-1256", true },
    { "windows-1257", "windows-1257", true },
    { "windows-1258", "windows-1258", true },
    { "x-mac-cyrillic", "x-mac-cyrillic", true },
    { "GBK", "gb18030", false },
    { "gb18030", "gb18030", false },
    { "Big5", "Big5-HKSCS", false },
    { "EUC-JP", "EUC-JP", false },
    { "ISO-2022-JP", "ISO-2022-JP", false },
    { "Shift_JIS", "windows-31j", false },
    { "EUC-KR", "windows-949", false },
    { "replacement", nullptr, false },
    { "UTF-16BE", nullptr, false },
    { "UTF-16LE", nullptr, false },
    { "x-user-defined", nullptr, false },
};

// ICU has no ISO-8859-16; bytes 0xA0 to 0xFF of Latin-10.
constexpr char16_t kIso885916High[96] = {
    0x00A0, 0x0104, 0x0105, 0x0141, 0x20AC, 0x201E, 0x0160, 0x00A7, 0x0161, 0x00A9, 0x0218, 0x00AB,
    0x0179, 0x00AD, 0x017A, 0x017B, 0x00B0, 0x00B1, 0x010C, 0x0142, 0x017D, 0x201D, 0x00B6, 0x00B7,
    0x017E, 0x010D, 0x0219, 0x00BB, 0x0152, 0x0153, 0x0178, 0x017C, 0x00C0, 0x00C1, 0x00C2, 0x0102,
    0x00C4, 0x0106, 0x00C6, 0x00C7, 0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC, 0x00CD, 0x00CE, 0x00CF,
    0x0110, 0x0143, 0x00D2, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x015A, 0x0170, 0x00D9, 0x00DA, 0x00DB,
    0x00DC, 0x0118, 0x021A, 0x00DF, 0x00E0, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x0107, 0x00E6, 0x00E7,
    0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00ED, 0x00EE, 0x00EF, 0x0111, 0x0144, 0x00F2, 0x00F3,
    0x00F4, 0x0151, 0x00F6, 0x015B, 0x0171, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x0119, 0x021B, 0x00FF,
};

// Appends one code point in one to four bytes. For example, U+20AC takes the three-byte branch:
// 0xE0 | 2, 0x80 | 0x02 and 0x80 | 0x2C give E2 82 AC. Surrogates and values above 0x10FFFF are
// not checked here, so callers have to sort them out first.
void put_utf8(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

constexpr char32_t kReplacement = 0xFFFD;

// The standard's UTF-8 decoder: one U+FFFD per maximal ill-formed subpart.
// With out null it only checks.
bool utf8_decode(std::string_view in, std::string* out)
{
    // Becomes false only for ill-formed input. A U+FFFD properly encoded in the input is copied
    // like any other character and does not count as a replacement.
    bool clean = true;
    const std::size_t n = in.size();
    std::size_t i = 0;
    while (i < n) {
        // ASCII runs go through in one piece.
        std::size_t run = i;
        while (run < n && static_cast<unsigned char>(in[run]) < 0x80)
            ++run;
        if (run > i) {
            if (out)
                out->append(in.substr(i, run - i));
            i = run;
            continue;
        }
        unsigned char b = static_cast<unsigned char>(in[i]);
        std::size_t need = 0;
        // The allowed range of the second byte, narrowed for four lead bytes. After E0 it starts
        // at A0 and after F0 at 90, which bars overlong forms; after ED it ends at 9F, which bars
        // surrogates; after F4 it ends at 8F, which bars values above U+10FFFF.
        unsigned char lower = 0x80, upper = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) {
            need = 1;
        } else if (b >= 0xE0 && b <= 0xEF) {
            need = 2;
            if (b == 0xE0)
                lower = 0xA0;
            if (b == 0xED)
                upper = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            need = 3;
            if (b == 0xF0)
                lower = 0x90;
            if (b == 0xF4)
                upper = 0x8F;
        }
        // Continuation bytes without a lead, C0, C1 and F5 to FF cannot start a character. Each is
        // replaced alone, and reading goes on at the next byte.
        if (need == 0) {
            clean = false;
            if (!out)
                return false;
            put_utf8(*out, kReplacement);
            ++i;
            continue;
        }
        // k counts the accepted bytes including the lead, so k <= need afterwards means the
        // sequence was cut short. In E2 82 41 the loop stops at k = 2: the first two bytes become
        // one U+FFFD and 41 is read afresh as 'A'. In ED A0 80 it stops at k = 1, and the two
        // bytes left over are replaced one by one.
        std::size_t k = 1;
        for (; k <= need; ++k) {
            if (i + k >= n)
                break;
            unsigned char c = static_cast<unsigned char>(in[i + k]);
            if (c < lower || c > upper)
                break;
            // The narrowed range applies to the second byte only; later bytes may be anything from
            // 80 to BF.
            lower = 0x80;
            upper = 0xBF;
        }
        if (k <= need) {
            clean = false;
            if (!out)
                return false;
            put_utf8(*out, kReplacement);
            i += k;
            continue;
        }
        // A well-formed sequence is already the wanted output, so it is copied without being
        // decoded.
        if (out)
            out->append(in.substr(i, need + 1));
        i += need + 1;
    }
    return clean;
}

// Joins surrogate pairs across loop rounds by holding a leading surrogate in lead until the next
// unit is seen. Units without a partner are replaced, since UTF-8 has no form for them.
DecodedText utf16_decode(std::string_view in, bool big_endian)
{
    DecodedText d;
    // A two-byte unit gives at most three bytes of UTF-8, so half as much again covers everything
    // except perhaps the mark for an odd last byte.
    d.text.reserve(in.size() + in.size() / 2);
    std::optional<char16_t> lead;
    std::size_t i = 0;
    for (; i + 1 < in.size(); i += 2) {
        auto b0 = static_cast<unsigned char>(in[i]);
        auto b1 = static_cast<unsigned char>(in[i + 1]);
        char16_t unit = big_endian ? static_cast<char16_t>((b0 << 8) | b1) : static_cast<char16_t>((b1 << 8) | b0);
        if (lead) {
            char16_t l = *lead;
            lead.reset();
            if (unit >= 0xDC00 && unit <= 0xDFFF) {
                // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                put_utf8(d.text, 0x10000 + ((static_cast<char32_t>(l) - 0xD800) << 10) + (unit - 0xDC00));
                continue;
            }
            // The waiting lead had no partner and is replaced by itself. The current unit is not
            // used up by that: it falls through to the tests below and may be a new lead.
            put_utf8(d.text, kReplacement);
            d.replaced = true;
        }
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            lead = unit;
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            put_utf8(d.text, kReplacement);
            d.replaced = true;
        } else {
            put_utf8(d.text, unit);
        }
    }
    // A lead still waiting and an odd last byte share a single U+FFFD when both occur.
    if (lead || i < in.size()) {
        put_utf8(d.text, kReplacement);
        d.replaced = true;
    }
    return d;
}

// Shared between a Converter and the ICU callback, which gets a pointer to it. hit stays true
// until someone clears it, so code that wants an answer per byte has to reset it first.
struct CallbackState {
    bool hit = false;
    bool euro_at_80 = false; // gb18030 as the standard reads it: a lone 0x80 is the euro sign
};

// ICU calls this for input it cannot map. It also calls it for events such as reset and close,
// where there is nothing to replace; the first test returns on those without touching the output.
void U_CALLCONV replace_bad_input(const void* context, UConverterToUnicodeArgs* args, const char* units,
    int32_t length, UConverterCallbackReason reason, UErrorCode* status)
{
    if (reason != UCNV_UNASSIGNED && reason != UCNV_ILLEGAL && reason != UCNV_IRREGULAR)
        return;
    // The context is the state member of a Converter, which is not const, so the cast is valid.
    // Clearing the status afterwards tells ICU that the input was dealt with; left as an error, it
    // would stop the conversion.
    auto* state = static_cast<CallbackState*>(const_cast<void*>(context));
    *status = U_ZERO_ERROR;
    // The euro is a proper reading of this byte, so hit stays as it is and no replacement is
    // reported.
    if (state->euro_at_80 && length == 1 && static_cast<unsigned char>(units[0]) == 0x80) {
        static const UChar euro = 0x20AC;
        ucnv_cbToUWriteUChars(args, &euro, 1, 0, status);
        return;
    }
    static const UChar fffd = 0xFFFD;
    ucnv_cbToUWriteUChars(args, &fffd, 1, 0, status);
    state->hit = true;
}

// Owns the ICU handle and closes it. cnv is null when ICU cannot open the name, and users must
// test it before converting.
struct Converter {
    UConverter* cnv = nullptr;
    CallbackState state;
    explicit Converter(const char* name)
    {
        UErrorCode st = U_ZERO_ERROR;
        cnv = ucnv_open(name, &st);
        if (U_FAILURE(st)) {
            cnv = nullptr;
            return;
        }
        ucnv_setToUCallBack(cnv, replace_bad_input, &state, nullptr, nullptr, &st);
    }
    ~Converter()
    {
        if (cnv)
            ucnv_close(cnv);
    }
    // A copy would close the same handle twice, and ICU would still hold the address of the first
    // object's state. With these deleted there is no implicit move either, so the object stays
    // where it was built.
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
};

// Runs the whole input through ICU in chunks of UTF-16 and rewrites each chunk as UTF-8. The
// converter is opened for this call alone, so calls share no conversion state.
DecodedText icu_decode(const char* name, std::string_view in)
{
    DecodedText d;
    Converter c(name);
    if (!c.cnv) {
        // The converter is missing from ICU's data: nothing can be read.
        d.replaced = !in.empty();
        if (d.replaced)
            put_utf8(d.text, kReplacement);
        return d;
    }
    // ICU holds a pointer to the state, so setting the flag after the callback was registered
    // still works, as long as it precedes the first conversion. GBK uses the gb18030 converter
    // too, and so reads 0x80 the same way.
    c.state.euro_at_80 = std::string_view(name) == "gb18030";
    d.text.reserve(in.size() + in.size() / 2);
    std::array<UChar, 16384> buf;
    const char* src = in.data();
    const char* end = in.data() + in.size();
    // Lives outside the lambda because a full buffer can end between the two halves of a surrogate
    // pair; the next chunk then brings the second half.
    std::optional<char16_t> lead;
    auto emit = [&](const UChar* from, const UChar* to) {
        for (const UChar* p = from; p < to; ++p) {
            char16_t u = *p;
            if (lead) {
                char16_t l = *lead;
                lead.reset();
                if (u >= 0xDC00 && u <= 0xDFFF) {
                    put_utf8(d.text, 0x10000 + ((static_cast<char32_t>(l) - 0xD800) << 10) + (u - 0xDC00));
                    continue;
                }
                put_utf8(d.text, kReplacement);
            }
            if (u >= 0xD800 && u <= 0xDBFF)
                lead = u;
            else
                put_utf8(d.text, u >= 0xDC00 && u <= 0xDFFF ? kReplacement : u);
        }
    };
    for (;;) {
        UChar* target = buf.data();
        UErrorCode st = U_ZERO_ERROR;
        // ICU moves src forward, so each round continues where the last one stopped. The flush
        // argument is true from the start because all the input is already present; this way a
        // character cut off at the end reaches the callback as an error and is not held back for
        // more input.
        ucnv_toUnicode(c.cnv, &target, buf.data() + buf.size(), &src, end, nullptr, true, &st);
        emit(buf.data(), target);
        // A full buffer is reported as an error code as well, so this test has to come before
        // U_FAILURE. The chunk has been emitted by now, and the next round begins with an empty
        // buffer and a fresh status.
        if (st == U_BUFFER_OVERFLOW_ERROR)
            continue;
        // Any other failure ends the decoding: one U+FFFD stands for whatever was not read.
        if (U_FAILURE(st)) {
            put_utf8(d.text, kReplacement);
            c.state.hit = true;
        }
        break;
    }
    if (lead) {
        put_utf8(d.text, kReplacement);
        c.state.hit = true;
    }
    d.replaced = c.state.hit;
    return d;
}

// Upper halves of the single-byte encodings, each byte as ready UTF-8.
struct HighTable {
    // Three bytes are enough because the characters stored here lie below U+10000.
    std::array<std::array<char, 3>, 128> utf8 {};
    std::array<std::uint8_t, 128> length {}; // 0: the byte has no character
};

// byte must be from 0x80 to 0xFF and cp below 0x10000. A larger cp would take four bytes and run
// past the three-byte slot, as the copy has no check of its own.
void set_high(HighTable& t, int byte, char32_t cp)
{
    std::string u;
    put_utf8(u, cp);
    auto i = static_cast<std::size_t>(byte - 0x80);
    std::copy(u.begin(), u.end(), t.utf8[i].begin());
    t.length[i] = static_cast<std::uint8_t>(u.size());
}

// Asks the converter about each upper byte separately and records the character it gives. A byte
// that is skipped keeps length 0, which single_byte_decode turns into U+FFFD.
HighTable build_high_table(Encoding e)
{
    HighTable t;
    if (e == Encoding::iso_8859_16) {
        // Bytes 0x80 to 0x9F stand for the control characters of the same number; kIso885916High
        // starts only at 0xA0.
        for (int b = 0x80; b < 0xA0; ++b)
            set_high(t, b, static_cast<char32_t>(b));
        for (int b = 0xA0; b <= 0xFF; ++b)
            set_high(t, b, kIso885916High[b - 0xA0]);
        return t;
    }
    Converter c(kInfo[static_cast<std::size_t>(e)].icu);
    // Without a converter the table stays empty, so every byte from 0x80 up will decode to U+FFFD
    // while ASCII still works.
    if (!c.cnv)
        return t;
    for (int b = 0x80; b <= 0xFF; ++b) {
        char byte = static_cast<char>(b);
        const char* src = &byte;
        UChar out[4];
        UChar* target = out;
        UErrorCode st = U_ZERO_ERROR;
        // Both resets are needed for each byte, otherwise an earlier bad byte would make all later
        // ones look bad too.
        c.state.hit = false;
        ucnv_resetToUnicode(c.cnv);
        ucnv_toUnicode(c.cnv, &target, out + 4, &src, &byte + 1, nullptr, true, &st);
        // The callback writes U+FFFD and clears the error, so a bad byte looks like a normal
        // result of one unit; only hit gives it away. Results of no unit or of several are skipped
        // as well, since a slot holds a single character.
        if (U_FAILURE(st) || c.state.hit || target != out + 1)
            continue;
        char32_t cp = out[0];
        // ICU fills gaps of some code pages with private-use characters where
        // the standard has none; only macintosh's Apple logo is real.
        if (cp >= 0xE000 && cp <= 0xF8FF && !(e == Encoding::macintosh && b == 0xF0))
            continue;
        set_high(t, b, cp);
    }
    // Has to follow the loop, which would otherwise overwrite these two entries with ICU's own
    // characters.
    if (e == Encoding::koi8_u) {
        // The standard's KOI8-U is KOI8-RU: short U and its capital.
        set_high(t, 0xAE, 0x045E);
        set_high(t, 0xBE, 0x040E);
    }
    return t;
}

// call_once builds each table a single time even when threads ask for it together, and late
// callers wait until it is complete. After that the table is only read, so no lock is needed, and
// the reference stays valid because the array is static. The flags are separate, so building one
// encoding does not hold up another.
const HighTable& high_table(Encoding e)
{
    static std::array<HighTable, kCount> tables;
    static std::array<std::once_flag, kCount> once;
    auto i = static_cast<std::size_t>(e);
    std::call_once(once[i], [&] { tables[i] = build_high_table(e); });
    return tables[i];
}

DecodedText single_byte_decode(Encoding e, std::string_view in)
{
    static const std::string kFffd = "\xEF\xBF\xBD";
    const HighTable& t = high_table(e);
    DecodedText d;
    // Three bytes for each input byte is the worst case, which lets the loop write through a bare
    // pointer without checks. The final resize cuts off the rest: 41 C0 in windows-1251 gets six
    // bytes and uses three, 41 D0 90.
    d.text.resize(in.size() * 3);
    char* out = d.text.data();
    for (char ch : in) {
        auto b = static_cast<unsigned char>(ch);
        if (b < 0x80) {
            *out++ = ch;
            continue;
        }
        std::size_t i = b - 0x80;
        std::uint8_t n = t.length[i];
        // Length 0 marks a byte without a character in this encoding.
        if (n == 0) {
            d.replaced = true;
            out = std::copy(kFffd.begin(), kFffd.end(), out);
            continue;
        }
        out = std::copy(t.utf8[i].begin(), t.utf8[i].begin() + n, out);
    }
    d.text.resize(static_cast<std::size_t>(out - d.text.data()));
    return d;
}

} // namespace

// Strips ASCII white space from both ends, lowers A to Z and looks for an exact match. Inner
// spaces are not removed, so "utf 8" finds nothing.
std::optional<Encoding> encoding_for_label(std::string_view label)
{
    auto ascii_space = [](char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; };
    while (!label.empty() && ascii_space(label.front()))
        label.remove_prefix(1);
    while (!label.empty() && ascii_space(label.back()))
        label.remove_suffix(1);
    // Every label in the table fits in 32 bytes, so longer input cannot match and is turned away
    // before it is copied. A longer label added to the table would need a higher bound here.
    if (label.empty() || label.size() > 32)
        return std::nullopt;
    std::string lower(label);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    for (const Label& l : kLabels)
        if (l.label == lower)
            return l.encoding;
    return std::nullopt;
}

// Gives the standard name and not the label that was looked up: "latin1" leads to "windows-1252".
// The view points into a constant table and never expires.
std::string_view encoding_name(Encoding e)
{
    return kInfo[static_cast<std::size_t>(e)].name;
}

// An empty input and plain ASCII both count as valid.
bool is_valid_utf8(std::string_view bytes)
{
    return utf8_decode(bytes, nullptr);
}

// e must be one of the enumerators, as it indexes kInfo unchecked. The bytes are taken whole: a
// byte-order mark is not looked for here, so a caller that wants it gone has to cut it off first.
DecodedText decode_bytes(Encoding e, std::string_view bytes)
{
    switch (e) {
    case Encoding::utf8: {
        DecodedText d;
        d.text.reserve(bytes.size());
        d.replaced = !utf8_decode(bytes, &d.text);
        return d;
    }
    case Encoding::utf16le:
        return utf16_decode(bytes, false);
    case Encoding::utf16be:
        return utf16_decode(bytes, true);
    // However long the input, it becomes one U+FFFD; only empty input gives empty text without a
    // replacement.
    case Encoding::replacement: {
        DecodedText d;
        if (!bytes.empty()) {
            put_utf8(d.text, kReplacement);
            d.replaced = true;
        }
        return d;
    }
    case Encoding::x_user_defined: {
        DecodedText d;
        d.text.reserve(bytes.size() * 3);
        for (char ch : bytes) {
            auto b = static_cast<unsigned char>(ch);
            // Upper bytes move to private-use characters, 0x80 to U+F780 and 0xFF to U+F7FF, so no
            // byte is ever replaced.
            put_utf8(d.text, b < 0x80 ? char32_t(b) : char32_t(0xF780 + b - 0x80));
        }
        return d;
    }
    default:
        break;
    }
    // The encodings decoded by the cases above have returned by now, so a multi-byte row reaching
    // icu_decode has a converter name.
    const Info& info = kInfo[static_cast<std::size_t>(e)];
    if (info.single_byte)
        return single_byte_decode(e, bytes);
    return icu_decode(info.icu, bytes);
}

} // namespace fb2
