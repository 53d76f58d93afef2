/*
 * Stores a batch of clippings as one recorded change. It gathers the books the items name, loads
 * their stored keys and counts, then takes the items in turn: clean, compare with the keys, check
 * the limit, insert. The key sets and counts are updated as rows go in, so a later item is judged
 * against earlier ones as well as against the table. Each touched book's revision rises once at
 * the end, and all inserts share a single undo record.
 */
#include "library/AnnotationImport.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "library/AnnotationQueries.h"
#include "library/Annotations.h"
#include "library/BookWrite.h"
#include "library/Library.h"
#include "library/UserText.h"

namespace library {

LibResult<ChangeOutcome> import_device_annotations(LibraryHandle& h, std::vector<ImportedAnnotation> items, ImportCounts& counts,
    const Clock& clock)
{
    ZB_TRY(require_writable(h));
    sql::Connection& c = h.writer;
    auto work = [&](const std::vector<int64_t>&, std::vector<UndoSideRecord>& side) -> LibResult<void> {
        std::vector<int64_t> ids;
        ids.reserve(items.size());
        for (const auto& it : items)
            ids.push_back(it.book_id);
        // Each book is queried once, however many items name it: 7, 3, 7 becomes 3, 7. std::unique
        // joins only neighbours, so the sort has to come first.
        std::sort(ids.begin(), ids.end());
        ids.erase(std::unique(ids.begin(), ids.end()), ids.end());

        BookKeySet external = ZB_TRY(annotation_external_keys(c, ids));
        BookKeySet duplicate = ZB_TRY(annotation_duplicate_keys(c, ids));
        std::unordered_map<int64_t, int64_t> count; // live books only
        for (int64_t id : ids) {
            if (!ZB_TRY(sql::query_i64(c, "SELECT EXISTS(SELECT 1 FROM books WHERE id = ?1 AND trashed_at IS NULL)", id)).value_or(0))
                continue;
            count[id] = ZB_TRY(sql::query_i64(c, "SELECT count(*) FROM annotations WHERE book_id = ?1", id)).value_or(0);
        }

        AnnotationsRecord record;
        std::vector<int64_t> touched;
        std::unordered_set<int64_t> touched_set;
        for (auto& item : items) {
            // No entry means the book is missing or trashed; its items are dropped and show up in
            // no count.
            auto n = count.find(item.book_id);
            if (n == count.end())
                continue;
            Annotation a;
            a.book_id = item.book_id;
            a.text_excerpt = clean_quote_text(item.text_excerpt, MAX_EXCERPT_CHARS);
            a.note = normalize_note_text(item.note);
            if (a.text_excerpt.empty() && a.note.empty())
                continue;
            // A key that fails validation ends the whole import, as a bad cfi does below, while an
            // unreadable created_at merely falls back to the clock.
            a.external_key = ZB_TRY(validate_annotation_external_key(item.external_key));
            if (a.external_key && external.count({ a.book_id, *a.external_key })) {
                ++counts.duplicates;
                continue;
            }
            a.chapter = clean_quote_text(item.chapter, MAX_CHAPTER_CHARS);
            // Text is compared as well as the external key, so the same clipping arriving under a
            // new key still counts as a duplicate.
            std::string dup = annotation_duplicate_key(a.text_excerpt, a.note, a.chapter);
            if (duplicate.count({ a.book_id, dup })) {
                ++counts.duplicates;
                continue;
            }
            // Tested after the duplicate checks, so a full book still reports its duplicates. With
            // one place left, the first new item brings the count to the limit and the next is
            // dropped uncounted.
            if (n->second >= MAX_ANNOTATIONS_PER_BOOK)
                continue;
            a.context_before = clean_quote_text(item.context_before, MAX_CONTEXT_CHARS);
            a.context_after = clean_quote_text(item.context_after, MAX_CONTEXT_CHARS);
            a.cfi = ZB_TRY(validate_annotation_cfi(item.cfi));
            a.created_at = item.created_at && parse_time_text(*item.created_at) ? *item.created_at : now_text(clock);
            a.updated_at = a.created_at;
            a.file_id = item.file_id;
            a.color = item.color;
            a.source = item.source;
            ZB_TRY(sql::execute(c,
                "INSERT INTO annotations(book_id, file_id, cfi, text_excerpt, context_before, context_after, color, note, chapter, "
                "source, external_key, created_at, updated_at)\n"
                "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)",
                a.book_id, a.file_id, a.cfi, a.text_excerpt, a.context_before, a.context_after, color_word(a.color), a.note,
                a.chapter, source_word(a.source), a.external_key, a.created_at, a.updated_at));
            a.id = c.last_insert_rowid();
            ++n->second;
            // Without these two inserts, a clipping listed twice in one batch would not be
            // recognised the second time.
            if (a.external_key)
                external.emplace(a.book_id, *a.external_key);
            duplicate.emplace(a.book_id, std::move(dup));
            if (touched_set.insert(a.book_id).second)
                touched.push_back(a.book_id);
            ++counts.imported;
            record.entries.push_back(annotation_undo_entry(AnnotationChange { a.id, a.book_id, std::nullopt, std::move(a) }));
        }
        counts.books = touched.size();
        for (int64_t id : touched)
            ZB_TRY(bump_book_revision(c, id));
        if (!record.entries.empty())
            side.push_back(std::move(record));
        return {};
    };
    return record_change(h, UndoKind::clippings_import, {}, work, RecordOptions { true });
}

} // namespace library
