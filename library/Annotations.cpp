/*
 * Creates, edits and deletes single annotations and turns their rows into the form the undo
 * history keeps. Each operation checks that the library is writable, then hands record_change a
 * work function that reads the current state, writes the row, raises the book's revision and
 * pushes one undo record. When work finds nothing to change, it returns success without pushing a
 * record. The row conversions form a pair that depends on one shared column order.
 */
#include "library/Annotations.h"

#include "library/AnnotationQueries.h"
#include "library/BookWrite.h"
#include "library/Library.h"
#include "library/UserText.h"

namespace library {

namespace {

// An absent value becomes the monostate cell, so a missing cfi or key stays distinct from an empty
// string when the row is kept for undo.
SqlCell text_cell(const std::optional<std::string>& s) { return s ? SqlCell(*s) : SqlCell(std::monostate {}); }
SqlCell id_cell(const std::optional<int64_t>& v) { return v ? SqlCell(*v) : SqlCell(std::monostate {}); }

// Answers none for an empty cell and also for one of another type, so a caller that needs the
// value has to test for it.
std::optional<std::string> cell_text(const SqlCell& c)
{
    if (const auto* s = std::get_if<std::string>(&c))
        return *s;
    return std::nullopt;
}
std::optional<int64_t> cell_id(const SqlCell& c)
{
    if (const auto* v = std::get_if<int64_t>(&c))
        return *v;
    return std::nullopt;
}

UndoSideRecord one_change(const AnnotationChange& change) { return AnnotationsRecord { { annotation_undo_entry(change) } }; }

} // namespace

// Values go in by position and annotation_from_table_row reads them back by position. A column
// added or moved here needs the same change in the names, the values, the indexes there and its
// count of 14.
TableRows annotation_table_row(const Annotation& a)
{
    TableRows t;
    t.table = "annotations";
    t.columns = { "id", "book_id", "file_id", "cfi", "text_excerpt", "context_before", "context_after", "color", "note", "chapter",
        "source", "external_key", "created_at", "updated_at" };
    t.rows.push_back({ a.id, a.book_id, id_cell(a.file_id), text_cell(a.cfi), a.text_excerpt, a.context_before, a.context_after,
        std::string(color_word(a.color)), a.note, a.chapter, std::string(source_word(a.source)), text_cell(a.external_key),
        a.created_at, a.updated_at });
    return t;
}

// Accepts exactly one annotations row with integer ids. Other cells are lenient: a required text
// that is missing reads as empty, and an optional one as none.
std::optional<Annotation> annotation_from_table_row(const TableRows& t)
{
    if (t.table != "annotations" || t.rows.size() != 1 || t.rows[0].size() != 14)
        return std::nullopt;
    const auto& r = t.rows[0];
    auto id = cell_id(r[0]), book = cell_id(r[1]);
    if (!id || !book)
        return std::nullopt;
    Annotation a;
    a.id = *id;
    a.book_id = *book;
    a.file_id = cell_id(r[2]);
    a.cfi = cell_text(r[3]);
    a.text_excerpt = cell_text(r[4]).value_or("");
    a.context_before = cell_text(r[5]).value_or("");
    a.context_after = cell_text(r[6]).value_or("");
    a.color = color_of_stored(cell_text(r[7]).value_or(""));
    a.note = cell_text(r[8]).value_or("");
    a.chapter = cell_text(r[9]).value_or("");
    a.source = source_of_stored(cell_text(r[10]).value_or(""));
    a.external_key = cell_text(r[11]);
    a.created_at = cell_text(r[12]).value_or("");
    a.updated_at = cell_text(r[13]).value_or("");
    return a;
}

// The two halves tell undo what to put back and what to expect in its place. A created annotation
// has only replaces, a deleted one only restore, and an edited one has both.
AnnotationEntry annotation_undo_entry(const AnnotationChange& change)
{
    AnnotationEntry e;
    e.annotation_id = change.annotation_id;
    e.book_id = change.book_id;
    if (change.before)
        e.restore = annotation_table_row(*change.before);
    if (change.after)
        e.replaces = annotation_table_row(*change.after);
    return e;
}

LibResult<AnnotationOutcome> create_annotation(LibraryHandle& h, int64_t book_id, const NewAnnotation& input, const Clock& clock)
{
    ZB_TRY(require_writable(h));
    Annotation a;
    a.book_id = book_id;
    a.text_excerpt = clean_quote_text(input.text_excerpt, MAX_EXCERPT_CHARS);
    a.note = normalize_note_text(input.note);
    // Tested after cleaning, so input that cleaning reduces to nothing is refused too. Either part
    // alone is enough: a highlight without a note, or a note without an excerpt.
    if (a.text_excerpt.empty() && a.note.empty())
        return platform::err(LibraryError::invalid("empty annotation"));
    a.context_before = clean_quote_text(input.context_before, MAX_CONTEXT_CHARS);
    a.context_after = clean_quote_text(input.context_after, MAX_CONTEXT_CHARS);
    a.chapter = clean_quote_text(input.chapter, MAX_CHAPTER_CHARS);
    a.cfi = ZB_TRY(validate_annotation_cfi(input.cfi));
    a.external_key = ZB_TRY(validate_annotation_external_key(input.external_key));
    // A given time is kept only if it parses; otherwise the clock supplies it and the call still
    // succeeds.
    a.created_at = input.created_at && parse_time_text(*input.created_at) ? *input.created_at : now_text(clock);
    a.updated_at = a.created_at;
    a.color = input.color;
    a.source = input.source;

    sql::Connection& c = h.writer;
    auto work = [&](const std::vector<int64_t>&, std::vector<UndoSideRecord>& side) -> LibResult<void> {
        // Only existence is asked here, so a trashed book still accepts an annotation, whereas the
        // device import skips such books.
        if (!ZB_TRY(sql::query_i64(c, "SELECT EXISTS(SELECT 1 FROM books WHERE id = ?1)", book_id)).value_or(0))
            return platform::err(LibraryError(ErrorKind::book_not_found));
        // A file that is not one of this book's does not fail the call: a.file_id stays empty and
        // the annotation is stored without a file.
        if (input.file_id
            && ZB_TRY(sql::query_i64(c, "SELECT EXISTS(SELECT 1 FROM files WHERE id = ?1 AND book_id = ?2)", *input.file_id, book_id))
                    .value_or(0))
            a.file_id = input.file_id;
        // Counted before the insert, so the book may reach the limit but not pass it: with one
        // place left the count is below the limit and the insert goes ahead.
        if (ZB_TRY(sql::query_i64(c, "SELECT count(*) FROM annotations WHERE book_id = ?1", book_id)).value_or(0)
            >= MAX_ANNOTATIONS_PER_BOOK)
            return platform::err(LibraryError::invalid("too many annotations"));
        // The unique index would refuse the insert with a raw database text;
        // a key already taken is the caller's conflict.
        if (a.external_key
            && ZB_TRY(sql::query_i64(c, "SELECT EXISTS(SELECT 1 FROM annotations WHERE book_id = ?1 AND external_key = ?2)", book_id,
                   *a.external_key))
                   .value_or(0))
            return platform::err(LibraryError(ErrorKind::busy, "annotation external key already in use"));
        ZB_TRY(sql::execute(c,
            "INSERT INTO annotations(book_id, file_id, cfi, text_excerpt, context_before, context_after, color, note, chapter, "
            "source, external_key, created_at, updated_at)\n"
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)",
            book_id, a.file_id, a.cfi, a.text_excerpt, a.context_before, a.context_after, color_word(a.color), a.note, a.chapter,
            source_word(a.source), a.external_key, a.created_at, a.updated_at));
        // Read straight after the insert, before another statement can insert a row and change the
        // answer. The lambda holds a by reference, so the id also reaches the outcome returned
        // below.
        a.id = c.last_insert_rowid();
        ZB_TRY(bump_book_revision(c, book_id));
        // The record takes a copy, because a itself is moved into the outcome once record_change
        // has succeeded.
        side.push_back(one_change(AnnotationChange { a.id, book_id, std::nullopt, a }));
        return {};
    };
    AnnotationOutcome out;
    out.change = ZB_TRY(record_change(h, UndoKind::annotations, {}, work, RecordOptions { true }));
    out.annotation = std::move(a);
    return out;
}

LibResult<AnnotationOutcome> update_annotation(LibraryHandle& h, int64_t annotation_id, const AnnotationPatch& patch, const Clock& clock)
{
    ZB_TRY(require_writable(h));
    // Two levels of optional: the outer one says whether the patch touches the cfi at all, the
    // inner one is the validated value, which can itself be none. Validation happens before
    // record_change, so bad input fails before any work starts.
    std::optional<std::optional<std::string>> cfi;
    if (patch.cfi)
        cfi.emplace(ZB_TRY(validate_annotation_cfi(patch.cfi)));
    std::optional<std::string> note;
    if (patch.note)
        note = normalize_note_text(*patch.note);

    sql::Connection& c = h.writer;
    AnnotationOutcome out;
    auto work = [&](const std::vector<int64_t>&, std::vector<UndoSideRecord>& side) -> LibResult<void> {
        auto stored = ZB_TRY(read_annotation(c, annotation_id));
        if (!stored)
            return platform::err(LibraryError(ErrorKind::book_not_found));
        // The patch is applied to a copy, since the stored state is needed untouched for the
        // comparison and for the undo record.
        Annotation next = *stored;
        if (patch.color)
            next.color = *patch.color;
        if (note)
            next.note = *note;
        if (cfi)
            next.cfi = *cfi;
        // Judged on the merged result, not on the patch: clearing the note is fine on a highlight
        // with an excerpt, but fails on an annotation that consists of the note alone.
        if (next.text_excerpt.empty() && next.note.empty())
            return platform::err(LibraryError::invalid("empty annotation"));
        // Compared before updated_at is stamped, so the new time cannot pass for a change. An edit
        // that alters nothing returns the stored annotation and leaves the row, the revision and
        // the undo records as they were.
        if (next == *stored) {
            out.annotation = std::move(next);
            return {};
        }
        next.updated_at = now_text(clock);
        // Only these four columns can change through an edit; a new field in the patch has to be
        // added here as well as to next.
        ZB_TRY(sql::execute(c, "UPDATE annotations SET color = ?2, note = ?3, cfi = ?4, updated_at = ?5 WHERE id = ?1", annotation_id,
            color_word(next.color), next.note, next.cfi, next.updated_at));
        ZB_TRY(bump_book_revision(c, next.book_id));
        // The record copies next, so it must be pushed before next is moved into the outcome.
        side.push_back(one_change(AnnotationChange { annotation_id, next.book_id, *stored, next }));
        out.annotation = std::move(next);
        return {};
    };
    out.change = ZB_TRY(record_change(h, UndoKind::annotations, {}, work, RecordOptions { true }));
    return out;
}

LibResult<ChangeOutcome> delete_annotation(LibraryHandle& h, int64_t annotation_id)
{
    ZB_TRY(require_writable(h));
    sql::Connection& c = h.writer;
    auto work = [&](const std::vector<int64_t>&, std::vector<UndoSideRecord>& side) -> LibResult<void> {
        // The whole row is read before the delete, because the undo record has to carry all of it
        // to bring the annotation back, and because the book id for the revision comes from it.
        auto stored = ZB_TRY(read_annotation(c, annotation_id));
        if (!stored)
            return {};
        ZB_TRY(sql::execute(c, "DELETE FROM annotations WHERE id = ?1", annotation_id));
        ZB_TRY(bump_book_revision(c, stored->book_id));
        side.push_back(one_change(AnnotationChange { annotation_id, stored->book_id, *stored, std::nullopt }));
        return {};
    };
    return record_change(h, UndoKind::annotations, {}, work, RecordOptions { true });
}

} // namespace library
