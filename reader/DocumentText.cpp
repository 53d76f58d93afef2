/*
 * Picks a character encoding for a byte buffer and converts the buffer to UTF-8 text. A byte-order
 * mark is looked for first; without one, a lower-cased copy of the leading bytes is searched for a
 * label, which a static table maps to an encoding name. decode_as then hands the bytes to a
 * decoder written here or, for the remaining names, to ICU, with UTF-8 as the fallback. The
 * decoders append to the caller's string and put U+FFFD where input is malformed. Apart from
 * constants, the only state kept between calls is the label map, built on first use and then only
 * read.
 */
#include "reader/DocumentText.h"

#include "reader/Text.h"
#include "xml/Utf8.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <vector>

namespace reader {
namespace {

    // Counted in bytes of the document, not in characters. A label that starts beyond it is not
    // seen, and one cut by it is read only up to the cut.
    constexpr std::size_t kWindow = 1024;
    constexpr char32_t kReplacement = 0xFFFD;

    // The label table of the WHATWG Encoding Standard; ICU's own aliases
    // differ ("iso-8859-1" and "ascii" name windows-1252 here).
    struct Label {
        // Stored in lower case, because the lookup lower-cases its argument and then compares
        // exactly. An entry with a capital letter could never match.
        std::string_view label;
        // Spelled exactly as decode_as and icu_names compare it, capitals included: "Shift_JIS" is
        // recognised there, "shift_jis" is not.
        std::string_view encoding;
    };

    constexpr Label kLabels[] = {
        { "unicode-1-1-utf-8", "UTF-8" },
        { "unicode11utf8", "UTF-8" },
        { "unicode20utf8", "UTF-8" },
        { "utf-8", "UTF-8" },
        { "utf8", "UTF-8" },
        { "x-unicode20utf8", "UTF-8" },
        { "866", "IBM866" },
        { "cp866", "IBM866" },
        { "csibm866", "IBM866" },
        { "ibm866", "IBM866" },
        { "csisolatin2", "ISO-8859-2" },
        { "iso-8859-2", "ISO-8859-2" },
        { "iso-ir-101", "ISO-8859-2" },
        { "iso8859-2", "ISO-8859-2" },
        { "iso88592", "ISO-8859-2" },
        { "iso_8859-2", "ISO-8859-2" },
        { "iso_8859-2:1987", "ISO-8859-2" },
        { "l2", "ISO-8859-2" },
        { "latin2", "ISO-8859-2" },
        { "csisolatin3", "ISO-8859-3" },
        { "iso-8859-3", "ISO-8859-3" },
        { "iso-ir-109", "ISO-8859-3" },
        { "iso8859-3", "ISO-8859-3" },
        { "iso88593", "ISO-8859-3" },
        { "iso_8859-3", "ISO-8859-3" },
        { "iso_8859-3:1988", "ISO-8859-3" },
        { "l3", "ISO-8859-3" },
        { "latin3", "ISO-8859-3" },
        { "csisolatin4", "ISO-8859-4" },
        { "iso-8859-4", "ISO-8859-4" },
        { "iso-ir-110", "ISO-8859-4" },
        { "iso8859-4", "ISO-8859-4" },
        { "iso88594", "ISO-8859-4" },
        { "iso_8859-4", "ISO-8859-4" },
        { "iso_8859-4:1988", "ISO-8859-4" },
        { "l4", "ISO-8859-4" },
        { "latin4", "ISO-8859-4" },
        { "csisolatincyrillic", "ISO-8859-5" },
        { "cyrillic", "ISO-8859-5" },
        { "iso-8859-5", "ISO-8859-5" },
        { "iso-ir-144", "ISO-8859-5" },
        { "iso8859-5", "ISO-8859-5" },
        { "iso88595", "ISO-8859-5" },
        { "iso_8859-5", "ISO-8859-5" },
        { "iso_8859-5:1988", "ISO-8859-5" },
        { "arabic", "ISO-8859-6" },
        { "asmo-708", "ISO-8859-6" },
        { "csiso88596e", "ISO-8859-6" },
        { "csiso88596i", "ISO-8859-6" },
        { "csisolatinarabic", "ISO-8859-6" },
        { "ecma-114", "ISO-8859-6" },
        { "iso-8859-6", "ISO-8859-6" },
        { "iso-8859-6-e", "ISO-8859-6" },
        { "iso-8859-6-i", "ISO-8859-6" },
        { "iso-ir-127", "ISO-8859-6" },
        { "iso8859-6", "ISO-8859-6" },
        { "iso88596", "ISO-8859-6" },
        { "iso_8859-6", "ISO-8859-6" },
        { "iso_8859-6:1987", "ISO-8859-6" },
        { "csisolatingreek", "ISO-8859-7" },
        { "ecma-118", "ISO-8859-7" },
        { "elot_928", "ISO-8859-7" },
        { "greek", "ISO-8859-7" },
        { "greek8", "ISO-8859-7" },
        { "iso-8859-7", "ISO-8859-7" },
        { "iso-ir-126", "ISO-8859-7" },
        { "iso8859-7", "ISO-8859-7" },
        { "iso88597", "ISO-8859-7" },
        { "iso_8859-7", "ISO-8859-7" },
        { "iso_8859-7:1987", "ISO-8859-7" },
        { "sun_eu_greek", "ISO-8859-7" },
        { "csiso88598e", "ISO-8859-8" },
        { "csisolatinhebrew", "ISO-8859-8" },
        { "hebrew", "ISO-8859-8" },
        { "iso-8859-8", "ISO-8859-8" },
        { "iso-8859-8-e", "ISO-8859-8" },
        { "iso-ir-138", "ISO-8859-8" },
        { "iso8859-8", "ISO-8859-8" },
        { "iso88598", "ISO-8859-8" },
        { "iso_8859-8", "ISO-8859-8" },
        { "iso_8859-8:1988", "ISO-8859-8" },
        { "visual", "ISO-8859-8" },
        { "csiso88598i", "ISO-8859-8-I" },
        { "iso-8859-8-i", "ISO-8859-8-I" },
        { "logical", "ISO-8859-8-I" },
        { "csisolatin6", "ISO-8859-10" },
        { "iso-8859-10", "ISO-8859-10" },
        { "iso-ir-157", "ISO-8859-10" },
        { "iso8859-10", "ISO-8859-10" },
        { "iso885910", "ISO-8859-10" },
        { "l6", "ISO-8859-10" },
        { "latin6", "ISO-8859-10" },
        { "iso-8859-13", "ISO-8859-13" },
        { "iso8859-13", "ISO-8859-13" },
        { "iso885913", "ISO-8859-13" },
        { "iso-8859-14", "ISO-8859-14" },
        { "iso8859-14", "ISO-8859-14" },
        { "iso885914", "ISO-8859-14" },
        { "csisolatin9", "ISO-8859-15" },
        { "iso-8859-15", "ISO-8859-15" },
        { "iso8859-15", "ISO-8859-15" },
        { "iso885915", "ISO-8859-15" },
        { "iso_8859-15", "ISO-8859-15" },
        { "l9", "ISO-8859-15" },
        { "iso-8859-16", "ISO-8859-16" },
        { "cskoi8r", "KOI8-R" },
        { "koi", "KOI8-R" },
        { "koi8", "KOI8-R" },
        { "koi8-r", "KOI8-R" },
        { "koi8_r", "KOI8-R" },
        { "koi8-ru", "KOI8-U" },
        { "koi8-u", "KOI8-U" },
        { "csmacintosh", "macintosh" },
        { "mac", "macintosh" },
        { "macintosh", "macintosh" },
        { "x-mac-roman", "macintosh" },
        { "dos-874", "windows-874" },
        { "iso-8859-11", "windows-874" },
        { "iso8859-11", "windows-874" },
        { "iso885911", "windows-874" },
        { "tis-620", "windows-874" },
        { "windows-874", "windows-874" },
        { "cp1250", "windows-1250" },
        { "windows-1250", "windows-1250" },
        { "x-cp1250", "windows-1250" },
        { "cp1251", "windows-1251" },
        { "windows-1251", "windows-1251" },
        { "x-cp1251", "windows-1251" },
        { "ansi_x3.4-1968", "windows-1252" },
        { "ascii", "windows-1252" },
        { "cp1252", "windows-1252" },
        { "cp819", "windows-1252" },
        { "csisolatin1", "windows-1252" },
        { "ibm819", "windows-1252" },
        { "iso-8859-1", "windows-1252" },
        { "iso-ir-100", "windows-1252" },
        { "iso8859-1", "windows-1252" },
        { "iso88591", "windows-1252" },
        { "iso_8859-1", "windows-1252" },
        { "iso_8859-1:1987", "windows-1252" },
        { "l1", "windows-1252" },
        { "latin1", "windows-1252" },
        { "us-ascii", "windows-1252" },
        { "windows-1252", "windows-1252" },
        { "x-cp1252", "windows-1252" },
        { "cp1253", "windows-1253" },
        { "windows-1253", "windows-1253" },
        { "x-cp1253", "windows-1253" },
        { "cp1254", "windows-1254" },
        { "csisolatin5", "windows-1254" },
        { "iso-8859-9", "windows-1254" },
        { "iso-ir-148", "windows-1254" },
        { "iso8859-9", "windows-1254" },
        { "iso88599", "windows-1254" },
        { "iso_8859-9", "windows-1254" },
        { "iso_8859-9:1989", "windows-1254" },
        { "l5", "windows-1254" },
        { "latin5", "windows-1254" },
        { "windows-1254", "windows-1254" },
        { "x-cp1254", "windows-1254" },
        { "cp1255", "windows-1255" },
        { "windows-1255", "windows-1255" },
        { "x-cp1255", "windows-1255" },
        { "cp1256", "windows-1256" },
        { "windows-1256", "windows-1256" },
        { "x-cp1256", "windows-1256" },
        { "cp1257", "windows-1257" },
        { "windows-1257", "windows-1257" },
        { "x-cp1257", "windows-1257" },
        { "cp1258", "windows-1258" },
        { "windows-1258", "windows-1258" },
        { "x-cp1258", "windows-1258" },
        { "x-mac-cyrillic", "x-mac-cyrillic" },
        { "x-mac-ukrainian", "x-mac-cyrillic" },
        { "chinese", "GBK" },
        { "csgb2312", "GBK" },
        { "csiso58gb231280", "GBK" },
        { "gb2312", "GBK" },
        { "gb_2312", "GBK" },
        { "gb_2312-80", "GBK" },
        { "gbk", "GBK" },
        { "iso-ir-58", "GBK" },
        { "x-gbk", "GBK" },
        { "gb18030", "gb18030" },
        { "big5", "Big5" },
        { "big5-hkscs", "Big5" },
        { "cn-big5", "Big5" },
        { "csbig5", "Big5" },
        { "x-x-big5", "Big5" },
        { "cseucpkdfmtjapanese", "EUC-JP" },
        { "euc-jp", "EUC-JP" },
        { "x-euc-jp", "EUC-JP" },
        { "csiso2022jp", "ISO-2022-JP" },
        { "iso-2022-jp", "ISO-2022-JP" },
        { "csshiftjis", "Shift_JIS" },
        { "ms932", "Shift_JIS" },
        { "ms_kanji", "Shift_JIS" },
        { "shift-jis", "Shift_JIS" },
        { "shift_jis", "Shift_JIS" },
        { "sjis", "Shift_JIS" },
        { "windows-31j", "Shift_JIS" },
        { "x-sjis", "Shift_JIS" },
        { "cseuckr", "EUC-KR" },
        { "csksc56011987", "EUC-KR" },
        { "euc-kr", "EUC-KR" },
        { "iso-ir-149", "EUC-KR" },
        { "korean", "EUC-KR" },
        { "ks_c_5601-1987", "EUC-KR" },
        { "ks_c_5601-1989", "EUC-KR" },
        { "ksc5601", "EUC-KR" },
        { "ksc_5601", "EUC-KR" },
        { "windows-949", "EUC-KR" },
        { "csiso2022kr", "replacement" },
        { "hz-gb-2312", "replacement" },
        { "iso-2022-cn", "replacement" },
        { "iso-2022-cn-ext", "replacement" },
        { "iso-2022-kr", "replacement" },
        { "replacement", "replacement" },
        { "unicodefffe", "UTF-16BE" },
        { "utf-16be", "UTF-16BE" },
        { "csunicode", "UTF-16LE" },
        { "iso-10646-ucs-2", "UTF-16LE" },
        { "ucs-2", "UTF-16LE" },
        { "unicode", "UTF-16LE" },
        { "unicodefeff", "UTF-16LE" },
        { "utf-16", "UTF-16LE" },
        { "utf-16le", "UTF-16LE" },
        { "x-user-defined", "x-user-defined" },
    };

    // Gives the table as a hash map. Keys and values are views of the string literals in kLabels,
    // so nothing is copied and the views stay valid for the whole run.
    const std::unordered_map<std::string_view, std::string_view>& labels()
    {
        // The initialiser runs once, on the first call, and C++ makes concurrent first calls wait
        // for it. The map is held by pointer and never deleted, so it can still be read while
        // other static objects are being destroyed.
        static const auto* map = [] {
            auto* m = new std::unordered_map<std::string_view, std::string_view>();
            // emplace keeps the entry already present, so if a label were listed twice the earlier
            // row would win.
            for (const auto& l : kLabels)
                m->emplace(l.label, l.encoding);
            return m;
        }();
        return *map;
    }

    // ICU converters for the encodings we do not decode ourselves, best
    // first; the others go by their WHATWG name, which ICU knows as an alias.
    std::vector<std::string> icu_names(std::string_view enc)
    {
        // The order inside a returned list matters: decode_icu takes the first name that opens.
        // For Big5 that means the HKSCS converter is tried before the plain one.
        if (enc == "IBM866")
            return { "ibm-866_P100-1995" };
        if (enc == "ISO-8859-8-I")
            return { "ISO-8859-8" };
        if (enc == "GBK" || enc == "gb18030")
            return { "gb18030" }; // the WHATWG GBK decoder is gb18030's
        if (enc == "Big5")
            return { "Big5-HKSCS", "Big5" };
        if (enc == "Shift_JIS")
            return { "windows-31j", "Shift_JIS" };
        if (enc == "EUC-KR")
            return { "windows-949", "EUC-KR" };
        return { std::string(enc) };
    }

    // Expects a Unicode scalar value. The decoders below pair surrogates or replace them with
    // U+FFFD before they call it.
    void emit(std::string& out, char32_t c) { xml::append_utf8(out, c); }

    // The WHATWG UTF-8 decoder: one U+FFFD per maximal ill-formed subpart.
    void decode_utf8(ByteView in, std::string& out)
    {
        // A first estimate, not a bound: a single malformed byte becomes the three bytes of
        // U+FFFD, so the string may still grow.
        out.reserve(out.size() + in.size());
        std::size_t i = 0;
        while (i < in.size()) {
            std::uint8_t b = in[i];
            // Copies a whole run of ASCII bytes in one append, since they are the same in the
            // output. The run has at least one byte, so i always advances.
            if (b < 0x80) {
                std::size_t j = i;
                while (j < in.size() && in[j] < 0x80)
                    ++j;
                out.append(reinterpret_cast<const char*>(in.data() + i), j - i);
                i = j;
                continue;
            }
            int need;
            char32_t cp;
            // The range allowed for the next byte. Some lead bytes narrow it for the second byte
            // only: 0xE0 and 0xF0 raise the lower end to keep out overlong forms, 0xED lowers the
            // upper end to keep out surrogates, and 0xF4 lowers it to stop at U+10FFFF.
            std::uint8_t lower = 0x80, upper = 0xBF;
            if (b >= 0xC2 && b <= 0xDF) {
                need = 1;
                cp = b & 0x1F;
            } else if (b >= 0xE0 && b <= 0xEF) {
                need = 2;
                cp = b & 0x0F;
                if (b == 0xE0)
                    lower = 0xA0;
                if (b == 0xED)
                    upper = 0x9F;
            } else if (b >= 0xF0 && b <= 0xF4) {
                need = 3;
                cp = b & 0x07;
                if (b == 0xF0)
                    lower = 0x90;
                if (b == 0xF4)
                    upper = 0x8F;
            } else {
                // Reached for a stray continuation byte (0x80 to 0xBF), for 0xC0 and 0xC1, and for
                // 0xF5 to 0xFF. None of them can start a sequence, so each one costs exactly one
                // U+FFFD.
                emit(out, kReplacement);
                ++i;
                continue;
            }
            std::size_t j = i + 1;
            int seen = 0;
            while (seen < need && j < in.size() && in[j] >= lower && in[j] <= upper) {
                // Each continuation byte adds six bits. For E2 82 AC, cp goes from 0x2 to 0x82 and
                // then to 0x20AC, the euro sign.
                cp = (cp << 6) | (in[j] & 0x3F);
                // The narrowed range holds for the second byte only; without this reset, valid
                // third and fourth bytes would be refused. E0 A0 80 is U+0800, yet its last byte
                // is below 0xA0.
                lower = 0x80;
                upper = 0xBF;
                ++seen;
                ++j;
            }
            // seen falls short of need when a byte is out of range or the input ends. The bytes
            // accepted so far then share a single U+FFFD.
            emit(out, seen == need ? cp : kReplacement);
            // Continues at the byte that did not fit instead of skipping it. E2 82 41 therefore
            // gives U+FFFD and then "A", and a "<" after a broken sequence is not lost.
            i = j;
        }
    }

    // Reads two bytes at a time and keeps a high surrogate in lead until the next unit shows
    // whether it forms a pair. The caller has already removed the byte-order mark.
    void decode_utf16(ByteView in, bool little, std::string& out)
    {
        out.reserve(out.size() + in.size());
        std::optional<char16_t> lead;
        std::size_t i = 0;
        // The bound i + 1 leaves an odd last byte unread; the check after the loop accounts for
        // it.
        for (; i + 1 < in.size(); i += 2) {
            char16_t unit = little ? char16_t(in[i] | (in[i + 1] << 8)) : char16_t((in[i] << 8) | in[i + 1]);
            if (lead) {
                char16_t l = *lead;
                lead.reset();
                if (unit >= 0xDC00 && unit <= 0xDFFF) {
                    // Each surrogate carries ten bits. D83D DE00 gives 0x10000 + (0x3D << 10) +
                    // 0x200 = 0x1F600.
                    emit(out, 0x10000 + ((char32_t(l) - 0xD800) << 10) + (unit - 0xDC00));
                    continue;
                }
                // The held surrogate had no partner. There is no continue here, because the
                // current unit still has to be handled below and may itself be a new high
                // surrogate.
                emit(out, kReplacement);
            }
            if (unit >= 0xD800 && unit <= 0xDBFF)
                lead = unit;
            else if (unit >= 0xDC00 && unit <= 0xDFFF)
                emit(out, kReplacement);
            else
                emit(out, unit);
        }
        // Input that ends in a lone high surrogate, an odd byte, or both gets one U+FFFD in total.
        if (lead || i < in.size())
            emit(out, kReplacement);
    }

    // Each byte maps to one code point, so this decoder never emits U+FFFD. Only 0x80 to 0x9F need
    // the table, indexed by b - 0x80, so byte 0x80 takes entry 0, U+20AC. The other bytes equal
    // their code points.
    void decode_windows1252(ByteView in, std::string& out)
    {
        static constexpr char16_t kHigh[32] = {
            0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
            0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
            0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
            0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
        };
        out.reserve(out.size() + in.size());
        for (std::uint8_t b : in)
            emit(out, (b >= 0x80 && b < 0xA0) ? char32_t(kHigh[b - 0x80]) : char32_t(b));
    }

    // ICU calls this when it meets input it cannot convert, and it writes one U+FFFD in place of
    // that sequence.
    void substitute_fffd(const void*, UConverterToUnicodeArgs* args, const char*, int32_t, UConverterCallbackReason reason,
        UErrorCode* err)
    {
        // The reasons above UCNV_IRREGULAR are reset, close and clone notices, not bad input.
        // Writing a character for them would put text in the output that no input caused.
        if (reason > UCNV_IRREGULAR)
            return;
        // The error that led to the call is still set in err. It has to be cleared, or the write
        // below would do nothing and the conversion would stop.
        static const UChar kSub[1] = { 0xFFFD };
        *err = U_ZERO_ERROR;
        ucnv_cbToUWriteUChars(args, kSub, 1, 0, err);
    }

    // Converts through ICU into a UTF-16 buffer and then to UTF-8. It returns false if no
    // converter opens or the conversion fails, and nothing has been appended to out by then, so
    // the caller can decode the same bytes another way.
    bool decode_icu(ByteView in, std::string_view enc, std::string& out)
    {
        UConverter* conv = nullptr;
        for (const auto& name : icu_names(enc)) {
            // A fresh status for each attempt, because ICU functions return at once when they are
            // handed a failure code.
            UErrorCode st = U_ZERO_ERROR;
            conv = ucnv_open(name.c_str(), &st);
            if (U_SUCCESS(st))
                break;
            // Keeps conv null after a failed attempt, which is how the check after the loop tells
            // that no name worked.
            conv = nullptr;
        }
        if (!conv)
            return false;
        UErrorCode st = U_ZERO_ERROR;
        ucnv_setToUCallBack(conv, substitute_fffd, nullptr, nullptr, nullptr, &st);
        // One unit per input byte is a starting guess. The minimum of 16 also matters for empty
        // input, since doubling a size of zero would never make room.
        std::u16string units(std::max<std::size_t>(in.size(), 16), u'\0');
        const char* src = reinterpret_cast<const char*>(in.data());
        const char* srcEnd = src + in.size();
        std::size_t used = 0;
        // Runs again only when the buffer is full. ICU moves src forward as it reads, so each
        // round continues where the last one stopped.
        while (true) {
            // Worked out anew in each round, because resize may move the buffer and leave older
            // pointers dangling.
            UChar* target = reinterpret_cast<UChar*>(units.data()) + used;
            UChar* targetEnd = reinterpret_cast<UChar*>(units.data()) + units.size();
            st = U_ZERO_ERROR;
            // The argument true marks the end of the input, so a sequence cut off there is
            // reported to the callback and not held back for another call.
            ucnv_toUnicode(conv, &target, targetEnd, &src, srcEnd, nullptr, true, &st);
            // Taken before the overflow test so that units already written are kept. If 100 units
            // fill up, used is 100, the buffer grows to 200 and writing goes on at index 100.
            used = std::size_t(target - reinterpret_cast<UChar*>(units.data()));
            if (st == U_BUFFER_OVERFLOW_ERROR) {
                units.resize(units.size() * 2);
                continue;
            }
            break;
        }
        // Closed before the status is tested, so the converter is released on failure too.
        ucnv_close(conv);
        if (U_FAILURE(st))
            return false;
        for (std::size_t i = 0; i < used; ++i) {
            char16_t u = units[i];
            // Joins a high surrogate with the low one after it. The test on i + 1 keeps the
            // look-ahead within the units ICU wrote, as the buffer is usually longer.
            if (u >= 0xD800 && u <= 0xDBFF && i + 1 < used && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
                emit(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (units[i + 1] - 0xDC00));
                // Skips the low half, which would otherwise be replaced as a lone surrogate in the
                // next round.
                ++i;
            } else if (u >= 0xD800 && u <= 0xDFFF) {
                emit(out, kReplacement);
            } else {
                emit(out, u);
            }
        }
        return true;
    }

    // Chooses the decoder by the exact encoding name. Names without a branch of their own go to
    // ICU.
    void decode_as(ByteView in, std::string_view enc, std::string& out)
    {
        if (enc == "UTF-8") {
            decode_utf8(in, out);
        } else if (enc == "UTF-16LE") {
            decode_utf16(in, true, out);
        } else if (enc == "UTF-16BE") {
            decode_utf16(in, false, out);
        } else if (enc == "windows-1252") {
            decode_windows1252(in, out);
        } else if (enc == "x-user-defined") {
            // ASCII stays as it is and the upper half moves to the private use area: 0x80 becomes
            // U+F780 and 0xFF becomes U+F7FF.
            for (std::uint8_t b : in)
                emit(out, b < 0x80 ? char32_t(b) : char32_t(0xF780 + b - 0x80));
        } else if (enc == "replacement") {
            // The content is deliberately not decoded: a document of any length becomes a single
            // U+FFFD, and an empty one stays empty.
            if (!in.empty())
                emit(out, kReplacement);
        } else if (!decode_icu(in, enc, out)) {
            // Starts from an unchanged out, because decode_icu appends nothing when it returns
            // false.
            decode_utf8(in, out);
        }
    }

    // The characters that occur in the table's labels, for example in "iso_8859-1:1987" and
    // "ansi_x3.4-1968". The first other character, such as a quote, ";" or "?", ends the label.
    bool label_char(char c)
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
            || c == ':' || c == '_';
    }

    // Cuts out the label after the first occurrence of key. From encoding="koi8-r"?> it skips the
    // opening quote and returns koi8-r. The result is a view into window, and it is empty when the
    // key is missing or no label character follows.
    std::string_view label_after(std::string_view window, std::string_view key)
    {
        std::size_t at = window.find(key);
        if (at == std::string_view::npos)
            return {};
        std::size_t i = at + key.size();
        while (i < window.size() && (window[i] == ' ' || window[i] == '"' || window[i] == '\''))
            ++i;
        std::size_t j = i;
        while (j < window.size() && label_char(window[j]))
            ++j;
        return window.substr(i, j - i);
    }

} // namespace

// The result points into the static table and not into the argument, so it remains valid after
// label is gone.
std::optional<std::string_view> whatwg_encoding_for_label(std::string_view label)
{
    auto it = labels().find(ascii_lower(trim_space(label)));
    if (it == labels().end())
        return std::nullopt;
    return it->second;
}

// Each byte-order mark is cut off before decoding, so it does not appear in the text, and the
// label search is skipped even if the document names another encoding.
std::string decode_document_text(ByteView bytes)
{
    std::string out;
    if (bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
        decode_utf8(bytes.subspan(3), out);
        return out;
    }
    if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
        decode_utf16(bytes.subspan(2), true, out);
        return out;
    }
    if (bytes.size() >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) {
        decode_utf16(bytes.subspan(2), false, out);
        return out;
    }

    std::string window;
    // Decoding as UTF-8 keeps each ASCII byte, so an ASCII label stays readable whatever the bytes
    // around it mean. The min keeps first() within a short document, and a character split at the
    // window's end only adds a U+FFFD to this copy.
    decode_utf8(bytes.first(std::min(bytes.size(), kWindow)), window);
    // The two keys are written in lower case, so this lets "CHARSET=" match. label will point into
    // this string, which must not change from here on.
    window = ascii_lower(window);
    std::string_view label = label_after(window, "encoding=");
    if (label.empty())
        label = label_after(window, "charset=");
    std::string_view enc = "UTF-8";
    if (!label.empty()) {
        auto found = whatwg_encoding_for_label(label);
        // A label that could be read byte by byte as ASCII shows that the text is not UTF-16, so
        // such a label is ignored and UTF-8 stays. An unknown label has the same effect.
        if (found && *found != "UTF-16LE" && *found != "UTF-16BE")
            enc = *found;
    }
    // Decodes from the first byte again; the window served only to find the label.
    decode_as(bytes, enc, out);
    return out;
}

} // namespace reader
