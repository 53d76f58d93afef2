/*
 * Writes a filled report as JSON without computing or checking any of its values. report_json goes
 * section by section: it builds each nested object or array on its own and then moves it into the
 * result under its key. The helpers cover the shapes that recur, namely optional values, book
 * cards and portrait lists. The report itself is only read, so it remains usable afterwards.
 */
#include "library/StatsReport.h"

namespace library {

namespace {

using J = platform::OrderedJson;

// Tests whether a value is present, not whether it is zero: a favorite_weekday of 0, a Monday, is
// still written. A reader has to check for the key instead of comparing with null.
template <class T>
void put(J& j, const char* key, const std::optional<T>& v)
{
    if (v)
        j[key] = *v;
}

// Serves the four book cards of the unwrapped section, so a key changed here changes in all of
// them. pages is written even when it is 0 for an unknown length.
J card_json(const BookCard& b)
{
    J j;
    j["id"] = b.id;
    j["title"] = b.title;
    j["authors"] = b.authors;
    put(j, "cover", b.cover);
    j["coverCrop"] = b.cover_crop;
    j["pages"] = b.pages;
    put(j, "daysRead", b.days_read);
    put(j, "publishedYear", b.published_year);
    put(j, "finishedAt", b.finished_at);
    return j;
}

J portrait_list(const std::vector<PortraitEntry>& v)
{
    // Starting from an explicit array makes an empty list come out as an empty array.
    J a = J::array();
    for (const auto& e : v) {
        J j;
        j["key"] = e.key;
        j["label"] = e.label;
        j["count"] = e.count;
        put(j, "id", e.id);
        a.push_back(std::move(j));
    }
    return a;
}

} // namespace

platform::OrderedJson report_json(const ReadingStatsReport& r)
{
    J out;
    out["years"] = r.years;
    {
        // syncCount, sentZerez, listenSeconds and topNarrator appear again under unwrapped. Each
        // place is written from its own struct and nothing here compares them, so the code that
        // fills the report decides whether they agree.
        const StatsSummary& s = r.summary;
        J j;
        // Some keys differ from their field names, as here; the reader depends on the key, so a
        // field can be renamed freely but a key cannot.
        j["totalZerez"] = s.total_books;
        j["finishedCount"] = s.finished_count;
        j["readingCount"] = s.reading_count;
        j["pagesRead"] = s.pages_read;
        j["shelfPages"] = s.shelf_pages;
        j["readingDays"] = s.reading_days;
        j["highlightsCount"] = s.highlights_count;
        j["syncCount"] = s.sync_count;
        j["sentZerez"] = s.sent_books;
        j["listenSeconds"] = s.listen_seconds;
        put(j, "topNarrator", s.top_narrator);
        put(j, "topDevice", s.top_device);
        put(j, "favoriteWeekday", s.favorite_weekday);
        put(j, "peakMonth", s.peak_month);
        out["summary"] = std::move(j);
    }
    J desk = J::array();
    // Entries keep the order of the vector; any sorting has to be done before the report gets
    // here.
    for (const auto& b : r.on_desk) {
        J j;
        j["id"] = b.id;
        j["title"] = b.title;
        j["authors"] = b.authors;
        put(j, "cover", b.cover);
        j["coverCrop"] = b.cover_crop;
        j["progress"] = b.progress;
        j["origin"] = b.origin;
        put(j, "originName", b.origin_name);
        put(j, "lastReadAt", b.last_read_at);
        j["pages"] = b.pages;
        desk.push_back(std::move(j));
    }
    out["onDesk"] = std::move(desk);
    J fin = J::array();
    for (const auto& b : r.finished) {
        J j;
        j["id"] = b.id;
        j["title"] = b.title;
        j["authors"] = b.authors;
        put(j, "cover", b.cover);
        j["coverCrop"] = b.cover_crop;
        put(j, "startedAt", b.started_at);
        put(j, "finishedAt", b.finished_at);
        j["pages"] = b.pages;
        // The full publication text goes out here, while cards carry only the year taken from it.
        put(j, "published", b.published);
        put(j, "daysRead", b.days_read);
        j["origin"] = b.origin;
        put(j, "originName", b.origin_name);
        fin.push_back(std::move(j));
    }
    out["finished"] = std::move(fin);
    J cal = J::array();
    // calendar_levels leaves out days of level 0, so a reader of its result must take a missing
    // day as one without activity.
    for (const auto& d : r.calendar) {
        J j;
        j["day"] = d.day;
        j["level"] = d.level;
        j["finishedCount"] = d.finished;
        j["seconds"] = d.seconds;
        j["events"] = d.events;
        cal.push_back(std::move(j));
    }
    out["calendar"] = std::move(cal);
    {
        // All five lists are written even when empty, unlike optional values, so their keys can be
        // relied on.
        J j;
        j["byTag"] = portrait_list(r.portrait.by_tag);
        j["byFormat"] = portrait_list(r.portrait.by_format);
        j["byDevice"] = portrait_list(r.portrait.by_device);
        j["byStatus"] = portrait_list(r.portrait.by_status);
        j["byLanguage"] = portrait_list(r.portrait.by_language);
        out["portrait"] = std::move(j);
    }
    {
        J j;
        j["total"] = r.highlights.total;
        J colours = J::array();
        // The order is that of by_color, which colour_counts fills in the order of
        // ANNOTATION_COLOURS.
        for (const auto& c : r.highlights.by_color) {
            J e;
            e["color"] = c.color;
            e["count"] = c.count;
            colours.push_back(std::move(e));
        }
        j["byColor"] = std::move(colours);
        J samples = J::array();
        for (const auto& s : r.highlights.samples) {
            J e;
            e["color"] = s.color;
            e["text"] = s.text;
            e["bookId"] = s.book_id;
            e["bookTitle"] = s.book_title;
            e["authors"] = s.authors;
            e["source"] = s.source;
            e["createdAt"] = s.created_at;
            samples.push_back(std::move(e));
        }
        j["samples"] = std::move(samples);
        out["highlights"] = std::move(j);
    }
    {
        const Unwrapped& u = r.unwrapped;
        // Cards and topAuthor appear only if a book or author qualified. The counts and
        // syncDevices are written in any case, so a year without finished books still gives an
        // object with zeros.
        J j = J::object();
        if (u.thickest)
            j["thickest"] = card_json(*u.thickest);
        if (u.fastest)
            j["fastest"] = card_json(*u.fastest);
        if (u.top_author) {
            J a;
            // The id may be absent, in which case the author is known by name alone.
            put(a, "id", u.top_author->id);
            a["name"] = u.top_author->name;
            a["zerezCount"] = u.top_author->book_count;
            a["pages"] = u.top_author->pages;
            j["topAuthor"] = std::move(a);
        }
        if (u.oldest_published)
            j["oldestPublished"] = card_json(*u.oldest_published);
        if (u.newest_published)
            j["newestPublished"] = card_json(*u.newest_published);
        j["syncCount"] = u.sync_count;
        j["sentZerez"] = u.sent_books;
        j["syncDevices"] = u.sync_devices;
        j["listenSeconds"] = u.listen_seconds;
        put(j, "topNarrator", u.top_narrator);
        out["unwrapped"] = std::move(j);
    }
    J spines = J::array();
    // pages and format are written even when unknown, as 0 and an empty text; only the cover can
    // be missing.
    for (const auto& b : r.day_one_spines) {
        J j;
        j["id"] = b.id;
        j["title"] = b.title;
        j["authors"] = b.authors;
        j["pages"] = b.pages;
        j["format"] = b.format;
        put(j, "cover", b.cover);
        spines.push_back(std::move(j));
    }
    out["dayOneSpines"] = std::move(spines);
    return out;
}

} // namespace library
