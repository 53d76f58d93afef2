/*
 * Turns tag merges, renames and deletions into one BookEdit over the books that carry the tags.
 * Ids are made unique, then resolved to names, because the edit works by tag name; the shared edit
 * call then applies it with user provenance.
 */
#include "library/TagChanges.h"

#include "library/Library.h"
#include "library/NameTables.h"

#include <algorithm>

namespace library {

ProvenanceEntry make_user_provenance(const std::string& at, std::string_view field)
{
    return ProvenanceEntry { std::string(field), ProvenanceSource::user, std::nullopt, at };
}

LibResult<ChangeOutcome> apply_tag_edit(LibraryHandle& h, UndoKind kind, const std::vector<int64_t>& book_ids, const BookEdit& edit)
{
    // Read once and copied into the callback, so every field of the batch carries the same time.
    const std::string at = now_text();
    return apply_book_edit(h, kind, book_ids, edit, [at](std::string_view field) { return make_user_provenance(at, field); });
}

LibResult<ChangeOutcome> change_tags_on_zerez(LibraryHandle& h, UndoKind kind, const std::vector<int64_t>& tag_ids, int64_t target)
{
    ZB_TRY(require_writable(h));
    auto sources = ZB_TRY(unique_tag_ids(tag_ids));
    // Without this the target's name would land in both tags_add and tags_remove.
    sources.erase(std::remove(sources.begin(), sources.end(), target), sources.end());
    const std::string target_name = ZB_TRY(read_tag_name(h.writer, target));
    auto source_names = ZB_TRY(read_tag_names(h.writer, sources));
    auto books = ZB_TRY(zerez_with_tags(h.writer, sources));
    // No book carries the tags, so no edit is started and a default outcome is returned.
    if (books.empty())
        return ChangeOutcome {};
    BookEdit edit;
    edit.tags_add = { target_name };
    edit.tags_remove = std::move(source_names);
    return apply_tag_edit(h, kind, books, edit);
}

LibResult<ChangeOutcome> delete_tags(LibraryHandle& h, const std::vector<int64_t>& tag_ids)
{
    ZB_TRY(require_writable(h));
    auto ids = ZB_TRY(unique_tag_ids(tag_ids));
    auto names = ZB_TRY(read_tag_names(h.writer, ids));
    auto books = ZB_TRY(zerez_with_tags(h.writer, ids));
    if (books.empty())
        return ChangeOutcome {};
    BookEdit edit;
    edit.tags_remove = std::move(names);
    return apply_tag_edit(h, UndoKind::tag_delete, books, edit);
}

} // namespace library
