/*
 * Reads a ComicInfo document into a ComicInfoData. The bytes are decoded to text and parsed, then
 * each known element is looked up under the root, cleaned and stored. A missing or unusable
 * element leaves its field empty and does not fail the document; only unparsable XML or another
 * root does. Element and attribute names match without regard to ASCII case. Lists share caps and
 * drop duplicates, so the order in which elements are read decides which entries stay.
 */
#include "meta/Comic.h"

#include "meta/FileName.h"
#include "meta/Person.h"
#include "meta/TextCleaning.h"
#include "meta/Unicode.h"

#include "reader/Bytes.h"
#include "reader/DocumentText.h"
#include "xml/Parser.h"

#include <algorithm>
#include <cstdio>

namespace meta {

namespace {

bool iequals(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = char(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

// Rebuilds the text in document order: the text before the first child, then each child's content
// and the tail after it. "a<b>c</b>d" gives "acd". The tail of e itself lies outside e and is left
// to the caller.
void append_text(const xml::XmlElement& e, std::string& out)
{
    out += e.text;
    for (const auto& c : e.children) {
        append_text(c, out);
        out += c.tail;
    }
}

std::string text_of(const xml::XmlElement& e)
{
    std::string out;
    append_text(e, out);
    return out;
}

// Looks at direct children only; of several with the same name the first one counts.
const xml::XmlElement* child(const xml::XmlElement& root, std::string_view name)
{
    for (const auto& c : root.children)
        if (iequals(c.name, name))
            return &c;
    return nullptr;
}

// An empty element gives an empty string, a missing one gives nothing.
std::optional<std::string> child_text(const xml::XmlElement& root, std::string_view name)
{
    if (const auto* c = child(root, name))
        return text_of(*c);
    return std::nullopt;
}

const std::string* attr_nocase(const xml::XmlElement& e, std::string_view name)
{
    for (const auto& [k, v] : e.attrs)
        if (iequals(k, name))
            return &v;
    return nullptr;
}

// Digits only, after trimming and one optional plus sign. T must be unsigned, since ~T(0) has to
// be its largest value.
template <class T>
std::optional<T> parse_unsigned(std::string_view text)
{
    std::string_view s = trim(text);
    if (!s.empty() && s[0] == '+')
        s.remove_prefix(1);
    if (s.empty())
        return std::nullopt;
    T v = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return std::nullopt;
        T d = T(c - '0');
        // Tests before multiplying, so v never wraps. For 32 bits and v = 429496729, the digit 5
        // still fits (4294967295), while 6 lowers the bound to 429496728 and is refused.
        if (v > (T(~T(0)) - d) / 10)
            return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

// Empty pieces are kept, so "a;;b" gives "a", "" and "b". The views point into s, whose text must
// outlive them.
std::vector<std::string_view> split_any(std::string_view s, std::string_view seps)
{
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= s.size(); ++i)
        if (i == s.size() || seps.find(s[i]) != std::string_view::npos) {
            out.push_back(s.substr(start, i - start));
            start = i + 1;
        }
    return out;
}

std::vector<std::string_view> words(std::string_view s)
{
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < s.size()) {
        // next_char advances the index it is given, so a copy looks ahead and i moves only once
        // the character is classified.
        std::size_t j = i;
        if (is_white_space(next_char(s, j))) {
            i = j;
            continue;
        }
        std::size_t start = i;
        while (i < s.size()) {
            std::size_t k = i;
            if (is_white_space(next_char(s, k)))
                break;
            i = k;
        }
        out.push_back(s.substr(start, i - start));
    }
    return out;
}

// Gives as much of the date as is valid: "2019", "2019-07" or "2019-07-04". A bad month also drops
// the day, since a day means nothing without it.
std::optional<std::string> comic_date(const xml::XmlElement& root)
{
    auto year_text = child_text(root, "Year");
    if (!year_text)
        return std::nullopt;
    auto year = parse_unsigned<std::uint32_t>(*year_text);
    // The range keeps the year at exactly four digits.
    if (!year || *year < 1000 || *year > 2999)
        return std::nullopt;
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04u", *year);
    std::string out = buf;
    std::optional<std::uint32_t> month, day;
    if (auto t = child_text(root, "Month"))
        month = parse_unsigned<std::uint32_t>(*t);
    if (!month || *month < 1 || *month > 12)
        return out;
    std::snprintf(buf, sizeof buf, "-%02u", *month);
    out += buf;
    if (auto t = child_text(root, "Day"))
        day = parse_unsigned<std::uint32_t>(*t);
    if (!day || *day < 1 || *day > 31)
        return out;
    std::snprintf(buf, sizeof buf, "-%02u", *day);
    return out + buf;
}

// Semicolons always separate people. Commas are ambiguous, as they may also stand between a
// surname and a given name, so they are judged by the words around them.
void add_people(const xml::XmlElement& root, std::string_view element, PersonRole role, FileMetadata& r)
{
    auto text = child_text(root, element);
    if (!text)
        return;
    std::vector<std::string> persons;
    for (auto piece_raw : split_any(*text, ";")) {
        std::string_view piece = trim(piece_raw);
        if (piece.empty())
            continue;
        std::vector<std::string_view> parts;
        for (auto p : split_any(piece, ",")) {
            auto t = trim(p);
            if (!t.empty())
                parts.push_back(t);
        }
        // "Doe, Jane" stays one person because a side has a single word. "Jane Doe, John Roe"
        // becomes two. "van Doe, Jane Q." stays one because two words are followed by a part
        // ending in an initial. Three or more parts are always split.
        bool one = parts.size() < 2;
        if (parts.size() == 2) {
            auto w0 = words(parts[0]), w1 = words(parts[1]);
            bool initial = !w1.empty() && char_count(w1.back()) == 2 && w1.back().back() == '.';
            one = w0.size() < 2 || w1.size() < 2 || (w0.size() == 2 && initial);
        }
        if (one)
            persons.emplace_back(piece);
        else
            for (auto p : parts)
                persons.emplace_back(p);
    }
    for (const auto& text_of_person : persons) {
        // The cap counts people of all roles together, so the roles added first get their places
        // first.
        if (r.people.size() >= kMaxPeople)
            return;
        auto p = make_person(text_of_person, std::nullopt, role);
        if (!p)
            continue;
        bool seen = false;
        // The same name may appear again in another role. Penciller and Inker both map to
        // illustrator, so one person doing both is listed once.
        for (const auto& q : r.people)
            seen = seen || (q.name == p->name && q.role == p->role);
        if (!seen)
            r.people.push_back(*p);
    }
}

} // namespace

std::optional<ComicInfoData> read_comic_info(std::span<const std::uint8_t> bytes)
{
    std::string text = reader::decode_document_text(bytes);
    xml::XmlLimits limits { 32, 20000, 64, 256 };
    auto parsed = xml::xml_parse_document(text, limits);
    if (!parsed || !iequals(parsed->name, "ComicInfo"))
        return std::nullopt;
    const xml::XmlElement& root = *parsed;
    ComicInfoData d;
    FileMetadata& r = d.metadata;
    if (auto t = child_text(root, "Title"))
        r.title = clean_meta_text(*t, kTitleChars);
    // The summary may hold HTML, which is turned into text before cleaning.
    if (auto t = child_text(root, "Summary"))
        r.description = clean_description(html_to_text(*t));
    if (auto t = child_text(root, "Publisher"))
        r.publisher = clean_meta_text(*t, kNameChars);
    if (auto t = child_text(root, "Series")) {
        // Number and Volume are read only when there is a series name to attach them to. Volume
        // serves as the index when Number is missing or does not parse.
        if (auto name = clean_meta_text(*t, kNameChars)) {
            std::optional<double> index;
            if (auto n = child_text(root, "Number"))
                index = parse_series_number(*n);
            if (!index)
                if (auto v = child_text(root, "Volume"))
                    index = parse_series_number(*v);
            r.series.push_back(MetaSeries { index, *name });
        }
    }
    r.published = comic_date(root);
    if (auto t = child_text(root, "LanguageISO")) {
        for (auto piece : split_any(*t, ";,")) {
            auto tag = clean_language_tag(piece);
            if (tag && std::find(r.languages.begin(), r.languages.end(), *tag) == r.languages.end())
                r.languages.push_back(*tag);
        }
    }
    // Both elements feed one tag list with one cap, Genre first.
    for (std::string_view element : { "Genre", "Tags" }) {
        auto t = child_text(root, element);
        if (!t)
            continue;
        for (auto piece : split_any(*t, ";,")) {
            if (r.tags.size() >= kMaxTags)
                break;
            auto tag = clean_meta_text(piece, kTagChars);
            if (!tag)
                continue;
            // Tags are compared in lower case but stored as written, so of "Space" and "space" the
            // first spelling stays.
            std::string lower = lower_full(*tag);
            bool seen = false;
            for (const auto& x : r.tags)
                seen = seen || lower_full(x) == lower;
            if (!seen)
                r.tags.push_back(*tag);
        }
    }
    // Writers come first, so the shared cap in add_people cuts other roles before them.
    add_people(root, "Writer", PersonRole::author, r);
    for (std::string_view e : { "Penciller", "Inker", "Colorist", "CoverArtist" })
        add_people(root, e, PersonRole::illustrator, r);
    add_people(root, "Editor", PersonRole::editor, r);
    add_people(root, "Translator", PersonRole::translator, r);
    if (auto t = child_text(root, "Manga")) {
        std::string_view m = trim(*t);
        // Both values count as right to left; any other value leaves the flag false.
        d.manga_rtl = iequals(m, "Yes") || iequals(m, "YesAndRightToLeft");
    }
    if (const auto* pages = child(root, "Pages")) {
        for (const auto& page : pages->children) {
            if (!iequals(page.name, "Page"))
                continue;
            const std::string* image = attr_nocase(page, "Image");
            if (!image)
                continue;
            // The page number comes from the Image attribute, not from the element's position. It
            // is not checked against the archive here; read_comic_metadata does that.
            auto index = parse_unsigned<std::uint64_t>(*image);
            if (!index)
                continue;
            // The first page marked FrontCover wins.
            if (!d.front_cover)
                if (const std::string* type = attr_nocase(page, "Type"); type && iequals(trim(*type), "FrontCover"))
                    d.front_cover = *index;
            if (const std::string* dp = attr_nocase(page, "DoublePage")) {
                std::string_view v = trim(*dp);
                // The cap applies before duplicates are removed, so repeated indexes use up places
                // too.
                if ((v == "1" || iequals(v, "true")) && d.double_pages.size() < kMaxDoublePages)
                    d.double_pages.push_back(*index);
            }
        }
        // std::unique removes only neighbours, so the sort must come first: 4, 2, 4 becomes 2, 4.
        std::sort(d.double_pages.begin(), d.double_pages.end());
        d.double_pages.erase(std::unique(d.double_pages.begin(), d.double_pages.end()), d.double_pages.end());
    }
    return d;
}

} // namespace meta
