/*
 * Guesses a title, authors and one series from how a file is named. fill_from_file_name drives it:
 * it takes the stem, turns underscores into spaces where there are no spaces, and splits at spaced
 * dashes. If there are at least two parts and the first has a letter, that part is read as authors
 * and the rest as title or as series and title; otherwise the whole stem is the title. Text is
 * UTF-8, so the helpers step by whole characters wherever a cut could land inside one. A guess is
 * stored only where the record has nothing.
 */
#include "meta/FileName.h"

#include "meta/Person.h"
#include "meta/TextCleaning.h"
#include "meta/Unicode.h"

#include <array>
#include <cmath>
#include <cstdlib>
#include <locale>
#include <sstream>

namespace meta {

namespace {

// The spaces are part of the separator, so a hyphen inside a word, as in "Sci-Fi Tales - Dawn",
// does not split.
constexpr std::array<std::string_view, 3> kDashes = { " - ", " \u2013 ", " \u2014 " };
// The words carry spaces on both sides so that "Andrew" is not cut. Matching is by exact bytes,
// which is why both cases are listed.
constexpr std::array<std::string_view, 6> kPersonSeparators = { ";", "&", " и ", " and ", " И ", " AND " };
// Compared with the end of a lower-cased name, so entries must be lower case.
constexpr std::array<std::string_view, 30> kVolumeWords = { "книга", "кн.", "том", "т.", "глава", "гл.", "гл",
    "выпуск", "эпизод", "часть", "ч.", "chapter", "chap.", "chap", "volume", "vol.", "vol", "book", "issue",
    "iss.", "episode", "ep.", "ep", "part", "v.", "v", "ch.", "ch", "c.", "c" };
// Compared with whole lower-cased tokens, so entries must be lower case. The dotted forms are
// needed because a dot does not end a token.
constexpr std::string_view kNumberingWords[] = { "c", "s", "v", "#", "ch", "v.", "c.", "ep", "pt",
    "т", "ч", "№", "ch.", "vol", "ep.", "iss", "pt.", "arc", "т.", "ч.", "chap", "vol.", "iss.", "part", "book",
    "гл", "кн", "chap.", "issue", "extra", "гл.", "кн.", "volume", "season", "том", "chapter", "episode",
    "special", "глава", "часть", "книга", "сезон", "выпуск", "эпизод" };

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Takes a list so that several separators can be applied one after another. Empty pieces are kept,
// and callers deal with them. sep must not be empty, or start would never advance.
std::vector<std::string> split_all(std::vector<std::string> parts, std::string_view sep)
{
    std::vector<std::string> out;
    for (const auto& p : parts) {
        std::size_t start = 0;
        while (true) {
            std::size_t at = p.find(sep, start);
            if (at == std::string::npos) {
                out.push_back(p.substr(start));
                break;
            }
            out.push_back(p.substr(start, at - start));
            start = at + sep.size();
        }
    }
    return out;
}

// The char that ends just before byte position `end`.
char32_t char_before(std::string_view s, std::size_t end, std::size_t* start_out = nullptr)
{
    // end must be at least 1, since 0 would wrap around here.
    std::size_t start = end - 1;
    // Bytes of the form 10xxxxxx continue a character. For "№", stored as E2 84 96, the loop steps
    // back over 96 and 84 and stops at E2.
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80)
        --start;
    std::size_t j = start;
    char32_t c = next_char(s, j);
    if (start_out)
        *start_out = start;
    return c;
}

// The result is a view into s, so the text behind it must outlive it.
std::string_view trim_end(std::string_view s)
{
    while (!s.empty()) {
        std::size_t start;
        if (!is_white_space(char_before(s, s.size(), &start)))
            break;
        s = s.substr(0, start);
    }
    return s;
}

// Underscores count as spaces only if the name has no real one: "Dark_Sea_2" becomes "Dark Sea 2",
// while "Dark Sea_2" stays.
bool replace_underscores_if_no_space(std::string& s)
{
    if (s.find(' ') != std::string::npos || s.find('_') == std::string::npos)
        return false;
    for (char& c : s)
        if (c == '_')
            c = ' ';
    return true;
}

// has_initial is only ever set to true, so one flag can gather over several calls; the caller must
// start it at false. Length is counted in characters, so a Cyrillic initial with its dot also has
// length 2.
std::size_t word_count(std::string_view s, bool* has_initial)
{
    std::size_t n = 0;
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size()) {
            std::size_t j = i;
            if (!is_white_space(next_char(s, j)))
                break;
            i = j;
        }
        if (i >= s.size())
            break;
        std::size_t w = i;
        std::size_t chars = 0;
        while (i < s.size()) {
            std::size_t j = i;
            if (is_white_space(next_char(s, j)))
                break;
            i = j;
            ++chars;
        }
        std::string_view word = s.substr(w, i - w);
        if (chars == 2 && word.back() == '.')
            *has_initial = true;
        ++n;
    }
    return n;
}

// A comma may divide two people or a last name from a first name. The pieces become separate
// people only if there are at least two, each has two or more words and none contains an initial.
// "Anna Berg, Ivan Holt" gives two people; "Berg, Anna" and "Holt Berg, A. B." are each passed on
// whole.
std::vector<MetaPerson> authors_from(std::string_view part)
{
    std::vector<std::string> names { std::string(part) };
    for (auto sep : kPersonSeparators)
        names = split_all(std::move(names), sep);
    std::vector<MetaPerson> out;
    for (const auto& name : names) {
        std::vector<std::string> pieces;
        for (const auto& p : split_all({ name }, ",")) {
            std::string_view t = trim(p);
            if (!t.empty())
                pieces.emplace_back(t);
        }
        bool separate = pieces.size() >= 2;
        bool initial = false;
        // No early exit: an initial in a later piece must still be noticed.
        for (const auto& p : pieces)
            if (word_count(p, &initial) < 2)
                separate = false;
        if (initial)
            separate = false;
        if (separate) {
            for (const auto& p : pieces)
                if (auto person = make_person(p, std::nullopt, PersonRole::author))
                    out.push_back(*person);
        } else if (auto person = make_person(name, std::nullopt, PersonRole::author)) {
            out.push_back(*person);
        }
    }
    if (out.size() > kMaxPeople)
        out.resize(kMaxPeople);
    return out;
}

std::string join(const std::vector<std::string>& parts, std::size_t from, std::string_view sep)
{
    std::string out;
    for (std::size_t i = from; i < parts.size(); ++i) {
        if (i > from)
            out.append(sep);
        out.append(parts[i]);
    }
    return out;
}

bool is_numbering_word(std::string_view w)
{
    if (w.empty())
        return false;
    for (auto k : kNumberingWords)
        if (w == k)
            return true;
    return false;
}

// Dot and "#" are left out on purpose of this set, so "vol." and "#3" each stay one token.
bool is_separator_char(char32_t c)
{
    return is_white_space(c) || c == '(' || c == ')' || c == ',' || c == '-' || c == ':' || c == '[' || c == ']'
        || c == '_';
}

} // namespace

std::string file_name_stem(std::string_view name)
{
    std::string lower = lower_full(name);
    // Double extensions go first, or "a.fb2.zip" would keep its ".fb2". The length is checked on
    // name itself because lower-casing can change the number of bytes.
    if (lower.ends_with(".fb2.zip") && name.size() >= 8)
        return std::string(name.substr(0, name.size() - 8));
    if (lower.ends_with(".kepub.epub") && name.size() >= 11)
        return std::string(name.substr(0, name.size() - 11));
    std::size_t dot = name.rfind('.');
    // A name whose only dot comes first, such as ".epub", stays whole instead of becoming empty.
    if (dot == std::string_view::npos || dot == 0)
        return std::string(name);
    return std::string(name.substr(0, dot));
}

std::vector<std::string> split_on_dashes(std::string_view text)
{
    std::vector<std::string> parts { std::string(text) };
    // Each pass splits the parts of the one before, so a name that mixes dash types is still fully
    // divided.
    for (auto d : kDashes)
        parts = split_all(std::move(parts), d);
    std::vector<std::string> out;
    for (const auto& p : parts) {
        std::string_view t = trim(p);
        if (!t.empty())
            out.emplace_back(t);
    }
    return out;
}

// The syntax is checked by hand first, because stream extraction alone would accept a number
// followed by other text. "2,5" gives 2.5 and "1e3" gives 1000; "1.2.3" stops at its second dot
// and is refused.
std::optional<double> parse_series_number(std::string_view text)
{
    std::string s(trim(text));
    for (char& c : s)
        if (c == ',')
            c = '.';
    if (s.empty())
        return std::nullopt;
    // Plain decimal syntax only, whatever the process locale.
    std::size_t i = 0;
    if (s[i] == '+' || s[i] == '-')
        ++i;
    std::size_t digits = 0;
    while (i < s.size() && is_digit(s[i]))
        ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && is_digit(s[i]))
            ++i, ++digits;
    }
    // At least one digit on either side of the dot is enough, so ".5" and "5." pass but "." does
    // not.
    if (digits == 0)
        return std::nullopt;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        std::size_t k = i + 1;
        if (k < s.size() && (s[k] == '+' || s[k] == '-'))
            ++k;
        std::size_t exp_digits = 0;
        while (k < s.size() && is_digit(s[k]))
            ++k, ++exp_digits;
        if (exp_digits == 0)
            return std::nullopt;
        i = k;
    }
    if (i != s.size())
        return std::nullopt;
    std::istringstream in(s);
    in.imbue(std::locale::classic());
    double v = 0;
    in >> v;
    // A minus sign passes the syntax check, so negative values are dropped here, as are values too
    // large for a double.
    if (in.fail() || !std::isfinite(v) || v < 0 || v >= 100000)
        return std::nullopt;
    return v;
}

// Takes the number off the end, then peels markers, volume words and punctuation from what is
// left. "Берег, том 2" yields 2, then "Берег, том" loses the word and the comma, giving "Берег"
// with a marker seen.
std::optional<std::pair<double, std::string>> split_trailing_number(std::string_view text, bool need_marker)
{
    if (text.empty())
        return std::nullopt;
    auto numeric = [](char c) { return c == ',' || c == '.' || is_digit(c); };
    if (!numeric(text.back()))
        return std::nullopt;
    std::size_t start = text.size();
    while (start > 0 && numeric(text[start - 1]))
        --start;
    // Punctuation at the edges belongs to the text, not the number: "Sea.2" has the run ".2" and
    // must give 2, not 0.2.
    std::string_view tail = text.substr(start);
    while (!tail.empty() && (tail.front() == ',' || tail.front() == '.'))
        tail.remove_prefix(1);
    while (!tail.empty() && (tail.back() == ',' || tail.back() == '.'))
        tail.remove_suffix(1);
    auto number = parse_series_number(tail);
    if (!number)
        return std::nullopt;

    std::string name(trim_end(text.substr(0, start)));
    bool marker = false;
    // Repeats until a round changes nothing, since one removal can uncover another: "Harbour, vol.
    // #" loses "#", then "vol.", then the comma. Each further round has a shorter name, so the
    // loop ends.
    while (true) {
        // a. markers
        std::string_view v = name;
        bool removed = false;
        while (true) {
            if (v.ends_with("#")) {
                v.remove_suffix(1);
                removed = true;
            } else if (v.ends_with("№")) {
                v.remove_suffix(std::string_view("№").size());
                removed = true;
            } else {
                break;
            }
        }
        if (removed) {
            // v points into name, so the text is copied out before name is replaced.
            name = std::string(trim_end(v));
            marker = true;
            continue;
        }
        // b. one volume word
        bool word_removed = false;
        std::string lower = lower_full(name);
        // The offset found in the lower-cased copy is used to cut name, so this step is skipped if
        // lower-casing changed the byte length.
        if (lower.size() == name.size()) {
            for (auto w : kVolumeWords) {
                if (name.size() > w.size() && lower.ends_with(w)) {
                    std::size_t at = name.size() - w.size();
                    // A letter right before the match means it is the tail of a longer word:
                    // "Marc" must not lose its "c".
                    if (at > 0 && is_letter(char_before(name, at)))
                        continue;
                    name = std::string(trim_end(std::string_view(name).substr(0, at)));
                    marker = true;
                    word_removed = true;
                    break;
                }
            }
        }
        // c. trailing punctuation
        std::string before = name;
        std::string_view t = name;
        // Spaces and punctuation can alternate, so both are trimmed in turn: "Sea . ," ends as
        // "Sea".
        while (true) {
            std::string_view n2 = trim_end(t);
            while (!n2.empty() && (n2.back() == '.' || n2.back() == ','))
                n2.remove_suffix(1);
            if (n2.size() == t.size())
                break;
            t = n2;
        }
        name = std::string(t);
        // Removing only punctuation also calls for another round: "Берег том." becomes "Берег
        // том", and the volume word now matches.
        if (!word_removed && name == before)
            break;
    }
    if (need_marker && !marker)
        return std::nullopt;
    auto cleaned = clean_meta_text(name, kNameChars);
    // What is left must work as a name. "1984 #2" is refused because "1984" is itself only a
    // number.
    if (!cleaned || is_numbering_only(*cleaned) || !has_letter(*cleaned))
        return std::nullopt;
    return std::make_pair(*number, *cleaned);
}

// Every token must be a number or a numbering word, and at least one must be a number, so "Volume"
// alone is false and so is "Vol 3 Storm".
bool is_numbering_only(std::string_view text)
{
    std::string_view s = trim(text);
    if (s.empty())
        return false;
    bool any_number = false;
    bool any_token = false;
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t tok = i;
        std::size_t end = i;
        while (end < s.size()) {
            std::size_t j = end;
            if (is_separator_char(next_char(s, j)))
                break;
            end = j;
        }
        std::string_view token = s.substr(tok, end - tok);
        // Steps over the separator by character, and so moves forward even when the token is
        // empty.
        if (end < s.size())
            next_char(s, end);
        i = end;
        if (token.empty())
            continue;
        any_token = true;
        std::string lower = lower_full(token);
        std::string_view rest = lower;
        // Drops short prefixes written against the number, so "v3" and "#3" count as numbers.
        while (!rest.empty()) {
            if (rest[0] == 'c' || rest[0] == 't' || rest[0] == 'v' || rest[0] == '#')
                rest.remove_prefix(1);
            else if (rest.starts_with("№"))
                rest.remove_prefix(std::string_view("№").size());
            else
                break;
        }
        while (!rest.empty() && rest.back() == '.')
            rest.remove_suffix(1);
        bool number = !rest.empty();
        for (char c : rest)
            if (!is_digit(c) && c != '.')
                number = false;
        if (number) {
            any_number = true;
            continue;
        }
        // Looks up the whole token, not rest, since the prefix loop has already turned "vol." into
        // "ol.".
        if (!is_numbering_word(lower))
            return false;
    }
    return any_token && any_number;
}

std::string strip_trailing_brackets(std::string_view text)
{
    std::string_view s = trim(text);
    while (!s.empty() && (s.back() == ')' || s.back() == ']')) {
        char open = s.back() == ')' ? '(' : '[';
        std::size_t at = s.rfind(open);
        if (at == std::string_view::npos)
            break;
        std::string_view cut = trim_end(s.substr(0, at));
        // Text that is nothing but brackets is kept, so the result does not become empty.
        if (cut.empty())
            break;
        s = cut;
    }
    return std::string(s);
}

// Trailing brackets go first so that a year there does not count: "Storm (2020)" is false, "Storm
// 7 (2020)" is true.
bool has_number(std::string_view text)
{
    std::string s(trim(text));
    replace_underscores_if_no_space(s);
    s = strip_trailing_brackets(s);
    std::size_t i = 0;
    while (i < s.size()) {
        if (!is_digit(s[i])) {
            ++i;
            continue;
        }
        std::size_t start = i;
        while (i < s.size() && (is_digit(s[i]) || s[i] == '.'))
            ++i;
        std::string_view run = std::string_view(s).substr(start, i - start);
        while (!run.empty() && run.back() == '.')
            run.remove_suffix(1);
        // A run that does not parse, such as "1.2.3" or "100000", is passed over and the search
        // goes on after it.
        if (parse_series_number(run))
            return true;
    }
    return false;
}

void fill_from_file_name(FileMetadata& record, std::string_view name)
{
    std::string raw_stem = file_name_stem(name);
    std::string stem(trim(raw_stem));
    replace_underscores_if_no_space(stem);
    std::vector<std::string> parts = split_on_dashes(stem);

    // Falls back from the given part to the whole stem and last to the uncleaned stem, so there is
    // a string to return in each case.
    auto title_from = [&](std::string_view source) {
        if (auto t = clean_meta_text(source, kTitleChars))
            return *t;
        if (auto t = clean_meta_text(stem, kTitleChars))
            return *t;
        return raw_stem;
    };

    std::vector<MetaPerson> authors;
    std::optional<std::pair<double, std::string>> series;
    std::string title;
    // The letter test keeps "01 - Dawn" from naming "01" as an author; the whole stem becomes the
    // title.
    if (parts.size() >= 2 && has_letter(parts[0])) {
        authors = authors_from(parts[0]);
        if (authors.empty()) {
            title = title_from(stem);
        } else if (parts.size() == 2) {
            // With two parts the second is the title, and a bare number may belong to it, so a
            // series needs a marker. "Anna Berg - Harbour #2" gives series Harbour 2 and title
            // "Harbour #2"; "Area 51" gives no series.
            series = split_trailing_number(parts[1], true);
            title = title_from(parts[1]);
        } else {
            // A middle part is likely a series, so its number needs no marker. "Anna Berg -
            // Harbour 2 - Storm" gives the title "Storm"; without the 2, the title is "Harbour -
            // Storm". Rejoining writes every dash type as " - ".
            series = split_trailing_number(parts[1], false);
            title = title_from(join(parts, series ? 2 : 1, " - "));
        }
    } else {
        title = title_from(stem);
        series = split_trailing_number(stem, true);
    }

    if (!record.title) {
        record.title = title;
        record.filled_from_name.push_back("title");
    }
    // Only the author role counts, so a record that lists just a translator still gets authors,
    // added after the people already there.
    bool has_author = false;
    for (const auto& p : record.people)
        if (p.role == PersonRole::author)
            has_author = true;
    if (!has_author && !authors.empty()) {
        record.people.insert(record.people.end(), authors.begin(), authors.end());
        record.filled_from_name.push_back("authors");
    }
    if (record.series.empty() && series) {
        record.series.push_back(MetaSeries { series->first, series->second });
        record.filled_from_name.push_back("series");
    }
}

} // namespace meta
