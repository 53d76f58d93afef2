/*
 * Writes the rows that belong to a book: links to people, series, tags, languages and identifiers,
 * the original title, field provenance and the reading state. Link writing goes through one
 * function steered by a bit mask, so callers can replace everything, fill a new book or touch just
 * what differs. Reading state is saved by one upsert whose SQL can work out the start time, while
 * apply_status_rule decides beforehand which stored values survive a status change. No transaction
 * is opened here, so after an error the earlier statements remain part of whatever the caller has
 * open.
 */
#include "library/BookRows.h"

#include "library/BookReader.h"
#include "library/Names.h"
#include "textkey/Text.h"

#include <algorithm>
#include <cmath>

namespace library {

namespace {

// The first five are one bit per table and ALL is their sum, 1+2+4+8+16 = 31. FRESH is no table
// but a modifier that skips the deletes, so ALL | FRESH is 63.
enum LinkTable : unsigned { PEOPLE = 1, SERIES = 2, TAGS = 4, LANGUAGES = 8, IDENTIFIERS = 16, ALL = 31, FRESH = 32 };

// Replaces the rows of the tables in the mask: old links go first, then the list is inserted in
// its order. INSERT OR IGNORE lets a repeated entry pass without an error although pos has
// advanced; the gap does not matter, because the reader just sorts by position.
LibResult<void> write_links(sql::Connection& c, int64_t id, const BookMeta& m, unsigned tables)
{
    static constexpr std::pair<unsigned, const char*> deletes[] = {
        { PEOPLE, "DELETE FROM book_authors WHERE book_id = ?1" }, { SERIES, "DELETE FROM book_series WHERE book_id = ?1" },
        { TAGS, "DELETE FROM book_tags WHERE book_id = ?1" }, { LANGUAGES, "DELETE FROM book_languages WHERE book_id = ?1" },
        { IDENTIFIERS, "DELETE FROM identifiers WHERE book_id = ?1" },
    };
    // sql is the statement text here; sql::execute still finds the namespace, since lookup before
    // :: skips variables.
    for (auto [table, sql] : deletes)
        if ((tables & table) && !(tables & FRESH))
            ZB_TRY(sql::execute(c, sql, id));
    int64_t pos = 0;
    // Runs even without PEOPLE in the mask: names are still upserted and a missing sort name
    // filled in, and only the link insert depends on the bit.
    for (const auto& p : m.authors) {
        if (textkey::trim_ws(p.name).empty())
            continue;
        int64_t author = ZB_TRY(upsert_name(c, NameTable::authors, p.name));
        if (p.sort) {
            // The authors row can be shared with other books, so a sort name already stored there
            // is not overwritten.
            std::string sort = textkey::clean_text(*p.sort);
            if (!sort.empty())
                ZB_TRY(sql::execute(c, "UPDATE authors SET sort = ?2 WHERE id = ?1 AND sort IS NULL", author, sort));
        }
        if (tables & PEOPLE)
            ZB_TRY(sql::execute(c, "INSERT OR IGNORE INTO book_authors(book_id, author_id, role, position) VALUES (?1, ?2, ?3, ?4)",
                id, author, role_word(p.role), pos++));
    }
    pos = 0;
    if (tables & SERIES)
        for (const auto& s : m.series) {
            if (textkey::trim_ws(s.name).empty())
                continue;
            int64_t series = ZB_TRY(upsert_name(c, NameTable::series, s.name));
            std::optional<double> idx;
            // An infinite or NaN index is stored as NULL; the book stays in the series without a
            // number.
            if (s.index && std::isfinite(*s.index))
                idx = s.index;
            ZB_TRY(sql::execute(c, "INSERT OR IGNORE INTO book_series(book_id, series_id, idx, position) VALUES (?1, ?2, ?3, ?4)",
                id, series, idx, pos++));
        }
    if (tables & TAGS)
        for (const auto& t : m.tags) {
            if (textkey::trim_ws(t).empty())
                continue;
            int64_t tag = ZB_TRY(upsert_name(c, NameTable::tags, t));
            ZB_TRY(sql::execute(c, "INSERT OR IGNORE INTO book_tags(book_id, tag_id) VALUES (?1, ?2)", id, tag));
        }
    pos = 0;
    if (tables & LANGUAGES)
        for (const auto& l : m.languages) {
            std::string code(textkey::trim_ws(l));
            if (code.empty())
                continue;
            ZB_TRY(sql::execute(c, "INSERT OR IGNORE INTO book_languages(book_id, code, position) VALUES (?1, ?2, ?3)", id, code, pos++));
        }
    if (tables & IDENTIFIERS)
        for (const auto& i : m.identifiers)
            ZB_TRY(sql::execute(c, "INSERT OR IGNORE INTO identifiers(book_id, type, value) VALUES (?1, ?2, ?3)", id,
                std::string(textkey::trim_ws(i.type)), std::string(textkey::trim_ws(i.value))));
    return {};
}

// Order counts, since it is saved as the position. Two missing indexes are equal, a missing one
// and 1.0 are not, and NaN differs from itself and so counts as a change.
bool same_series(const std::vector<SeriesRef>& a, const std::vector<SeriesRef>& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto &x = a[i].index, &y = b[i].index;
        bool same_index = (!x && !y) || (x && y && *x == *y);
        if (a[i].name != b[i].name || !same_index)
            return false;
    }
    return true;
}

} // namespace

LibResult<void> write_book_links(sql::Connection& c, int64_t id, const BookMeta& m) { return write_links(c, id, m, ALL); }

// Skips the deletes, which requires that the id has no links yet: leftover rows would stay and mix
// with the new ones.
LibResult<void> write_new_book_links(sql::Connection& c, int64_t id, const BookMeta& m)
{
    return write_links(c, id, m, ALL | FRESH);
}

// before must be what the database holds, because a list equal to it is not written. The vector
// comparisons respect order, so tags a, b against b, a are rewritten. With no difference the mask
// is 0 and just the author names are processed.
LibResult<void> write_changed_book_links(sql::Connection& c, int64_t id, const BookMeta& before, const BookMeta& m)
{
    unsigned tables = 0;
    if (!same_people(before.authors, m.authors))
        tables |= PEOPLE;
    if (!same_series(before.series, m.series))
        tables |= SERIES;
    if (before.tags != m.tags)
        tables |= TAGS;
    if (before.languages != m.languages)
        tables |= LANGUAGES;
    if (before.identifiers != m.identifiers)
        tables |= IDENTIFIERS;
    return write_links(c, id, m, tables);
}

// Sets both columns in one update. A missing or blank title clears them both, even when a language
// is given.
LibResult<void> write_book_original(sql::Connection& c, int64_t id, const BookMeta& m)
{
    std::optional<std::string> title, lang;
    if (m.original) {
        std::string t = textkey::clean_text(m.original->title);
        if (!t.empty()) {
            title = t;
            if (m.original->language) {
                std::string l(textkey::trim_ws(*m.original->language));
                if (!l.empty())
                    lang = l;
            }
        }
    }
    ZB_TRY(sql::execute(c, "UPDATE books SET original_title = ?2, original_language = ?3 WHERE id = ?1", id, title, lang));
    return {};
}

// Only people with the author role count, in list order, so changing someone with another role
// leaves the key as it was.
std::optional<std::string> meta_match_key(const BookMeta& m)
{
    std::vector<std::string> names;
    for (const auto& p : m.authors)
        if (p.role == PersonRole::author)
            names.push_back(p.name);
    return book_match_key(m.title, names);
}

LibResult<void> record_provenance(sql::Connection& c, int64_t id, const ProvenanceEntry& e)
{
    ProvenanceSource source = e.source;
    std::optional<std::string> source_id, at;
    // An add-on entry lacking its id or time is stored as a user entry with neither. A user entry
    // may keep its time but no id, and other sources store neither, as load_provenance also has it
    // when reading.
    if (source == ProvenanceSource::addon) {
        if (e.source_id && e.at) {
            source_id = e.source_id;
            at = e.at;
        } else {
            source = ProvenanceSource::user;
        }
    } else if (source == ProvenanceSource::user) {
        at = e.at;
    }
    auto st = ZB_TRY(prepare_with_fallback(c,
        "INSERT INTO provenance(book_id, field, source, source_id, at) VALUES (?1, ?2, ?3, ?4, ?5) "
        "ON CONFLICT(book_id, field) DO UPDATE SET source = excluded.source, source_id = excluded.source_id, at = excluded.at",
        "INSERT INTO provenance(book_id, field, source) VALUES (?1, ?2, ?3) "
        "ON CONFLICT(book_id, field) DO UPDATE SET source = excluded.source"));
    // The parameter count tells which form was prepared: five for the current table, three for the
    // older one, which takes no id or time.
    if (st->param_count() == 5) {
        st->bind_all(id, e.field, source_word(source), source_id, at);
        auto r = st->run();
        // Only a constraint failure on a user entry with a time is tried again; other failures
        // reach the ZB_TRY below.
        if (!r && r.error().primary() == SQLITE_CONSTRAINT && source == ProvenanceSource::user && at) {
            // Older tables allow a time only for add-ons.
            st->reset();
            st->bind_all(id, e.field, source_word(source), source_id, sql::Null {});
            ZB_TRY(st->run());
            return {};
        }
        ZB_TRY(std::move(r));
        return {};
    }
    st->bind_all(id, e.field, source_word(source));
    ZB_TRY(st->run());
    return {};
}

// Gives the ISBN its own provenance when an edit changes identifiers but not the ISBN, by copying
// the stored identifiers entry to isbn. Call it before a new identifiers entry is recorded, or the
// copy would carry the new source. Nothing is written when the book had no ISBN, when isbn already
// has an entry, or when identifiers has none.
LibResult<void> update_provenance_for_edit(sql::Connection& c, int64_t id, const std::vector<Identifier>& before,
    const std::vector<std::string>& changed)
{
    auto has = [&](const char* f) { return std::find(changed.begin(), changed.end(), f) != changed.end(); };
    bool had_isbn = std::any_of(before.begin(), before.end(), [](const Identifier& i) { return i.type == "isbn"; });
    if (!has("identifiers") || has("isbn") || !had_isbn)
        return {};
    auto rows = ZB_TRY(load_provenance(c, id));
    for (const auto& r : rows)
        if (r.field == "isbn")
            return {};
    for (const auto& r : rows)
        if (r.field == "identifiers") {
            ProvenanceEntry copy = r;
            copy.field = "isbn";
            return record_provenance(c, id, copy);
        }
    return {};
}

namespace {

// The column list is left open so that a form can add started_at before closing it. The forms
// share ?1 to ?10, numbered in column order from book_id to read_at except that updated_at is ?9;
// the binds in write_reading_state follow the same numbers.
constexpr std::string_view STATE_COLUMNS
    = "INSERT INTO reading_state(book_id, status, progress, last_opened_at, finished_at, origin, origin_id, origin_name, "
      "updated_at, read_at";
constexpr std::string_view STATE_UPDATE
    = " ON CONFLICT(book_id) DO UPDATE SET status = excluded.status, read_at = excluded.read_at, "
      "progress = excluded.progress, last_opened_at = excluded.last_opened_at, finished_at = excluded.finished_at, "
      "origin = excluded.origin, origin_id = excluded.origin_id, origin_name = excluded.origin_name, "
      "updated_at = excluded.updated_at";

// Works out started_at when ?11 is NULL. In a new row, set_aside at 0.3 counts as started and
// takes read_at, else last_opened_at, else the save time ?9; at 0.005 it stays NULL. In an update,
// reading_state.status still means the old status, because SQL evaluates assignments against the
// row before the change. That is how finished to reading is recognised as a fresh start, while
// reading again after set_aside keeps a stored start. Status unread clears it.
std::string derived_form()
{
    return std::string(STATE_COLUMNS)
        + ", started_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, CASE WHEN ?2 = 'unread' THEN NULL "
          "WHEN ?11 IS NOT NULL THEN ?11 "
          "WHEN ?2 = 'reading' OR (?2 <> 'finished' AND ?3 > 0.01) THEN COALESCE(?10, ?4, ?9) ELSE NULL END)"
        + std::string(STATE_UPDATE)
        + ", started_at = CASE WHEN excluded.status = 'unread' THEN NULL "
          "WHEN ?11 IS NOT NULL THEN ?11 "
          "WHEN reading_state.status = 'finished' AND excluded.status = 'reading' THEN "
          "CASE WHEN excluded.origin <> 'here' THEN COALESCE(excluded.read_at, excluded.updated_at) ELSE excluded.updated_at END "
          "WHEN excluded.status = 'reading' OR (reading_state.status = 'unread' AND excluded.status <> 'finished' "
          "AND excluded.progress > 0.01) THEN COALESCE(reading_state.started_at, excluded.read_at, excluded.last_opened_at, "
          "excluded.updated_at) "
          "ELSE reading_state.started_at END";
}

// Stores ?11 as given, NULL included, so a stored start time can also be cleared.
std::string exact_form()
{
    return std::string(STATE_COLUMNS) + ", started_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)"
        + std::string(STATE_UPDATE) + ", started_at = excluded.started_at";
}

std::string older_form() { return std::string(STATE_COLUMNS) + ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)" + std::string(STATE_UPDATE); }

const char* origin_word(const ReadingOrigin& o)
{
    return o.kind == ReadingOrigin::device ? "device" : o.kind == ReadingOrigin::service ? "service" : "here";
}

// Pulls 1.2 to 1.0 and -0.1 to 0.0. The finite test is needed because std::clamp would hand NaN
// through; NaN and infinities become no progress.
std::optional<double> clamp_progress(const std::optional<double>& p)
{
    if (!p || !std::isfinite(*p))
        return std::nullopt;
    return std::clamp(*p, 0.0, 1.0);
}

} // namespace

// An empty state removes the row, which load_reading_state then reports as nullopt. exact_start
// stores started_at as given; without it, derived_form fills in a missing one. On a table without
// that column both choices end in the same older form.
LibResult<void> write_reading_state(sql::Connection& c, int64_t id, const std::optional<ReadingState>& state, bool exact_start,
    const Clock& clock)
{
    if (!state) {
        ZB_TRY(sql::execute(c, "DELETE FROM reading_state WHERE book_id = ?1", id));
        return {};
    }
    static const std::string derived = derived_form(), exact = exact_form(), older = older_form();
    auto st = ZB_TRY(prepare_with_fallback(c, exact_start ? exact : derived, older));
    const ReadingState& s = *state;
    const bool here = s.origin.kind == ReadingOrigin::here;
    std::optional<std::string> oid, oname;
    // For 'here' both columns become NULL, whatever id or name the state carries.
    if (!here) {
        oid = s.origin.id;
        oname = s.origin.name;
    }
    st->bind(1, id).bind(2, status_word(s.status)).bind(3, clamp_progress(s.progress)).bind(4, s.last_opened_at);
    st->bind(5, s.finished_at).bind(6, origin_word(s.origin)).bind(7, oid).bind(8, oname).bind(9, now_text(clock));
    st->bind(10, s.read_at);
    // The older form has no ?11, and SQLite reports an error for binding a parameter that does not
    // exist.
    if (st->param_count() == 11)
        st->bind(11, s.started_at);
    ZB_TRY(st->run());
    return {};
}

// Returns whether anything was written; false means the stored state already fits the status. next
// starts blank, so an old value survives only where a case copies it, and the stored origin is not
// carried over.
LibResult<bool> apply_status_rule(sql::Connection& c, int64_t id, ReadingStatus status, const Clock& clock)
{
    auto stored = ZB_TRY(load_reading_state(c, id));
    const std::string now = now_text(clock);
    ReadingState next;
    next.status = status;
    switch (status) {
    // Unread is kept as the absence of data: the state row and the file positions are deleted.
    // Positions are checked separately because they can exist without a state row, and they alone
    // are reason enough to write.
    case ReadingStatus::unread: {
        auto positions = ZB_TRY(sql::query_i64(c,
            "SELECT EXISTS(SELECT 1 FROM file_positions p JOIN files f ON f.id = p.file_id WHERE f.book_id = ?1)", id));
        bool has_positions = positions.value_or(0) != 0;
        bool untouched = !stored
            || (stored->status == ReadingStatus::unread && !stored->progress && !stored->last_opened_at && !stored->read_at
                && !stored->started_at && !stored->finished_at);
        if (!has_positions && untouched)
            return false;
        ZB_TRY(write_reading_state(c, id, std::nullopt, false, clock));
        if (has_positions)
            ZB_TRY(sql::execute(c, "DELETE FROM file_positions WHERE file_id IN (SELECT id FROM files WHERE book_id = ?1)", id));
        return true;
    }
    case ReadingStatus::reading:
        if (stored && stored->status == ReadingStatus::reading)
            return false;
        // Progress is taken up again from set_aside alone. A finished book that goes back to
        // reading has no progress, and its started_at becomes now.
        if (stored && stored->status == ReadingStatus::set_aside)
            next.progress = clamp_progress(stored->progress);
        next.last_opened_at = stored && stored->last_opened_at ? stored->last_opened_at : std::optional<std::string>(now);
        next.read_at = stored ? stored->read_at : std::nullopt;
        next.started_at = !stored || stored->status == ReadingStatus::finished || !stored->started_at
            ? std::optional<std::string>(now)
            : stored->started_at;
        break;
    case ReadingStatus::finished:
        // The status alone is not enough to skip: a finished row without progress 1.0 or without
        // finished_at is completed here. Times already stored are kept.
        if (stored && stored->status == ReadingStatus::finished && stored->progress == 1.0 && stored->finished_at)
            return false;
        next.progress = 1.0;
        next.last_opened_at = stored ? stored->last_opened_at : std::nullopt;
        next.read_at = stored && stored->read_at ? stored->read_at : std::optional<std::string>(now);
        next.started_at = stored ? stored->started_at : std::nullopt;
        next.finished_at = stored && stored->finished_at ? stored->finished_at : std::optional<std::string>(now);
        break;
    case ReadingStatus::set_aside:
        if (stored && stored->status == ReadingStatus::set_aside)
            return false;
        // A book at 0.4 while reading keeps 0.4; coming from finished or unread, it gets no
        // progress. finished_at is not copied in this case.
        if (stored && stored->status == ReadingStatus::reading)
            next.progress = clamp_progress(stored->progress);
        if (stored) {
            next.last_opened_at = stored->last_opened_at;
            next.read_at = stored->read_at;
            next.started_at = stored->started_at;
        }
        break;
    }
    // exact_start is false, so a started_at left empty above is settled by derived_form.
    ZB_TRY(write_reading_state(c, id, next, false, clock));
    return true;
}

} // namespace library
