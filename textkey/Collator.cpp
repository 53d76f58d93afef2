/*
 * Builds ICU collators from language tags and turns text into byte keys that can be compared
 * without ICU. A tag is reduced to the parts that choose a collation, and strength and number
 * handling are then set here rather than by the tag. Personal names can be put into surname-first
 * form before a key is made from them. Two collators can be compared through the keys they
 * produce, and a version string identifies the ICU build and collation data behind a collator.
 */
#include "textkey/Collator.h"

#include "textkey/Text.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/uvernum.h>
#include <unicode/uversion.h>

#include <utility>

namespace textkey {

Collator::Collator(std::unique_ptr<icu::Collator> c)
    : m_c(std::move(c))
{
}

Collator::~Collator() = default;

namespace {

std::unique_ptr<icu::Collator> root_collator()
{
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> c(icu::Collator::createInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !c)
        return nullptr;
    c->setStrength(icu::Collator::SECONDARY);
    return c;
}

// Keeps only the keywords that choose the collation: co and kf.
icu::Locale collation_locale(const icu::Locale& parsed)
{
    // This constructor has no script argument, so a tag with a script is rebuilt from a full name
    // below: sr-Cyrl-RS becomes "sr_Cyrl_RS".
    icu::Locale base(parsed.getLanguage(), parsed.getCountry(), parsed.getVariant());
    if (*parsed.getScript()) {
        std::string name = parsed.getLanguage();
        name += "_";
        name += parsed.getScript();
        if (*parsed.getCountry()) {
            name += "_";
            name += parsed.getCountry();
        }
        if (*parsed.getVariant()) {
            name += "_";
            name += parsed.getVariant();
        }
        base = icu::Locale(name.c_str());
    }
    // These are ICU's long names for co and kf. Other keywords, such as a strength, are dropped so
    // that a tag cannot override the settings of make_collator.
    for (const char* key : { "collation", "colcasefirst" }) {
        UErrorCode status = U_ZERO_ERROR;
        char value[64] = {};
        int32_t n = parsed.getKeywordValue(key, value, sizeof value, status);
        // A missing keyword gives length 0, and a value that fills the buffer would have no
        // terminator; both are skipped.
        if (U_SUCCESS(status) && n > 0 && n < static_cast<int32_t>(sizeof value)) {
            status = U_ZERO_ERROR;
            base.setKeywordValue(key, value, status);
        }
    }
    return base;
}

icu::UnicodeString from_utf8(std::string_view s)
{
    // Ill-formed bytes become U+FFFD here instead of causing a failure.
    return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
}

bool is_suffix(std::string_view lower)
{
    // Entries are lower case, so the caller must lower the word first. A lone "v" is not listed
    // and is taken as an ordinary word.
    static constexpr std::string_view suffixes[] = {
        "jr", "sr", "ii", "iv", "jr.", "sr.", "iii", "мл.", "ст.", "младший", "старший"
    };
    for (auto s : suffixes)
        if (lower == s)
            return true;
    return false;
}

std::vector<std::string_view> split_ws(std::string_view text)
{
    // The words are views into text, which must outlive them.
    std::vector<std::string_view> words;
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    int32_t len = static_cast<int32_t>(text.size());
    int32_t start = -1;
    for (int32_t i = 0; i < len;) {
        // U8_NEXT moves i past the code point, so its first byte is remembered for cutting the
        // word. Ill-formed bytes give a negative c and count as part of a word.
        int32_t at = i;
        UChar32 c;
        U8_NEXT(s, i, len, c);
        bool ws = c >= 0 && u_isUWhiteSpace(c);
        if (ws && start >= 0) {
            words.push_back(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(at - start)));
            start = -1;
        } else if (!ws && start < 0) {
            start = at;
        }
    }
    if (start >= 0)
        words.push_back(text.substr(static_cast<std::size_t>(start)));
    return words;
}

} // namespace

std::shared_ptr<const Collator> make_collator(std::string_view tag)
{
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale parsed = icu::Locale::forLanguageTag(icu::StringPiece(tag.data(), static_cast<int32_t>(tag.size())), status);
    if (U_FAILURE(status) || parsed.isBogus())
        parsed = icu::Locale::getRoot();
    icu::Locale loc = collation_locale(parsed);
    status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> c(icu::Collator::createInstance(loc, status));
    if (U_SUCCESS(status) && c) {
        // Secondary strength tells accents apart but ignores case.
        c->setStrength(icu::Collator::SECONDARY);
        // Digit runs compare by value, so "part 2" comes before "part 10". If this setting fails,
        // the root collator is used instead.
        c->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
        if (U_SUCCESS(status))
            return std::make_shared<Collator>(std::move(c));
    }
    return std::make_shared<Collator>(root_collator());
}

std::vector<uint8_t> text_sort_key(const Collator& collator, std::string_view text)
{
    // ё sorts as е; trimming first gives the same text, as neither is white space.
    icu::UnicodeString u = from_utf8(trim_ws(text));
    u.findAndReplace(icu::UnicodeString(static_cast<UChar>(0x0451)), icu::UnicodeString(static_cast<UChar>(0x0435)));
    u.findAndReplace(icu::UnicodeString(static_cast<UChar>(0x0401)), icu::UnicodeString(static_cast<UChar>(0x0415)));
    // The size is only a first guess. getSortKey returns the length it needs even when the buffer
    // is too small, so one retry with that length is enough.
    std::vector<uint8_t> key(std::max<std::size_t>(16, text.size() * 2));
    int32_t n = collator.icu().getSortKey(u, key.data(), static_cast<int32_t>(key.size()));
    if (n > static_cast<int32_t>(key.size())) {
        key.resize(static_cast<std::size_t>(n));
        n = collator.icu().getSortKey(u, key.data(), n);
    }
    // ICU ends every key with a zero byte; it adds nothing to the order.
    key.resize(n > 0 ? static_cast<std::size_t>(n - 1) : 0);
    return key;
}

std::string author_sort_form(std::string_view name)
{
    std::string_view trimmed = trim_ws(name);
    std::size_t comma = trimmed.find(',');
    // Exactly one comma means the name is already surname-first, and only the comma goes:
    // "Zozevad, J. R." becomes "Zozevad J. R.". With more commas, or nothing on one side, the
    // words are split as usual.
    if (comma != std::string_view::npos && trimmed.find(',', comma + 1) == std::string_view::npos) {
        std::string_view before = trim_ws(trimmed.substr(0, comma));
        std::string_view after = trim_ws(trimmed.substr(comma + 1));
        if (!before.empty() && !after.empty())
            return std::string(before) + " " + std::string(after);
    }
    auto words = split_ws(trimmed);
    if (words.empty())
        return {};
    if (words.size() == 1)
        return std::string(words[0]);
    std::size_t surname = words.size() - 1;
    std::string_view suffix;
    // At least two words remain at this point, so stepping back past a suffix stays in range.
    // "Anna Zozevad Jr." has its surname at index 1 and gives "Zozevad Anna Jr.".
    if (is_suffix(lower_full(words.back()))) {
        suffix = words.back();
        surname = words.size() - 2;
    }
    std::string out(words[surname]);
    for (std::size_t i = 0; i < surname; ++i) {
        out += ' ';
        out += words[i];
    }
    if (!suffix.empty()) {
        out += ' ';
        out += suffix;
    }
    return out;
}

bool collators_agree(const Collator& a, const Collator& b)
{
    static constexpr std::pair<UChar32, UChar32> ranges[] = {
        { 0x0020, 0x024F }, { 0x0370, 0x03FF }, { 0x0400, 0x052F }, { 0x0530, 0x058F }, { 0x0590, 0x05FF },
        { 0x0600, 0x06FF }, { 0x0900, 0x097F }, { 0x3040, 0x30FF }, { 0x4E00, 0x4FFF },
    };
    // Compares the key bytes themselves, which is stricter than comparing the order of the
    // samples.
    auto same = [&](std::string_view text) { return text_sort_key(a, text) == text_sort_key(b, text); };
    for (auto [lo, hi] : ranges) {
        for (UChar32 c = lo; c <= hi; ++c) {
            // None of the ranges above reaches the surrogates; the guard matters if one is added,
            // as they have no UTF-8 form.
            if (c >= 0xD800 && c <= 0xDFFF)
                continue;
            std::string s;
            icu::UnicodeString(c).toUTF8String(s);
            if (!same(s))
                return false;
        }
    }
    // Letter pairs reveal languages that sort two letters as one, such as "ch" in Czech, which
    // single code points cannot show.
    for (char x = 'a'; x <= 'z'; ++x)
        for (char y = 'a'; y <= 'z'; ++y) {
            char s[2] = { x, y };
            if (!same(std::string_view(s, 2)))
                return false;
        }
    return true;
}

std::string canonical_sort_tag(std::string_view requested)
{
    std::string tag(trim_ws(requested));
    for (char& c : tag)
        if (c == '_')
            c = '-';
    // ICU reads an empty tag as the root locale, so it has to be caught before parsing.
    if (tag.empty())
        return "en";
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale loc = icu::Locale::forLanguageTag(tag, status);
    if (U_FAILURE(status) || loc.isBogus())
        return "en";
    status = U_ZERO_ERROR;
    // Writing the parsed locale back settles case and separators: "EN_us" becomes "en-US".
    std::string out = loc.toLanguageTag<std::string>(status);
    if (U_FAILURE(status) || out.empty())
        return "en";
    return out;
}

std::string collator_version(const Collator& collator)
{
    UVersionInfo v;
    collator.icu().getVersion(v);
    char text[U_MAX_VERSION_STRING_LENGTH] = {};
    u_versionToString(v, text);
    // U_ICU_VERSION is fixed by the headers at build time, while the second number comes from the
    // collator at run time.
    return std::string("icu ") + U_ICU_VERSION + " " + text;
}

} // namespace textkey
