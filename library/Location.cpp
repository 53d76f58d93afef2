/*
 * Turns a book's metadata into a folder list and a file stem without touching the disk. Names are
 * sanitized first, and the emptiness of the sanitized text, not of the raw field, decides which
 * folders and placeholders are used.
 */
#include "library/Location.h"

#include <charconv>
#include <cmath>

namespace library {

std::string series_index_text(double index)
{
    // The size bound keeps the cast within long long: 3.0 gives "3", while 2.5 goes on to to_chars
    // and gives "2.5".
    if (std::floor(index) == index && std::fabs(index) < 1e15)
        return std::to_string(static_cast<long long>(index));
    char buf[512]; // room for the fixed form of any double
    auto r = std::to_chars(buf, buf + sizeof buf, index, std::chars_format::fixed);
    return std::string(buf, r.ptr);
}

// Returns nothing when a placeholder is needed but names is empty: for a blank title, or for a
// non-comic without a usable author.
std::optional<LocationPlan> book_location_plan(const BookMeta& meta, const std::optional<Placeholders>& names)
{
    const Contributor* author = nullptr;
    for (const auto& p : meta.authors)
        if (p.role == PersonRole::author) {
            author = &p;
            break;
        }
    const SeriesRef* series = meta.series.empty() ? nullptr : &meta.series.front();

    std::string title = sanitize_file_name(meta.title);
    if (title.empty()) {
        if (!names)
            return std::nullopt;
        title = names->second;
    }
    std::string series_part = series ? sanitize_file_name(series->name) : std::string();
    std::string author_part = author ? sanitize_file_name(person_display_name(author->name)) : std::string();

    LocationPlan plan;
    if (meta.kind == BookKind::comic) {
        plan.folders.push_back("Comics");
        // A comic with neither series nor author sits directly in Comics and needs no placeholder.
        if (!series_part.empty())
            plan.folders.push_back(series_part);
        else if (!author_part.empty())
            plan.folders.push_back(author_part);
    } else {
        if (!author_part.empty())
            plan.folders.push_back(author_part);
        else if (names)
            plan.folders.push_back(names->first);
        else
            return std::nullopt;
        if (!series_part.empty())
            plan.folders.push_back(series_part);
    }
    // A non-empty series_part implies that series is set, so the dereference holds. Index 2 and
    // title "Dune" give "2 — Dune".
    if (!series_part.empty() && series->index && std::isfinite(*series->index)) {
        // Cleaned as a whole, so the stem keeps the name limits.
        plan.stem = sanitize_file_name(series_index_text(*series->index) + " \xE2\x80\x94 " + title);
    } else {
        plan.stem = title;
    }
    return plan;
}

} // namespace library
