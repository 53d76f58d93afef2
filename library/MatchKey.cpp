/*
 * Turns titles and author names into plain keys that can be compared as strings. Text is folded to
 * words, each name's words are sorted so that their order stops mattering, and book_match_key
 * joins the title words with the sorted author keys. A title or name without words yields no key,
 * so such books are never matched on an empty string.
 */
#include "library/MatchKey.h"

#include "textkey/Text.h"

#include <algorithm>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace library {

namespace {

bool is_word_char(UChar32 c)
{
    // U8_NEXT gives a negative value for malformed UTF-8, which therefore separates words like
    // punctuation does.
    if (c < 0)
        return false;
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC))
        return true;
    int8_t t = u_charType(c);
    return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

} // namespace

std::string fold_words(std::string_view text)
{
    const std::string lower = textkey::lower_full(textkey::nfc(text));
    std::string out;
    out.reserve(lower.size());
    const auto* s = reinterpret_cast<const uint8_t*>(lower.data());
    const int32_t len = static_cast<int32_t>(lower.size());
    for (int32_t i = 0; i < len;) {
        int32_t at = i;
        UChar32 c;
        U8_NEXT(s, i, len, c);
        // NFC has already composed a base letter with its combining mark and the text is in lower
        // case, so one code point covers each spelling of this letter.
        if (c == 0x0451) {
            out.append("\xD0\xB5"); // е
            continue;
        }
        if (is_word_char(c)) {
            out.append(lower, static_cast<std::size_t>(at), static_cast<std::size_t>(i - at));
            continue;
        }
        // A blank is added only after a word, which prevents leading and doubled blanks; at most
        // one is left to trim at the end.
        if (!out.empty() && out.back() != ' ')
            out.push_back(' ');
    }
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

std::optional<std::string> author_key(std::string_view name)
{
    const std::string folded = fold_words(name);
    // These views point into folded, which must stay unchanged until the words have been copied
    // out.
    std::vector<std::string_view> words;
    std::size_t start = 0;
    while (start < folded.size()) {
        std::size_t space = folded.find(' ', start);
        if (space == std::string::npos)
            space = folded.size();
        if (space > start)
            words.push_back(std::string_view(folded).substr(start, space - start));
        start = space + 1;
    }
    if (words.empty())
        return std::nullopt;
    // "Doe, Jane" and "Jane Doe" both become "doe jane".
    std::sort(words.begin(), words.end());
    std::string out;
    for (std::string_view w : words) {
        if (!out.empty())
            out.push_back(' ');
        out.append(w);
    }
    return out;
}

std::vector<std::string> person_match_words(const std::vector<std::string>& names)
{
    std::vector<std::string> out;
    for (const auto& n : names)
        if (auto k = author_key(n))
            out.push_back(std::move(*k));
    return out;
}

std::optional<std::string> book_match_key(std::string_view title, const std::vector<std::string>& author_names)
{
    std::string key = fold_words(title);
    std::vector<std::string> authors = person_match_words(author_names);
    // Sorting makes equal keys neighbours, as unique needs, and makes the order of the authors
    // irrelevant.
    std::sort(authors.begin(), authors.end());
    authors.erase(std::unique(authors.begin(), authors.end()), authors.end());
    if (key.empty() || authors.empty())
        return std::nullopt;
    // Folded words hold no punctuation, so '|' and ';' cannot be mistaken for part of a word: "The
    // Sea!" by "Doe, Jane" gives "the sea|doe jane".
    key.push_back('|');
    for (std::size_t i = 0; i < authors.size(); ++i) {
        if (i)
            key.push_back(';');
        key += authors[i];
    }
    return key;
}

} // namespace library
