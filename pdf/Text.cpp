/*
 * Turns the raw bytes of a PDF text string into UTF-8, and separately tidies UTF-8 text down to a
 * bounded single line. The decoder tests byte-order marks first, then unmarked UTF-8, and falls
 * back to a byte table. Each path writes through the uni helpers, which put U+FFFD in place of
 * malformed input. Decoding does no cleaning, so a caller wanting both has to pass the decoded
 * result on to the cleaner.
 */
#include "pdf/Text.h"

#include "pdf/Unicode.h"

namespace pdf {

namespace {

// PDFDocEncoding where it differs from Latin-1 (ISO 32000-1, Annex D); 0 marks
// a byte the table leaves undefined, which stands for its own code point.
constexpr char32_t kDoc18[8] = { 0x02D8, 0x02C7, 0x02C6, 0x02D9, 0x02DD, 0x02DB, 0x02DA, 0x02DC };
// Indexed by byte minus 0x80, so the order matters: entry 31 (byte 0x9F) is the 0, and entry 32
// (byte 0xA0) is the euro sign.
constexpr char32_t kDoc80[33] = {
    0x2022, 0x2020, 0x2021, 0x2026, 0x2014, 0x2013, 0x0192, 0x2044, 0x2039, 0x203A, 0x2212,
    0x2030, 0x201E, 0x201C, 0x201D, 0x2018, 0x2019, 0x201A, 0x2122, 0xFB01, 0xFB02, 0x0141,
    0x0152, 0x0160, 0x0178, 0x017D, 0x0131, 0x0142, 0x0153, 0x0161, 0x017E, 0, 0x20AC,
};

char32_t doc_char(unsigned char b)
{
    if (b >= 0x18 && b <= 0x1F)
        return kDoc18[b - 0x18];
    if (b >= 0x80 && b <= 0xA0 && kDoc80[b - 0x80] != 0)
        return kDoc80[b - 0x80];
    return b;
}

std::string decode_utf16(std::string_view s, bool big_endian)
{
    std::string out;
    // Integer division ignores an odd last byte, so unit() stays inside the string for each index
    // below n.
    const size_t n = s.size() / 2;
    auto unit = [&](size_t i) -> char16_t {
        const auto a = static_cast<unsigned char>(s[2 * i]);
        const auto b = static_cast<unsigned char>(s[2 * i + 1]);
        return static_cast<char16_t>(big_endian ? (a << 8) | b : (b << 8) | a);
    };
    for (size_t i = 0; i < n; ++i) {
        const char16_t u = unit(i);
        if (u >= 0xD800 && u < 0xDC00 && i + 1 < n) {
            const char16_t v = unit(i + 1);
            if (v >= 0xDC00 && v < 0xE000) {
                // Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
                // 0x1F600.
                uni::append_utf8(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (v - 0xDC00));
                ++i;
                continue;
            }
        }
        // A surrogate without its partner becomes U+FFFD. The unit after it is not consumed and
        // gets decoded on its own.
        uni::append_utf8(out, (u >= 0xD800 && u < 0xE000) ? U'\uFFFD' : char32_t(u));
    }
    return out;
}

bool dropped_by_cleaning(char32_t c)
{
    // The gaps at 0x09 to 0x0D and at 0x85 are deliberate: those are white space, which the
    // cleaner turns into a space instead of joining the words around it.
    return c <= 0x08 || (c >= 0x0E && c <= 0x1F) || (c >= 0x7F && c <= 0x84) || (c >= 0x86 && c <= 0x9F)
        || c == 0xAD || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E)
        || (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF;
}

} // namespace

std::string decode_pdf_text_string(std::string_view s)
{
    if (s.size() >= 2 && static_cast<unsigned char>(s[0]) == 0xFE && static_cast<unsigned char>(s[1]) == 0xFF)
        return decode_utf16(s.substr(2), true);
    if (s.size() >= 2 && static_cast<unsigned char>(s[0]) == 0xFF && static_cast<unsigned char>(s[1]) == 0xFE)
        return decode_utf16(s.substr(2), false);
    // The round trip through code points replaces malformed sequences, so even a wrongly marked
    // string comes out as valid UTF-8.
    if (s.size() >= 3 && s.substr(0, 3) == "\xEF\xBB\xBF")
        return uni::to_utf8(uni::from_utf8(s.substr(3)));
    // Pure ASCII is valid UTF-8 too, but bytes 0x18 to 0x1F mean accents in PDFDocEncoding, so
    // such strings must still reach the table below.
    bool high = false;
    for (char c : s)
        high |= static_cast<unsigned char>(c) >= 0x80;
    if (high && uni::valid_utf8(s))
        return std::string(s);
    std::string out;
    for (char c : s)
        uni::append_utf8(out, doc_char(static_cast<unsigned char>(c)));
    return out;
}

// The cap counts code points, spaces included, not bytes. With a cap of 2, "a  b" fills up with
// "a" and a space, stops at "b", and the final trim leaves "a".
std::string clean_pdf_text(std::string_view utf8, size_t cap)
{
    std::string out;
    size_t emitted = 0;
    // Starting as if a space had just been written drops leading white space.
    bool last_space = true;
    for (char32_t c : uni::from_utf8(utf8)) {
        if (dropped_by_cleaning(c))
            continue;
        if (uni::is_white_space(c)) {
            if (emitted < cap && !last_space) {
                out.push_back(' ');
                ++emitted;
                last_space = true;
            }
            continue;
        }
        if (emitted >= cap)
            break;
        uni::append_utf8(out, c);
        ++emitted;
        last_space = false;
    }
    if (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

} // namespace pdf
