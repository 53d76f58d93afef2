/*
 * Checks a book edit and applies it to a book's metadata in memory; nothing here touches the
 * database. Callers run validate_book_edit first, since apply_edit_to_meta stores what it is given
 * without range checks and cannot fail. A field that the edit does not carry stays as it is,
 * except that the tag list is cleaned and sorted on each call. Where an edit both replaces and
 * adjusts a list, the replacement comes first. The end of the file maps import result codes to
 * fixed words.
 */
#include "library/BookEdit.h"

#include "textkey/Text.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace library {

namespace {

std::optional<std::string> cleaned(const std::optional<std::string>& v)
{
    if (!v)
        return std::nullopt;
    // Text that is blank after cleaning becomes none, so an optional field never holds an empty
    // string.
    std::string c = textkey::clean_text(*v);
    if (c.empty())
        return std::nullopt;
    return c;
}

void apply_text(const Change<std::string>& change, std::optional<std::string>& field)
{
    // No change leaves the field alone; a change holding none or blank text clears it.
    if (!change)
        return;
    field = cleaned(*change);
}

std::string ascii_lower(std::string_view s)
{
    // Changes only A to Z and leaves other bytes, including those of multi-byte characters, as
    // they are.
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 32);
    return out;
}

std::vector<Identifier> clean_identifiers(const std::vector<Identifier>& in)
{
    std::vector<Identifier> out;
    for (const auto& i : in) {
        // Types are lowercased but values keep their case, so " ISBN" and "isbn" with the same
        // value become one entry.
        Identifier c { textkey::lower_full(textkey::trim_ws(i.type)), std::string(textkey::trim_ws(i.value)) };
        if (!c.type.empty() && !c.value.empty())
            out.push_back(std::move(c));
    }
    // unique drops only neighbours, so the sort must come first.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

bool index_ok(double v) { return std::isfinite(v) && v >= 0 && v <= MAX_SERIES_INDEX; }

} // namespace

LibResult<void> validate_book_edit(const BookEdit& e)
{
    // A book must keep a title, so blank text is refused here, whereas it clears the other text
    // fields.
    if (e.title && textkey::clean_text(*e.title).empty())
        return platform::err(LibraryError::invalid("empty title"));
    if (e.renumber_from && !index_ok(*e.renumber_from))
        return platform::err(LibraryError::invalid("series index out of range"));
    if (e.series)
        for (const auto& s : *e.series)
            if (s.index && !index_ok(*s.index))
                return platform::err(LibraryError::invalid("series index out of range"));
    // The outer optional says whether the edit touches the rating, the inner one whether there is
    // a rating; clearing it passes.
    if (e.rating && *e.rating && (**e.rating < 1 || **e.rating > 10))
        return platform::err(LibraryError::invalid("rating out of range"));
    return {};
}

void apply_edit_to_meta(const BookEdit& e, BookMeta& m, std::size_t position)
{
    if (e.title)
        m.title = textkey::clean_text(*e.title);
    apply_text(e.title_sort, m.title_sort);
    apply_text(e.subtitle, m.subtitle);
    apply_text(e.publisher, m.publisher);
    apply_text(e.published, m.published);
    apply_text(e.description, m.description);
    if (e.favourite)
        m.favourite = *e.favourite;
    if (e.rating)
        m.rating = *e.rating;
    if (e.authors) {
        std::vector<Contributor> people;
        std::set<std::pair<std::string, PersonRole>> seen;
        for (const auto& p : *e.authors) {
            Contributor c { textkey::clean_text(p.name), p.role, cleaned(p.sort) };
            // Duplicates are judged by name key and role together: the same person may be both
            // author and translator, and the first entry wins.
            if (c.name.empty() || !seen.insert({ textkey::name_key(c.name), c.role }).second)
                continue;
            people.push_back(std::move(c));
        }
        m.authors = std::move(people);
    }
    if (e.series) {
        std::vector<SeriesRef> list;
        std::set<std::string> seen;
        for (const auto& s : *e.series) {
            SeriesRef c { textkey::clean_text(s.name), s.index };
            if (c.name.empty() || !seen.insert(textkey::name_key(c.name)).second)
                continue;
            list.push_back(std::move(c));
        }
        m.series = std::move(list);
    }
    // Runs after the series list is replaced, so it numbers the new first series. With
    // renumber_from 3, the book at position 2 gets 5. A book without a series is left alone.
    if (e.renumber_from && !m.series.empty())
        m.series.front().index = *e.renumber_from + static_cast<double>(position);

    // Replace, then remove, then add: a tag both removed and added ends up present.
    if (e.tags)
        m.tags = *e.tags;
    if (!e.tags_remove.empty()) {
        std::set<std::string> gone;
        for (const auto& t : e.tags_remove)
            gone.insert(textkey::name_key(textkey::trim_ws(t)));
        std::erase_if(m.tags, [&](const std::string& t) { return gone.count(textkey::name_key(t)) > 0; });
    }
    // Additions go to the end, so on a matching key the spelling already on the book wins over the
    // added one.
    m.tags.insert(m.tags.end(), e.tags_add.begin(), e.tags_add.end());
    {
        std::vector<std::pair<std::string, std::string>> keyed;
        std::set<std::string> seen;
        for (const auto& t : m.tags) {
            std::string c = textkey::clean_text(t);
            if (c.empty())
                continue;
            std::string k = textkey::name_key(c);
            if (seen.insert(k).second)
                keyed.emplace_back(std::move(k), std::move(c));
        }
        // Sorted by key and not by the shown text, so letter case does not decide the order.
        std::sort(keyed.begin(), keyed.end());
        m.tags.clear();
        for (auto& [k, t] : keyed)
            m.tags.push_back(std::move(t));
    }
    if (e.languages) {
        std::vector<std::string> list;
        std::set<std::string> seen;
        for (const auto& l : *e.languages) {
            std::string t(textkey::trim_ws(l));
            // Repeats are dropped without regard to case, and the given order is kept.
            if (t.empty() || !seen.insert(textkey::lower_full(t)).second)
                continue;
            list.push_back(std::move(t));
        }
        m.languages = std::move(list);
    }
    // Sets the first language only: with "en" and "fr", the value "FR" gives "FR", "en". Blank
    // text removes the first and moves the next one up.
    if (e.language) {
        std::string v(textkey::trim_ws(*e.language));
        if (v.empty()) {
            if (!m.languages.empty())
                m.languages.erase(m.languages.begin());
        } else {
            std::string key = ascii_lower(v);
            // The old entry is erased before the insert, so the language is not listed twice.
            std::erase_if(m.languages, [&](const std::string& l) { return ascii_lower(l) == key; });
            m.languages.insert(m.languages.begin(), v);
        }
    }
    if (e.identifiers)
        m.identifiers = clean_identifiers(*e.identifiers);
    if (!e.identifiers_add.empty()) {
        std::vector<Identifier> all = m.identifiers;
        // Existing and added identifiers are cleaned together, so adding one the book already has
        // changes nothing.
        all.insert(all.end(), e.identifiers_add.begin(), e.identifiers_add.end());
        m.identifiers = clean_identifiers(all);
    }
    if (e.original) {
        // An edit can clear the original by holding none or a blank title; its language does not
        // stay behind without a title.
        if (!*e.original) {
            m.original.reset();
        } else {
            std::string title = textkey::clean_text((*e.original)->title);
            if (title.empty()) {
                m.original.reset();
            } else {
                std::optional<std::string> lang;
                if ((*e.original)->language) {
                    std::string l(textkey::trim_ws(*(*e.original)->language));
                    if (!l.empty())
                        lang = l;
                }
                m.original = Original { std::move(title), std::move(lang) };
            }
        }
    }
}

namespace {
// Indexed by CalibreItemCode in both directions, so the order must match the enum and a new code
// needs its text at the same place.
constexpr const char* CODE_TEXTS[] = { "no_files", "already_in_library", "source_missing", "source_unreadable", "disk_full",
    "library_error", "internal", "format_missing", "format_unreadable", "format_not_kept", "cover_unreadable",
    "added_to_existing" };
}

std::optional<CalibreItemCode> calibre_item_code_str(std::string_view text)
{
    for (std::size_t i = 0; i < std::size(CODE_TEXTS); ++i)
        if (text == CODE_TEXTS[i])
            return static_cast<CalibreItemCode>(i);
    // Unknown text gives none, leaving the caller to decide, unlike the parsers in Book.cpp that
    // fall back to a value.
    return std::nullopt;
}

const char* calibre_item_code_text(CalibreItemCode c) { return CODE_TEXTS[static_cast<int>(c)]; }

} // namespace library
