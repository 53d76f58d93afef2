/*
 * Builds one report by running SQL over the tables and folding the rows into shared tallies. The
 * column and table probes run first, since they decide the statement texts and which sections run.
 * The set of live book ids then filters activity and highlight rows, while the day map, the set of
 * years and the name tallies fill up section by section. Rows are collected without authors or
 * page lengths, which are joined on at the end, when the row lists are moved into the report. The
 * calendar, weekday, month and summary figures are derived last, because they need the finished
 * tallies.
 */
#include "library/ReadingStats.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <set>
#include <unordered_map>

#include "library/Names.h"
#include "library/Portrait.h"
#include "library/ReadingActivity.h"
#include "library/Sql.h"
#include "library/StatsAggregation.h"
#include "library/StatsEntries.h"
#include "textkey/Text.h"

namespace library {

namespace {

// SQL condition for a cropped cover: true when there is no cover, when the fit is 'crop', or when
// no provenance row exists for the cover. It expects books under the alias b. IS gives 0 rather
// than NULL for an empty cover_fit, so the result is 0 or 1 and can be read as a plain integer.
constexpr const char* COVER_CROP = "(b.cover IS NULL OR b.cover_fit IS 'crop' OR NOT EXISTS "
                                   "(SELECT 1 FROM provenance p WHERE p.book_id = b.id AND p.field = 'cover'))";

std::string trimmed(std::string_view s) { return std::string(textkey::trim_ws(s)); }

// What the open schema offers. A missing column is replaced by a constant or a shorter expression
// in the statement, and a missing table leaves its section out with its tallies at zero.
struct Probes {
    bool origin = false, started_at = false, page_count = false, kind = false;
    bool activity = false, device_events = false, annotations = false;
};

LibResult<Probes> probe(sql::Connection& c)
{
    Probes p;
    p.origin = ZB_TRY(column_exists(c, "reading_state", "origin"));
    p.started_at = ZB_TRY(column_exists(c, "reading_state", "started_at"));
    p.page_count = ZB_TRY(column_exists(c, "files", "page_count"));
    p.kind = ZB_TRY(column_exists(c, "books", "kind"));
    p.activity = ZB_TRY(table_exists(c, "reading_activity"));
    p.device_events = ZB_TRY(table_exists(c, "device_events"));
    p.annotations = ZB_TRY(table_exists(c, "annotations"));
    return p;
}

// by_color goes through colour_counts here too, so an empty report is shaped by the same function
// as a full one.
ReadingStatsReport empty_report()
{
    ReadingStatsReport r;
    r.highlights.by_color = colour_counts({});
    return r;
}

// A row of the chosen period: no year chosen, or a valid year equal to it.
bool in_period(std::optional<uint32_t> chosen, std::optional<uint32_t> row_year) { return !chosen || (row_year && *row_year == *chosen); }

} // namespace

// The year narrows finished books, activity, highlights and device events. The desk, the recent
// books, the status counts and the shelf length ignore it and describe the library as it stands.
LibResult<ReadingStatsReport> reading_stats_report(sql::Connection& c, std::optional<uint32_t> year, StatsKind kind, const Clock& clock)
{
    const Probes pr = ZB_TRY(probe(c));
    // Without a kind column nothing marks a comic, so the comic report is empty and the book
    // report takes in every live book, unfiltered.
    if (!pr.kind && kind == StatsKind::comic)
        return empty_report();
    const std::optional<StatsKind> kind_filter = pr.kind ? std::optional<StatsKind>(kind) : std::nullopt;
    // Only the two fixed words of the kind ever reach the statement texts.
    const std::string live = "WHERE b.trashed_at IS NULL" + std::string(kind_filter ? kind_condition(kind) : std::string_view {});

    // Stays empty when the clock's time yields no date; the report is then built without adding
    // the current year.
    std::optional<uint32_t> today_year;
    if (const auto today = date_of_time_text(format_utc_timestamp(clock())))
        today_year = year_of_text(*today);

    // Later sections test rows against this set instead of joining books, so it must carry the
    // same kind filter as the live condition.
    const LiveBooks live_books = ZB_TRY(live_book_ids(c, kind_filter));
    StatusCounts statuses;
    uint32_t total = 0, reading = 0;
    {
        // Books without a reading state are unread: the live books are
        // counted, and the states of the live ones counted apart.
        total = clamp_count(static_cast<int64_t>(live_books.size()));
        // In SQLite, CROSS JOIN fixes the order of the loops: reading_state is walked and books is
        // looked up by id.
        auto st = ZB_TRY(c.cached("SELECT rs.status, count(*) FROM reading_state rs CROSS JOIN books b ON b.id = rs.book_id " + live
            + " GROUP BY rs.status"));
        uint32_t started = 0;
        while (ZB_TRY(st->step())) {
            const std::string status = ZB_TRY(st->req_text(0));
            const uint32_t n = clamp_count(ZB_TRY(st->req_i64(1)));
            // Stored unread rows are skipped because unread is worked out as the remainder below.
            // With 10 live books, 3 finished and 2 being read, unread becomes 5, whether or not
            // those five have a state row.
            if (status == "unread" || n == 0)
                continue;
            statuses[status] = saturating_add(statuses[status], n);
            started = saturating_add(started, n);
        }
        // The comparison keeps the unsigned subtraction from wrapping; when nothing is left over,
        // no unread entry is made.
        if (total > started)
            statuses["unread"] = total - started;
        if (auto it = statuses.find("reading"); it != statuses.end())
            reading = it->second;
    }
    const BookLengths lengths = ZB_TRY(book_length_estimates(c, pr.page_count, live_books));

    // Years that have data, gathered before the period filter is applied, so that choosing one
    // year does not hide the others from the list. The set keeps them unique and ascending.
    std::set<uint32_t> years;
    if (total > 0 && today_year)
        years.insert(*today_year);

    std::vector<DeskRow> desk;
    {
        // Both variants yield three columns, so positions 5 to 7 mean the same in either schema.
        // Without the origin column read_at is not named either, and each book counts as 'here'.
        const std::string origin_cols = pr.origin ? "rs.origin, rs.origin_name, COALESCE(rs.read_at, rs.last_opened_at, rs.updated_at) AS last_time"
                                                  : "'here', NULL, COALESCE(rs.last_opened_at, rs.updated_at) AS last_time";
        // The six books in progress with the latest time; the id breaks ties, so that equal times
        // give a stable order.
        auto st = ZB_TRY(c.prepare("SELECT b.id, b.title, b.cover, " + std::string(COVER_CROP) + ", COALESCE(rs.progress, 0.0), " + origin_cols
            + " FROM reading_state rs CROSS JOIN books b ON b.id = rs.book_id " + live
            + " AND rs.status = 'reading' ORDER BY last_time DESC, b.id DESC LIMIT 6"));
        while (ZB_TRY(st.step())) {
            DeskRow r;
            r.id = ZB_TRY(st.req_i64(0));
            r.title = ZB_TRY(st.req_text(1));
            r.cover = st.opt_text(2);
            r.cover_crop = st.i64(3) != 0;
            const double p = st.real(4);
            // Finiteness is tested first because std::clamp would let a NaN through. A stored 1.3
            // becomes 1.0, and infinity becomes 0.
            r.progress = std::isfinite(p) ? std::clamp(p, 0.0, 1.0) : 0.0;
            r.origin = ZB_TRY(st.req_text(5));
            // The name stays empty for local reading, which keeps it out of the device tally that
            // is later made from origin names.
            if (r.origin != "here")
                r.origin_name = st.opt_text(6);
            r.last_time = st.opt_text(7);
            desk.push_back(std::move(r));
        }
    }

    std::vector<FinishedRow> finished;
    {
        // Constants stand in for missing columns and hold the positions: 4 is started_at, 5
        // finished_at, 6 origin, 7 origin_name and 8 published.
        const std::string cols = std::string(pr.started_at ? "rs.started_at" : "NULL")
            + (pr.origin ? ", rs.finished_at, rs.origin, rs.origin_name" : ", NULL, 'here', NULL");
        // Finish times sort as text, newest first, and rows without one count as empty text and so
        // come last.
        const std::string order = pr.origin ? "COALESCE(rs.finished_at, '') DESC, b.id DESC" : "b.id DESC";
        auto st = ZB_TRY(c.prepare("SELECT b.id, b.title, b.cover, " + std::string(COVER_CROP) + ", " + cols
            + ", b.published FROM reading_state rs CROSS JOIN books b ON b.id = rs.book_id " + live + " AND rs.status = 'finished' ORDER BY "
            + order));
        while (ZB_TRY(st.step())) {
            FinishedRow r;
            r.finished_at = st.opt_text(5);
            std::optional<uint32_t> row_year;
            if (r.finished_at) {
                r.finish_date = date_of_time_text(*r.finished_at);
                if (r.finish_date)
                    row_year = year_of_text(*r.finish_date);
            }
            // The year is noted before the filter. With 2021 chosen, a book finished in 2019 still
            // adds 2019 to the years and is then skipped. A row with no usable finish date is
            // dropped under a chosen year but kept for all time.
            if (row_year)
                years.insert(*row_year);
            if (year && !in_period(year, row_year))
                continue;
            r.id = ZB_TRY(st.req_i64(0));
            r.title = ZB_TRY(st.req_text(1));
            r.cover = st.opt_text(2);
            r.cover_crop = st.i64(3) != 0;
            r.started_at = st.opt_text(4);
            r.origin = ZB_TRY(st.req_text(6));
            if (r.origin != "here")
                r.origin_name = st.opt_text(7);
            r.published = st.opt_text(8);
            finished.push_back(std::move(r));
        }
    }

    // The twelve books added last, whatever their reading status; they become the day_one_spines
    // of the report.
    std::vector<RecentRow> recent;
    {
        auto st = ZB_TRY(c.prepare("SELECT b.id, b.title, b.cover FROM books b " + live + " ORDER BY b.added_at DESC, b.id DESC LIMIT 12"));
        while (ZB_TRY(st.step())) {
            RecentRow r;
            r.id = ZB_TRY(st.req_i64(0));
            r.title = ZB_TRY(st.req_text(1));
            r.cover = st.opt_text(2);
            recent.push_back(std::move(r));
        }
    }

    // Activity per day, shared by three sources: finished books here, then reading activity and
    // highlights below. It must be complete before calendar_levels reads it. Finished books
    // without a date add nothing.
    DayMap days;
    for (const FinishedRow& r : finished)
        if (r.finish_date) {
            DayCounts& d = days[*r.finish_date];
            d.finished = saturating_add(d.finished, 1);
        }

    uint32_t listen_seconds = 0;
    std::unordered_map<std::string, Listening> narrators;
    if (pr.activity) {
        // The live books are already known: rows are read in stored order and
        // kept by their book, without a lookup per row.
        auto st = ZB_TRY(c.cached("SELECT ra.day, ra.kind, ra.seconds, ra.events, ra.narrator, ra.book_id FROM reading_activity ra"));
        while (ZB_TRY(st->step())) {
            // Column 5 is the book id. Rows of trashed books or of the other kind stop here,
            // before they can add a year.
            if (!live_books.count(st->i64(5)))
                continue;
            const std::string day = ZB_TRY(st->req_text(0));
            // A day text that yields no year is dropped even for all time, unlike an undated
            // finished book.
            const auto row_year = year_of_text(day);
            if (!row_year)
                continue;
            years.insert(*row_year);
            if (!in_period(year, row_year))
                continue;
            const std::string activity = ZB_TRY(st->req_text(1));
            const uint32_t seconds = clamp_count(ZB_TRY(st->req_i64(2)));
            const uint32_t events = clamp_count(ZB_TRY(st->req_i64(3)));
            DayCounts& d = days[day];
            d.seconds = saturating_add(d.seconds, seconds);
            d.events = saturating_add(d.events, events);
            // Seconds of every activity kind go to the day, but only listening feeds the listening
            // total and the narrators. A listen row without a narrator still counts in the total.
            if (activity == "listen") {
                listen_seconds = saturating_add(listen_seconds, seconds);
                if (const auto narrator = st->opt_text(4)) {
                    // Trimming lets names that differ only in surrounding whitespace share one
                    // tally; a blank name gets none.
                    const std::string name = trimmed(*narrator);
                    if (!name.empty()) {
                        Listening& l = narrators[name];
                        l.seconds = saturating_add(l.seconds, seconds);
                        l.events = saturating_add(l.events, events);
                    }
                }
            }
        }
    }
    std::optional<std::string> narrator = top_narrator(narrators);

    uint32_t highlights = 0;
    std::unordered_map<std::string, uint32_t> colours;
    std::unordered_map<std::string, HighlightSample> samples;
    if (pr.annotations) {
        // With a year chosen, the creation time has to be part of the grouping, since the year is
        // derived from it in code. Highlights whose time yields no year are left out of both the
        // total and the colours.
        if (year) {
            // Counted per book as well, so that only live books' groups add up.
            auto st = ZB_TRY(c.cached("SELECT a.color, a.created_at, count(*), a.book_id FROM annotations a GROUP BY a.book_id, a.color, a.created_at"));
            while (ZB_TRY(st->step())) {
                if (!live_books.count(st->i64(3)))
                    continue;
                const std::string colour = ZB_TRY(st->req_text(0));
                const std::string created = ZB_TRY(st->req_text(1));
                const uint32_t n = clamp_count(ZB_TRY(st->req_i64(2)));
                const auto date = date_of_time_text(created);
                const auto row_year = date ? year_of_text(*date) : std::nullopt;
                if (!row_year)
                    continue;
                years.insert(*row_year);
                if (*row_year != *year)
                    continue;
                DayCounts& d = days[*date];
                d.events = saturating_add(d.events, n);
                highlights = saturating_add(highlights, n);
                colours[colour] = saturating_add(colours[colour], n);
            }
        } else {
            {
                // For all time the totals need no date, so a highlight with an unreadable time
                // still counts here. The second query feeds only the calendar and the years, which
                // is why its daily events can add up to less than the total.
                auto st = ZB_TRY(c.cached("SELECT a.color, count(*), a.book_id FROM annotations a GROUP BY a.book_id, a.color"));
                while (ZB_TRY(st->step())) {
                    if (!live_books.count(st->i64(2)))
                        continue;
                    const std::string colour = ZB_TRY(st->req_text(0));
                    const uint32_t n = clamp_count(ZB_TRY(st->req_i64(1)));
                    colours[colour] = saturating_add(colours[colour], n);
                    highlights = saturating_add(highlights, n);
                }
            }
            auto st = ZB_TRY(c.cached("SELECT a.created_at, count(*), a.book_id FROM annotations a GROUP BY a.book_id, a.created_at"));
            while (ZB_TRY(st->step())) {
                if (!live_books.count(st->i64(2)))
                    continue;
                const std::string created = ZB_TRY(st->req_text(0));
                const uint32_t n = clamp_count(ZB_TRY(st->req_i64(1)));
                const auto date = date_of_time_text(created);
                if (!date)
                    continue;
                if (const auto row_year = year_of_text(*date))
                    years.insert(*row_year);
                DayCounts& d = days[*date];
                d.events = saturating_add(d.events, n);
            }
        }

        // Text bounds of the chosen year, the lower one included and the upper one excluded. They
        // drop most rows by plain comparison before a date is worked out.
        std::optional<std::pair<std::string, std::string>> window;
        if (year)
            window = year_time_window(*year);
        // One pass keeps, per colour, the latest highlight with text of a live
        // book in the period; sorting each colour's rows cost far more.
        struct Candidate {
            std::string created, text, source;
            int64_t id = 0, book_id = 0;
            bool found = false;
        };
        // Slot i belongs to ANNOTATION_COLOURS[i]; the loop that builds the samples relies on the
        // same index.
        std::array<Candidate, ANNOTATION_COLOURS.size()> best;
        // The whole annotations table is read for samples only when a listed colour has at least
        // one counted highlight.
        bool wanted = false;
        for (std::string_view colour : ANNOTATION_COLOURS)
            if (auto it = colours.find(std::string(colour)); it != colours.end() && it->second != 0)
                wanted = true;
        if (wanted) {
            auto st = ZB_TRY(c.cached("SELECT a.color, a.created_at, a.id, a.book_id, a.text_excerpt, a.source FROM annotations a"));
            while (ZB_TRY(st->step())) {
                if (!live_books.count(st->i64(3)))
                    continue;
                const std::string colour = ZB_TRY(st->req_text(0));
                std::size_t at = 0;
                while (at < ANNOTATION_COLOURS.size() && ANNOTATION_COLOURS[at] != colour)
                    ++at;
                // A colour outside the list gets no sample, though its highlights were counted in
                // the total above.
                if (at == ANNOTATION_COLOURS.size())
                    continue;
                Candidate& b = best[at];
                std::string created = ZB_TRY(st->req_text(1));
                const int64_t id = st->i64(2);
                // The later creation time wins, then the higher id. If the kept row has id 7, a
                // row of the same time with id 5 is skipped and one with id 9 goes on to the
                // checks below. Testing this first spares the date and text work for rows that
                // would lose anyway.
                if (b.found && (created < b.created || (created == b.created && id < b.id)))
                    continue;
                if (window) {
                    if (created < window->first || !(created < window->second))
                        continue;
                    const auto date = date_of_time_text(created);
                    // The date decides the year in the end, so that samples follow the same rule
                    // as the counts above.
                    if (!date || year_of_text(*date) != year)
                        continue;
                }
                std::string text = trimmed(ZB_TRY(st->req_text(4)));
                // A blank excerpt must not displace a kept one, so the slot is written only after
                // this check.
                if (text.empty())
                    continue;
                b.source = ZB_TRY(st->req_text(5));
                b.created = std::move(created);
                b.text = std::move(text);
                b.id = id;
                b.book_id = st->i64(3);
                b.found = true;
            }
        }
        for (std::size_t i = 0; i < ANNOTATION_COLOURS.size(); ++i) {
            const std::string colour(ANNOTATION_COLOURS[i]);
            auto it = colours.find(colour);
            if (it == colours.end() || it->second == 0 || !best[i].found)
                continue;
            // Titles are looked up just for the winners, at most one per listed colour. A colour
            // whose book yields no row goes without a sample.
            auto st = ZB_TRY(c.cached("SELECT b.title FROM books b WHERE b.id = ?1"));
            st->bind(1, best[i].book_id);
            if (!ZB_TRY(st->step()))
                continue;
            HighlightSample s;
            s.color = colour;
            s.text = std::move(best[i].text);
            s.book_id = best[i].book_id;
            s.book_title = ZB_TRY(st->req_text(0));
            s.source = std::move(best[i].source);
            s.created_at = std::move(best[i].created);
            samples.emplace(s.color, std::move(s));
        }
    }

    uint32_t sync_count = 0, sent_books = 0;
    DeviceTallies devices;
    // Device events are not tied to book ids, so they cannot be split by kind; they are counted in
    // the book report, and the comic report keeps zeros here.
    if (pr.device_events && kind == StatsKind::book) {
        auto st = ZB_TRY(c.cached("SELECT at, kind, device_name, zerez_count FROM device_events"));
        while (ZB_TRY(st->step())) {
            const std::string at = ZB_TRY(st->req_text(0));
            const auto date = date_of_time_text(at);
            const auto row_year = date ? year_of_text(*date) : std::nullopt;
            if (row_year)
                years.insert(*row_year);
            // An event without a usable date passes when no year is chosen and fails otherwise.
            if (!in_period(year, row_year))
                continue;
            const std::string event = ZB_TRY(st->req_text(1));
            const uint32_t books = clamp_count(ZB_TRY(st->req_i64(3)));
            // A sync counts as one event whatever its number of books, while a send adds its
            // number. One sync of 5 books and one send of 3 give a sync_count of 1 and sent_books
            // of 3.
            if (event == "sync")
                sync_count = saturating_add(sync_count, 1);
            else if (event == "send")
                sent_books = saturating_add(sent_books, books);
            const std::string name = trimmed(ZB_TRY(st->req_text(2)));
            if (!name.empty()) {
                // The device tally takes events of any kind, so its book number also includes
                // those of syncs.
                DeviceTally& t = devices[name];
                t.events = saturating_add(t.events, 1);
                t.books = saturating_add(t.books, books);
            }
        }
    }
    std::vector<std::string> device_names = ordered_device_names(devices);
    // With no named device event, which includes every comic report, the names come from the
    // origins of the finished and desk books, one event per book. This has to run before those
    // lists are moved away.
    if (device_names.empty()) {
        DeviceTallies origins;
        const auto add = [&](const std::optional<std::string>& name) {
            if (name)
                origins[*name].events = saturating_add(origins[*name].events, 1);
        };
        for (const FinishedRow& r : finished)
            add(r.origin_name);
        for (const DeskRow& r : desk)
            add(r.origin_name);
        device_names = ordered_device_names(origins);
    }
    std::optional<std::string> top_device = device_names.empty() ? std::nullopt : std::optional<std::string>(device_names.front());

    std::vector<int64_t> ids;
    for (const auto& r : desk)
        ids.push_back(r.id);
    for (const auto& r : finished)
        ids.push_back(r.id);
    for (const auto& r : recent)
        ids.push_back(r.id);
    for (const auto& [colour, s] : samples)
        ids.push_back(s.book_id);
    // A book can stand in several lists at once. std::unique only removes neighbours, so the ids
    // are sorted first, and the authors are then fetched in one call.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    const StatsAuthors authors = ZB_TRY(authors_of_zerez(c, ids));

    ReadingStatsReport r;
    // The row lists are moved from here on; code below must read r.on_desk, r.finished and
    // r.day_one_spines instead.
    r.on_desk = complete_desk_zerez(std::move(desk), authors, lengths);
    r.finished = complete_finished_zerez(std::move(finished), authors, lengths);
    r.day_one_spines = complete_spine_zerez(std::move(recent), authors, lengths);
    uint32_t pages_read = 0;
    for (const FinishedBook& f : r.finished)
        pages_read = saturating_add(pages_read, f.pages);

    r.highlights.total = highlights;
    r.highlights.by_color = colour_counts(colours);
    // Walking the colour list gives the samples a fixed order, which the hash map would not.
    for (std::string_view colour : ANNOTATION_COLOURS)
        if (auto it = samples.find(std::string(colour)); it != samples.end()) {
            HighlightSample s = std::move(it->second);
            s.authors = stats_author_names(authors, s.book_id);
            r.highlights.samples.push_back(std::move(s));
        }

    r.calendar = calendar_levels(days);
    // Per weekday, the number of active days and the sum of their levels. Two days on the same
    // weekday with levels 1 and 3 give 2 and 4.
    std::array<uint32_t, 7> weekday_days {}, weekday_levels {};
    std::array<uint32_t, 12> month_finished {}, month_days {};
    for (const CalendarDay& d : r.calendar) {
        if (const auto n = parse_civil_date(d.day)) {
            const unsigned w = weekday_of(*n);
            weekday_days[w] = saturating_add(weekday_days[w], 1);
            weekday_levels[w] = saturating_add(weekday_levels[w], d.level);
        }
        // Months are counted from 1 and the arrays from 0. For all time, the same month of
        // different years shares one slot.
        if (const auto m = month_of_text(d.day))
            month_days[*m - 1] = saturating_add(month_days[*m - 1], 1);
    }
    for (const FinishedBook& f : r.finished)
        if (f.finished_at)
            if (const auto date = date_of_time_text(*f.finished_at))
                if (const auto m = month_of_text(*date))
                    month_finished[*m - 1] = saturating_add(month_finished[*m - 1], 1);

    r.portrait = ZB_TRY(library_portrait(c, pr.origin, live_books, statuses));
    // This needs the completed finished books and must come before narrator is moved into the
    // summary.
    r.unwrapped = finished_superlatives(r.finished, authors, sync_count, sent_books, device_names, listen_seconds, narrator);

    // Covers a library with no live books that still has years, for instance from device events;
    // the earlier insert depends on the live total.
    if (!years.empty() && today_year)
        years.insert(*today_year);
    r.years.assign(years.begin(), years.end());

    StatsSummary& s = r.summary;
    s.total_books = total;
    s.finished_count = clamp_count(static_cast<int64_t>(r.finished.size()));
    s.reading_count = reading;
    s.pages_read = pages_read;
    // Pages of the whole live shelf, whereas pages_read covers the finished books of the period.
    s.shelf_pages = lengths.total_pages;
    s.reading_days = clamp_count(static_cast<int64_t>(r.calendar.size()));
    s.highlights_count = highlights;
    s.sync_count = sync_count;
    s.sent_books = sent_books;
    s.listen_seconds = listen_seconds;
    s.top_narrator = std::move(narrator);
    s.top_device = std::move(top_device);
    // Both choices may be absent and then stay unset. The weekday keeps its index from 0, while
    // the month goes back to counting from 1, so index 2 is stored as 3.
    if (const auto w = favorite_weekday(weekday_days, weekday_levels))
        s.favorite_weekday = static_cast<uint32_t>(*w);
    if (const auto m = peak_month(month_finished, month_days))
        s.peak_month = static_cast<uint32_t>(*m + 1);
    return r;
}

} // namespace library
