/*
 * Normalizes, lowercases, trims and folds UTF-8 text through ICU, working on code points rather
 * than bytes. name_key and clean_text chain the basic steps, while fold_text goes further and
 * strips accents from Latin letters so that different spellings give one form. Ill-formed input
 * never raises an error: it is kept, replaced by U+FFFD or reported by is_valid_utf8, depending on
 * the function. Lengths pass through int32_t, so inputs must stay below 2 GiB.
 */
#include "textkey/Text.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

namespace textkey {

namespace {

bool all_ascii(std::string_view s)
{
    for (unsigned char c : s)
        if (c >= 0x80)
            return false;
    return true;
}

const icu::Normalizer2* nfc_instance()
{
    // Looked up once, on first use. ICU owns the instance, so it must not be deleted.
    static const icu::Normalizer2* n = [] {
        UErrorCode status = U_ZERO_ERROR;
        return icu::Normalizer2::getNFCInstance(status);
    }();
    return n;
}

const icu::Normalizer2* nfd_instance()
{
    static const icu::Normalizer2* n = [] {
        UErrorCode status = U_ZERO_ERROR;
        return icu::Normalizer2::getNFDInstance(status);
    }();
    return n;
}

void append_utf8(std::string& out, UChar32 c)
{
    char buf[4];
    int32_t len = 0;
    UBool error = false;
    U8_APPEND(reinterpret_cast<uint8_t*>(buf), len, 4, c, error);
    // A code point with no UTF-8 form, such as a surrogate, adds nothing.
    if (!error)
        out.append(buf, static_cast<std::size_t>(len));
}

// Full lowercase mapping of one code point (U+0130 gives two code points).
void append_lower(std::string& out, UChar32 c)
{
    if (c < 0x80) {
        out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
        return;
    }
    // A code point above U+FFFF needs two UTF-16 units. The unsafe append does no checks, so
    // callers must pass a valid code point; lower_full swaps in U+FFFD first.
    UChar src[2];
    int32_t src_len = 0;
    U16_APPEND_UNSAFE(src, src_len, c);
    UChar dst[8];
    UErrorCode status = U_ZERO_ERROR;
    // Only one code point is seen at a time, so context rules cannot apply: a capital sigma at the
    // end of a word gives σ, not ς.
    int32_t n = u_strToLower(dst, 8, src, src_len, "", &status);
    if (U_FAILURE(status) || n > 8) {
        append_utf8(out, u_tolower(c));
        return;
    }
    for (int32_t i = 0; i < n;) {
        UChar32 d;
        U16_NEXT(dst, i, n, d);
        append_utf8(out, d);
    }
}

bool is_ascii_letter(UChar32 c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool is_mark(UChar32 c)
{
    int8_t t = u_charType(c);
    return t == U_NON_SPACING_MARK || t == U_COMBINING_SPACING_MARK || t == U_ENCLOSING_MARK;
}

} // namespace

bool is_valid_utf8(std::string_view text)
{
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    int32_t len = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < len;) {
        UChar32 c;
        // A negative result covers truncated sequences, overlong forms and encoded surrogates.
        U8_NEXT(s, i, len, c);
        if (c < 0)
            return false;
    }
    return true;
}

std::string nfc(std::string_view text)
{
    if (all_ascii(text))
        return std::string(text);
    const icu::Normalizer2* n = nfc_instance();
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    UErrorCode status = U_ZERO_ERROR;
    // Text already in NFC comes back byte for byte, including any ill-formed bytes. Those turn
    // into U+FFFD only when the text has to be rewritten.
    if (n->isNormalized(u, status) && U_SUCCESS(status))
        return std::string(text);
    status = U_ZERO_ERROR;
    icu::UnicodeString out = n->normalize(u, status);
    if (U_FAILURE(status))
        return std::string(text);
    std::string r;
    out.toUTF8String(r);
    return r;
}

std::string lower_full(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    int32_t len = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < len;) {
        UChar32 c;
        U8_NEXT(s, i, len, c);
        if (c < 0)
            c = 0xFFFD;
        append_lower(out, c);
    }
    return out;
}

// Composing first makes É and E plus U+0301 give the same key.
std::string name_key(std::string_view text) { return lower_full(nfc(text)); }

// Returns a view into text, so the caller must keep the text alive.
std::string_view trim_ws(std::string_view text)
{
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    int32_t len = static_cast<int32_t>(text.size());
    int32_t start = 0;
    while (start < len) {
        int32_t i = start;
        UChar32 c;
        U8_NEXT(s, i, len, c);
        // An ill-formed byte is not white space and ends the trimming, here and at the other end.
        if (c < 0 || !u_isUWhiteSpace(c))
            break;
        start = i;
    }
    int32_t end = len;
    while (end > start) {
        int32_t i = end;
        UChar32 c;
        // Steps back one whole code point, never past start, so text that is all white space ends
        // as an empty view.
        U8_PREV(s, start, i, c);
        if (c < 0 || !u_isUWhiteSpace(c))
            break;
        end = i;
    }
    return text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

std::string clean_text(std::string_view text) { return nfc(trim_ws(text)); }

std::string fold_text(std::string_view text)
{
    std::string lowered = lower_full(nfc(text));
    std::string out;
    out.reserve(text.size());
    const auto* s = reinterpret_cast<const uint8_t*>(lowered.data());
    int32_t len = static_cast<int32_t>(lowered.size());
    const icu::Normalizer2* nfd = nfd_instance();
    for (int32_t i = 0; i < len;) {
        UChar32 c;
        U8_NEXT(s, i, len, c);
        if (c < 0)
            c = 0xFFFD;
        // The word-final ς joins σ, so both spellings of a word match.
        if (c == 0x03C2) {
            append_utf8(out, 0x03C3);
            continue;
        }
        if (c == 0x0451) {
            append_utf8(out, 0x0435);
            continue;
        }
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            continue;
        }
        if (is_mark(c)) {
            // Drops marks that NFC could not compose. İ lowers to i plus U+0307 and ends as plain
            // "i". Since out keeps the letter at its end, a run of marks goes too, while marks
            // after other scripts stay.
            if (!out.empty() && is_ascii_letter(static_cast<unsigned char>(out.back())))
                continue;
        }
        icu::UnicodeString decomposition;
        if (nfd->getDecomposition(c, decomposition) && decomposition.length() > 0) {
            UChar32 first = decomposition.char32At(0);
            // Only an ASCII base replaces the letter: é becomes "e", but й keeps its form because
            // its base и is not ASCII.
            if (is_ascii_letter(first)) {
                out.push_back(static_cast<char>(first));
                continue;
            }
        }
        append_utf8(out, c);
    }
    return out;
}

std::size_t code_point_count(std::string_view text)
{
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    int32_t len = static_cast<int32_t>(text.size());
    std::size_t n = 0;
    // Each step counts once, ill-formed sequences included: "aé" is three bytes and gives 2.
    for (int32_t i = 0; i < len; ++n) {
        UChar32 c;
        U8_NEXT(s, i, len, c);
    }
    return n;
}

} // namespace textkey
