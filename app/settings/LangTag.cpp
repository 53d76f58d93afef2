/*
 * Turns language codes in loose spellings into one canonical tag, and checks whether a tag has an
 * acceptable shape. normalize_language_tag does the main work: it trims and lower-cases the text,
 * shortens the first part through a constant table, restores the letter case of the later parts
 * and hands the result to is_valid_language_tag as the last gate. Both the table lookup and the
 * shape check can also be called on their own, and no state is kept between calls.
 */
#include "app/settings/LangTag.h"

#include <array>

#include "platform/Folders.h"

namespace app::settings {

namespace {

// ISO 639-2 restricted to the languages that have an ISO 639-1 code, in the
// order of the two-letter codes.
constexpr std::array<LanguageRow, kLanguageRows> kRows { {
    { "aa", "aar", "" },
    { "ab", "abk", "" },
    { "ae", "ave", "" },
    { "af", "afr", "" },
    { "ak", "aka", "" },
    { "am", "amh", "" },
    { "an", "arg", "" },
    { "ar", "ara", "" },
    { "as", "asm", "" },
    { "av", "ava", "" },
    { "ay", "aym", "" },
    { "az", "aze", "" },
    { "ba", "bak", "" },
    { "be", "bel", "" },
    { "bg", "bul", "" },
    { "bi", "bis", "" },
    { "bm", "bam", "" },
    { "bn", "ben", "" },
    { "bo", "bod", "tib" },
    { "br", "bre", "" },
    { "bs", "bos", "" },
    { "ca", "cat", "" },
    { "ce", "che", "" },
    { "ch", "cha", "" },
    { "co", "cos", "" },
    { "cr", "cre", "" },
    { "cs", "ces", "cze" },
    { "cu", "chu", "" },
    { "cv", "chv", "" },
    { "cy", "cym", "wel" },
    { "da", "dan", "" },
    { "de", "deu", "ger" },
    { "dv", "div", "" },
    { "dz", "dzo", "" },
    { "ee", "ewe", "" },
    { "el", "ell", "gre" },
    { "en", "eng", "" },
    { "eo", "epo", "" },
    { "es", "spa", "" },
    { "et", "est", "" },
    { "eu", "eus", "baq" },
    { "fa", "fas", "per" },
    { "ff", "ful", "" },
    { "fi", "fin", "" },
    { "fj", "fij", "" },
    { "fo", "fao", "" },
    { "fr", "fra", "fre" },
    { "fy", "fry", "" },
    { "ga", "gle", "" },
    { "gd", "gla", "" },
    { "gl", "glg", "" },
    { "gn", "grn", "" },
    { "gu", "guj", "" },
    { "gv", "glv", "" },
    { "ha", "hau", "" },
    { "he", "heb", "" },
    { "hi", "hin", "" },
    { "ho", "hmo", "" },
    { "hr", "hrv", "" },
    { "ht", "hat", "" },
    { "hu", "hun", "" },
    { "hy", "hye", "arm" },
    { "hz", "her", "" },
    { "ia", "ina", "" },
    { "id", "ind", "" },
    { "ie", "ile", "" },
    { "ig", "ibo", "" },
    { "ii", "iii", "" },
    { "ik", "ipk", "" },
    { "io", "ido", "" },
    { "is", "isl", "ice" },
    { "it", "ita", "" },
    { "iu", "iku", "" },
    { "ja", "jpn", "" },
    { "jv", "jav", "" },
    { "ka", "kat", "geo" },
    { "kg", "kon", "" },
    { "ki", "kik", "" },
    { "kj", "kua", "" },
    { "kk", "kaz", "" },
    { "kl", "kal", "" },
    { "km", "khm", "" },
    { "kn", "kan", "" },
    { "ko", "kor", "" },
    { "kr", "kau", "" },
    { "ks", "kas", "" },
    { "ku", "kur", "" },
    { "kv", "kom", "" },
    { "kw", "cor", "" },
    { "ky", "kir", "" },
    { "la", "lat", "" },
    { "lb", "ltz", "" },
    { "lg", "lug", "" },
    { "li", "lim", "" },
    { "ln", "lin", "" },
    { "lo", "lao", "" },
    { "lt", "lit", "" },
    { "lu", "lub", "" },
    { "lv", "lav", "" },
    { "mg", "mlg", "" },
    { "mh", "mah", "" },
    { "mi", "mri", "mao" },
    { "mk", "mkd", "mac" },
    { "ml", "mal", "" },
    { "mn", "mon", "" },
    { "mr", "mar", "" },
    { "ms", "msa", "may" },
    { "mt", "mlt", "" },
    { "my", "mya", "bur" },
    { "na", "nau", "" },
    { "nb", "nob", "" },
    { "nd", "nde", "" },
    { "ne", "nep", "" },
    { "ng", "ndo", "" },
    { "nl", "nld", "dut" },
    { "nn", "nno", "" },
    { "no", "nor", "" },
    { "nr", "nbl", "" },
    { "nv", "nav", "" },
    { "ny", "nya", "" },
    { "oc", "oci", "" },
    { "oj", "oji", "" },
    { "om", "orm", "" },
    { "or", "ori", "" },
    { "os", "oss", "" },
    { "pa", "pan", "" },
    { "pi", "pli", "" },
    { "pl", "pol", "" },
    { "ps", "pus", "" },
    { "pt", "por", "" },
    { "qu", "que", "" },
    { "rm", "roh", "" },
    { "rn", "run", "" },
    { "ro", "ron", "rum" },
    { "ru", "rus", "" },
    { "rw", "kin", "" },
    { "sa", "san", "" },
    { "sc", "srd", "" },
    { "sd", "snd", "" },
    { "se", "sme", "" },
    { "sg", "sag", "" },
    { "si", "sin", "" },
    { "sk", "slk", "slo" },
    { "sl", "slv", "" },
    { "sm", "smo", "" },
    { "sn", "sna", "" },
    { "so", "som", "" },
    { "sq", "sqi", "alb" },
    { "sr", "srp", "" },
    { "ss", "ssw", "" },
    { "st", "sot", "" },
    { "su", "sun", "" },
    { "sv", "swe", "" },
    { "sw", "swa", "" },
    { "ta", "tam", "" },
    { "te", "tel", "" },
    { "tg", "tgk", "" },
    { "th", "tha", "" },
    { "ti", "tir", "" },
    { "tk", "tuk", "" },
    { "tl", "tgl", "" },
    { "tn", "tsn", "" },
    { "to", "ton", "" },
    { "tr", "tur", "" },
    { "ts", "tso", "" },
    { "tt", "tat", "" },
    { "tw", "twi", "" },
    { "ty", "tah", "" },
    { "ug", "uig", "" },
    { "uk", "ukr", "" },
    { "ur", "urd", "" },
    { "uz", "uzb", "" },
    { "ve", "ven", "" },
    { "vi", "vie", "" },
    { "vo", "vol", "" },
    { "wa", "wln", "" },
    { "wo", "wol", "" },
    { "xh", "xho", "" },
    { "yi", "yid", "" },
    { "yo", "yor", "" },
    { "za", "zha", "" },
    { "zh", "zho", "chi" },
    { "zu", "zul", "" },
} };

// These helpers know ASCII only and ignore the locale, so a byte of 0x80 or above is neither a
// letter nor a digit here.
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_alpha(char c) { return is_lower(c) || (c >= 'A' && c <= 'Z'); }
bool is_alnum(char c) { return is_alpha(c) || (c >= '0' && c <= '9'); }
char upper(char c) { return is_lower(c) ? static_cast<char>(c - 'a' + 'A') : c; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// True for an empty string too, so callers check the length first.
bool all_lower(std::string_view s)
{
    for (char c : s)
        if (!is_lower(c))
            return false;
    return true;
}

} // namespace

// Scans the table from the top and returns a pointer into it, which stays valid for the whole run.
// Without the empty() test an empty code would match the first row that has no code3b. As it
// stands "de", "deu" and "ger" lead to the same row, and an empty or upper-case code leads to
// none.
const LanguageRow* find_language_row(std::string_view code)
{
    for (const auto& row : kRows)
        if (code == row.code2 || code == row.code3t || (!row.code3b.empty() && code == row.code3b))
            return &row;
    return nullptr;
}

// Checks the shape only: two or three lower-case letters, then up to three parts of two to eight
// ASCII letters or digits. Neither the table nor the case of later parts is looked at, so "xx" and
// "en-us" pass here, though normalize_language_tag refuses the first and rewrites the second.
bool is_valid_language_tag(std::string_view tag)
{
    if (tag.size() > kMaxLanguageTagBytes)
        return false;
    auto dash = tag.find('-');
    auto primary = tag.substr(0, dash);
    if (primary.size() < 2 || primary.size() > 3 || !all_lower(primary))
        return false;
    if (dash == std::string_view::npos)
        return true;
    // For a trailing hyphen, as in "en-", dash + 1 equals the size; substr allows that and gives
    // an empty part, which the length test below refuses.
    std::string_view rest = tag.substr(dash + 1);
    int subtags = 0;
    while (true) {
        auto next = rest.find('-');
        auto sub = rest.substr(0, next);
        if (++subtags > 3 || sub.size() < 2 || sub.size() > 8)
            return false;
        for (char c : sub)
            if (!is_alnum(c))
                return false;
        if (next == std::string_view::npos)
            return true;
        rest = rest.substr(next + 1);
    }
}

std::optional<std::string> normalize_language_tag(std::string_view text)
{
    std::string t = platform::trim_unicode_space(text);
    // The length is tested before the code is shortened, so a 36-byte text is refused even if its
    // canonical form would fit.
    if (t.empty() || t.size() > kMaxLanguageTagBytes)
        return std::nullopt;
    for (char& c : t) {
        // char may be signed; without the cast a byte such as 0xC3 could compare as negative and
        // slip through.
        if (static_cast<unsigned char>(c) >= 0x80)
            return std::nullopt;
        c = c == '_' ? '-' : lower(c);
    }
    auto dash = t.find('-');
    std::string primary = t.substr(0, dash);
    if (primary.size() < 2 || primary.size() > 3 || !all_lower(primary))
        return std::nullopt;
    // A three-letter code takes its two-letter form when the table has one: "eng" gives "en" and
    // "ger" gives "de". A code the table lacks, such as "gsw", stays as it is. The four codes
    // below name no particular language and are refused.
    if (primary.size() == 3) {
        if (primary == "und" || primary == "mul" || primary == "zxx" || primary == "mis")
            return std::nullopt;
        if (const auto* row = find_language_row(primary))
            primary = std::string(row->code2);
    } else {
        // A two-letter code must be in the table, so "xx" is refused here although its shape is
        // right.
        const auto* row = find_language_row(primary);
        if (!row || row->code2 != primary)
            return std::nullopt;
    }
    std::string out = primary;
    if (dash != std::string::npos) {
        // This view points into t, which must not change while the loop runs. dash still fits,
        // because primary is a separate copy and shortening it left t alone.
        std::string_view rest = std::string_view(t).substr(dash + 1);
        while (true) {
            auto next = rest.find('-');
            std::string sub(rest.substr(0, next));
            bool letters = !sub.empty();
            for (char c : sub)
                letters = letters && is_alpha(c);
            // Case follows length, not position: "us" becomes "US" and "hant" becomes "Hant",
            // while "419" and "1901" stay as they are because they hold digits. "zho_hant_tw" thus
            // ends as "zh-Hant-TW".
            if (letters && sub.size() == 2) {
                sub[0] = upper(sub[0]);
                sub[1] = upper(sub[1]);
            } else if (letters && sub.size() == 4) {
                sub[0] = upper(sub[0]);
            }
            out += '-';
            out += sub;
            if (next == std::string_view::npos)
                break;
            rest = rest.substr(next + 1);
        }
    }
    // The loop copies empty, overlong and surplus parts unchecked; this call refuses them, so
    // "en--us" and "en-x-abc" yield nothing.
    if (!is_valid_language_tag(out))
        return std::nullopt;
    return out;
}

} // namespace app::settings
