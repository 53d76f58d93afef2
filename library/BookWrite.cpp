/*
 * Applies one edit to a group of books in a single transaction and hands the result to the undo
 * history. Each book's metadata is loaded, changed in memory and, if it differs, written as a row
 * update followed by its link rows, original, rename jobs and provenance; the reading status is
 * handled apart from that. Snapshots taken before and after all the writes decide which books are
 * reported as changed. The smaller functions here take a bare connection and open no transaction
 * of their own, so their caller has to hold one.
 */
#include "library/BookWrite.h"

#include "library/BookReader.h"
#include "library/BookRows.h"
#include "library/KillPoint.h"
#include "library/Library.h"
#include "library/Names.h"
#include "textkey/Text.h"

#include <cmath>
#include <map>

namespace library {

// The time is captured once, so every field of every book written with one maker carries the same
// stamp.
ProvenanceMaker user_edit_provenance(std::string at)
{
    return [at = std::move(at)](std::string_view field) {
        return ProvenanceEntry { std::string(field), ProvenanceSource::user, std::nullopt, at };
    };
}

namespace {

// Text that is empty after cleaning becomes no value, so the column holds NULL and not an empty
// string.
std::optional<std::string> clean_opt(const std::optional<std::string>& v)
{
    if (!v)
        return std::nullopt;
    std::string c = textkey::clean_text(*v);
    if (c.empty())
        return std::nullopt;
    return c;
}

// The title decides: without one the whole original is dropped, its language included. A blank
// language is dropped alone and the title stays.
std::optional<Original> clean_original(const std::optional<Original>& o)
{
    if (!o)
        return std::nullopt;
    std::string t = textkey::clean_text(o->title);
    if (t.empty())
        return std::nullopt;
    std::optional<std::string> lang;
    if (o->language) {
        std::string l(textkey::trim_ws(*o->language));
        if (!l.empty())
            lang = l;
    }
    return Original { t, lang };
}

// Two missing indexes are the same, but a missing one and a present one differ, even if the
// present one is 0.
bool same_index(const std::optional<double>& a, const std::optional<double>& b)
{
    if (!a || !b)
        return !a && !b;
    return *a == *b; // NaN never equals itself
}

} // namespace

// Names the fields in which the new metadata `n` differs from the old `o`. The names serve as
// provenance keys in apply_book_edit(), so they must match what is stored there. The favourite
// mark is not compared, so a change to it alone gives an empty list and records no provenance.
std::vector<const char*> diff_book_meta(const BookMeta& n, const BookMeta& o)
{
    std::vector<const char*> out;
    if (n.title != o.title)
        out.push_back("title");
    if (n.title_sort != o.title_sort)
        out.push_back("title_sort");
    if (n.subtitle != o.subtitle)
        out.push_back("subtitle");
    if (n.description != o.description)
        out.push_back("description");
    if (n.publisher != o.publisher)
        out.push_back("publisher");
    if (n.published != o.published)
        out.push_back("published");
    if (n.rating != o.rating)
        out.push_back("rating");
    // Authors are compared place by place on name and role, so swapping two of them counts as a
    // change. The size test comes first and keeps the loop from indexing past the shorter list.
    bool authors = n.authors.size() != o.authors.size();
    for (std::size_t i = 0; !authors && i < n.authors.size(); ++i)
        authors = n.authors[i].name != o.authors[i].name || n.authors[i].role != o.authors[i].role;
    if (authors)
        out.push_back("authors");
    bool series = n.series.size() != o.series.size();
    for (std::size_t i = 0; !series && i < n.series.size(); ++i)
        series = n.series[i].name != o.series[i].name || !same_index(n.series[i].index, o.series[i].index);
    if (series)
        out.push_back("series");
    if (n.tags != o.tags)
        out.push_back("tags");
    if (n.languages != o.languages)
        out.push_back("languages");
    // Parts the identifiers so that ISBNs have a provenance field of their own: replacing only an
    // ISBN reports "isbn" and leaves "identifiers" out. Each part keeps its order, and a new order
    // within a part counts as a change.
    auto split = [](const std::vector<Identifier>& ids, bool isbn) {
        std::vector<Identifier> part;
        for (const auto& i : ids)
            if ((i.type == "isbn") == isbn)
                part.push_back(i);
        return part;
    };
    if (split(n.identifiers, true) != split(o.identifiers, true))
        out.push_back("isbn");
    if (split(n.identifiers, false) != split(o.identifiers, false))
        out.push_back("identifiers");
    if (n.original != o.original)
        out.push_back("original");
    return out;
}

LibResult<void> bump_book_revision(sql::Connection& c, int64_t id)
{
    ZB_TRY(sql::execute(c, "UPDATE books SET revision = revision + 1 WHERE id = ?1", id));
    return {};
}

// Only a stored "0" turns this off; a missing row or any other value leaves it on.
LibResult<bool> read_keep_in_order(LibraryHandle& h)
{
    auto v = ZB_TRY(sql::query_text(h.writer, "SELECT value FROM settings WHERE key = 'keep_in_order'"));
    return !(v && *v == "0");
}

LibResult<void> queue_book_renames(sql::Connection& c, int64_t id, const Clock& clock)
{
    // Adds one job for each file of the book that is not marked missing. A file that already has a
    // job keeps it, with its first created_at, and only has next_try_at reset to NULL.
    ZB_TRY(sql::execute(c,
        "INSERT INTO rename_jobs(file_id, created_at) SELECT id, ?2 FROM files WHERE book_id = ?1 AND missing = 0 "
        "ON CONFLICT(file_id) DO UPDATE SET next_try_at = NULL",
        id, now_text(clock)));
    return {};
}

LibResult<void> update_book_meta(sql::Connection& c, int64_t id, const BookMeta& old_meta, const BookMeta& n, bool keep_in_order,
    const std::optional<Placeholders>& names, const Clock& clock)
{
    std::string title = textkey::clean_text(n.title);
    // The title and rating checks come before the first write, so refused metadata leaves the
    // book's rows untouched.
    if (title.empty())
        return platform::err(LibraryError::invalid("empty title"));
    std::optional<int64_t> rating;
    // A rating of 0 means none and is stored as NULL; 10 is the highest accepted, and 11 is an
    // error rather than being cut down to 10.
    if (n.rating && *n.rating != 0) {
        if (*n.rating > 10)
            return platform::err(LibraryError::invalid("rating out of range"));
        rating = *n.rating;
    }
    // Libraries differ in their columns, and naming an absent one would make the whole UPDATE
    // fail. The second form below leaves the rating out, so its later placeholders are numbered
    // one lower.
    const bool with_rating = ZB_TRY(column_exists(c, "books", "kind")) && ZB_TRY(column_exists(c, "books", "rating"));
    const std::string now = now_text(clock);
    const auto match = meta_match_key(n);
    // Both forms raise the revision within the same statement, so a caller must not also bump it
    // for this edit.
    if (with_rating) {
        ZB_TRY(sql::execute(c,
            "UPDATE books SET title = ?2, title_sort = ?3, subtitle = ?4, description = ?5, publisher = ?6, published = ?7, "
            "rating = ?8, favourite = ?9, modified_at = ?10, match_key = ?11, revision = revision + 1 WHERE id = ?1",
            id, title, clean_opt(n.title_sort), clean_opt(n.subtitle), clean_opt(n.description), clean_opt(n.publisher),
            clean_opt(n.published), rating, n.favourite, now, match));
    } else {
        ZB_TRY(sql::execute(c,
            "UPDATE books SET title = ?2, title_sort = ?3, subtitle = ?4, description = ?5, publisher = ?6, published = ?7, "
            "favourite = ?8, modified_at = ?9, match_key = ?10, revision = revision + 1 WHERE id = ?1",
            id, title, clean_opt(n.title_sort), clean_opt(n.subtitle), clean_opt(n.description), clean_opt(n.publisher),
            clean_opt(n.published), n.favourite, now, match));
    }
    // Needs the metadata as it was stored before this call, since the old lists decide which link
    // tables can be left alone.
    ZB_TRY(write_changed_book_links(c, id, old_meta, n));
    // Compared after cleaning, so originals that differ only in what cleaning removes cause no
    // write.
    if (clean_original(old_meta.original) != clean_original(n.original))
        ZB_TRY(write_book_original(c, id, n));
    // Files are queued only if the planned location differs between old and new metadata, both
    // worked out with the same placeholders; an edit that does not affect the location queues
    // nothing.
    if (keep_in_order && book_location_plan(old_meta, names) != book_location_plan(n, names))
        ZB_TRY(queue_book_renames(c, id, clock));
    return {};
}

LibResult<BookEditOutcome> apply_book_edit(LibraryHandle& h, UndoKind kind, const std::vector<int64_t>& book_ids,
    const BookEdit& edit, const ProvenanceMaker& provenance, const Clock& clock)
{
    ZB_TRY(validate_book_edit(edit));
    const bool keep_in_order = ZB_TRY(read_keep_in_order(h));
    const auto names = h.placeholders;
    ZB_TRY(require_writable(h));
    const auto ids = ZB_TRY(unique_book_ids(book_ids));
    sql::Connection& c = h.writer;

    // Declared outside the work so that they outlive the transaction and can be moved into the
    // undo history after it.
    std::vector<BookSnapshot> befores, afters;
    BookEditOutcome outcome;
    auto work = [&]() -> LibResult<void> {
        std::map<int64_t, BookSnapshot> before;
        std::vector<int64_t> existing;
        for (int64_t id : ids) {
            auto snap = ZB_TRY(read_book_snapshot(c, id));
            // Ids without a book are passed over, and the edit goes on with the rest. It fails
            // only when ids were given and none of them exists.
            if (snap) {
                before.emplace(id, std::move(*snap));
                existing.push_back(id);
            }
        }
        if (!ids.empty() && existing.empty())
            return platform::err(LibraryError(ErrorKind::book_not_found));
        for (std::size_t p = 0; p < existing.size(); ++p) {
            const int64_t id = existing[p];
            BookMeta old_meta = ZB_TRY(load_book_meta(c, id));
            BookMeta new_meta = old_meta;
            // The position counts existing books only: for ids 7, 8 and 9 with 8 gone, book 9 is
            // edited as position 1, not 2.
            apply_edit_to_meta(edit, new_meta, p);
            const bool meta_changed = new_meta != old_meta;
            if (meta_changed) {
                ZB_TRY(update_book_meta(c, id, old_meta, new_meta, keep_in_order, names, clock));
                std::vector<std::string> fields;
                for (const char* f : diff_book_meta(new_meta, old_meta))
                    fields.emplace_back(f);
                // Gets the old identifiers from memory because the update above has already
                // rewritten the stored ones.
                ZB_TRY(update_provenance_for_edit(c, id, old_meta.identifiers, fields));
                for (const auto& f : fields)
                    ZB_TRY(record_provenance(c, id, provenance(f)));
            }
            bool status_written = false;
            if (edit.status)
                status_written = ZB_TRY(apply_status_rule(c, id, *edit.status, clock));
            // A metadata change has already raised the revision, so it is raised here only when
            // the status alone was written. A book edited in both ways thus goes up by one, not
            // two.
            if (!meta_changed && status_written)
                ZB_TRY(bump_book_revision(c, id));
            kill_point("edit.book_written");
        }
        // Runs after every book is written, so each after-snapshot shows the finished edit.
        for (int64_t id : existing) {
            auto after = ZB_TRY(read_book_snapshot(c, id));
            auto it = before.find(id);
            // A book whose snapshot came out equal is left out of both the outcome and the undo
            // lists.
            if (!after || it == before.end() || *after == it->second)
                continue;
            ChangeKind k = ChangeKind::changed;
            // Setting trashed_at counts as trashing and clearing it as restoring; anything else,
            // including one trash time replaced by another, is a plain change.
            if (!it->second.trashed_at && after->trashed_at)
                k = ChangeKind::trashed;
            else if (it->second.trashed_at && !after->trashed_at)
                k = ChangeKind::restored;
            outcome.changed.push_back(BookChange { id, ZB_TRY(book_revision(c, id)), k });
            // The old snapshot may be moved away only after its trashed_at was read above. Both
            // lists grow together, so the same index means the same book in each.
            befores.push_back(std::move(it->second));
            afters.push_back(std::move(*after));
        }
        return {};
    };
    // An error returns from here, so a failed edit neither marks the library snapshot as due nor
    // reaches the undo history.
    ZB_TRY(in_transaction(c, work));
    if (!outcome.changed.empty())
        h.snapshot.due = true;
    // Called even when no book changed, then with two empty lists.
    outcome.undo_sequence = history_push(h.undo, kind, std::move(befores), std::move(afters));
    return outcome;
}

LibResult<BookEditOutcome> apply_book_edit_now(LibraryHandle& h, const std::vector<int64_t>& ids, const BookEdit& edit,
    const Clock& clock)
{
    return apply_book_edit(h, UndoKind::edit, ids, edit, user_edit_provenance(now_text(clock)), clock);
}

} // namespace library
