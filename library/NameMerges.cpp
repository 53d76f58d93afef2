/*
 * Replaces a set of authors or series by one target in the books that name them. merge_into turns
 * row ids into name keys and finds the linked books, then merge_on_zerez rewrites each book's list
 * inside record_change, using merged_people or merged_series for the new list. Those two work on
 * plain lists without the database. The MergeContext carries the choices from the first step to
 * the second.
 */
#include "library/NameMerges.h"

#include "library/BookReader.h"
#include "library/BookRows.h"
#include "library/BookWrite.h"
#include "library/Library.h"
#include "library/NameTables.h"

#include <algorithm>
#include <unordered_map>

namespace library {

namespace {

enum class Merged { authors, series };

LibResult<ChangeOutcome> merge_into(LibraryHandle& h, Merged what, const std::vector<int64_t>& source_ids, int64_t target)
{
    ZB_TRY(require_writable(h));
    auto sources = ZB_TRY(unique_name_ids(source_ids));
    // The target may be among the sources. Left in, its own key would count as merged and its
    // books would be visited for nothing.
    sources.erase(std::remove(sources.begin(), sources.end(), target), sources.end());
    sql::Connection& c = h.writer;
    auto read = [&](int64_t id) { return what == Merged::authors ? author_name_and_sort(c, id) : series_name_and_sort(c, id); };
    const NameAndSort t = ZB_TRY(read(target));
    MergeContext ctx;
    // Matching in the books goes by name key, not by row id, because a book's metadata holds
    // names.
    for (int64_t id : sources)
        ctx.merged_keys.insert(make_name_key(ZB_TRY(read(id)).name));
    auto books = ZB_TRY(what == Merged::authors ? zerez_with_authors(c, sources) : zerez_with_series(c, sources));
    // Sources without books give an empty outcome, and no change is recorded.
    if (books.empty())
        return ChangeOutcome {};
    ctx.target_name = t.name;
    if (what == Merged::authors)
        ctx.target_sort = t.sort;
    ctx.keep_in_order = ZB_TRY(read_keep_in_order(h));
    ctx.fallback_names = h.placeholders;
    ctx.time = now_text();
    return what == Merged::authors ? merge_authors_on_zerez(h, books, ctx) : merge_series_on_zerez(h, books, ctx);
}

LibResult<ChangeOutcome> merge_on_zerez(LibraryHandle& h, Merged what, const std::vector<int64_t>& book_ids, const MergeContext& ctx)
{
    const UndoKind kind = what == Merged::authors ? UndoKind::author_merge : UndoKind::series_merge;
    const char* field = what == Merged::authors ? "authors" : "series";
    return record_change(h, kind, book_ids, [&](const std::vector<int64_t>& kept, std::vector<UndoSideRecord>&) -> LibResult<void> {
        sql::Connection& c = h.writer;
        for (int64_t id : kept) {
            const BookMeta before = ZB_TRY(load_book_meta(c, id));
            BookMeta after = before;
            if (what == Merged::authors)
                after.authors = merged_people(before.authors, ctx);
            else
                after.series = merged_series(before.series, ctx);
            // A book whose list comes out the same is not written and gets no provenance entry.
            if (after == before)
                continue;
            ZB_TRY(update_book_meta(c, id, before, after, ctx.keep_in_order, ctx.fallback_names));
            ZB_TRY(record_provenance(c, id, ProvenanceEntry { field, ProvenanceSource::user, std::nullopt, ctx.time }));
        }
        return {};
    });
}

} // namespace

// Order is kept, and the first of two equal entries wins. With B merged into A, the authors B, C,
// A become A, C, where A carries the target's sort. The role is part of the comparison, so the
// same person as author and as translator stays twice.
std::vector<Contributor> merged_people(const std::vector<Contributor>& people, const MergeContext& ctx)
{
    std::vector<Contributor> out;
    std::unordered_set<std::string> seen; // name key and role word
    for (const auto& p : people) {
        Contributor e = p;
        if (ctx.merged_keys.count(make_name_key(p.name))) {
            e.name = ctx.target_name;
            e.sort = ctx.target_sort;
        }
        // The zero byte separates the name key from the role word, so that the two cannot run
        // together into another pair's key.
        if (seen.insert(make_name_key(e.name) + '\0' + role_word(e.role)).second)
            out.push_back(std::move(e));
    }
    return out;
}

// Works like merged_people, but a dropped duplicate can still hand over its index. With B merged
// into A, "A" without an index followed by "B" at 3 becomes "A" at 3. If both have an index, the
// first one stays.
std::vector<SeriesRef> merged_series(const std::vector<SeriesRef>& series, const MergeContext& ctx)
{
    std::vector<SeriesRef> out;
    std::unordered_map<std::string, std::size_t> at;
    for (const auto& s : series) {
        SeriesRef e = s;
        if (ctx.merged_keys.count(make_name_key(s.name)))
            e.name = ctx.target_name;
        // out.size() is the position the entry takes if its key is new. For a known key, emplace
        // changes nothing and yields the earlier position.
        auto [it, fresh] = at.emplace(make_name_key(e.name), out.size());
        if (fresh) {
            out.push_back(std::move(e));
            continue;
        }
        SeriesRef& kept = out[it->second];
        if (!kept.index && e.index)
            kept.index = e.index;
    }
    return out;
}

LibResult<ChangeOutcome> merge_authors_into(LibraryHandle& h, const std::vector<int64_t>& source_ids, int64_t target)
{
    return merge_into(h, Merged::authors, source_ids, target);
}

LibResult<ChangeOutcome> merge_series_into(LibraryHandle& h, const std::vector<int64_t>& source_ids, int64_t target)
{
    return merge_into(h, Merged::series, source_ids, target);
}

LibResult<ChangeOutcome> merge_authors_on_zerez(LibraryHandle& h, const std::vector<int64_t>& book_ids, const MergeContext& ctx)
{
    return merge_on_zerez(h, Merged::authors, book_ids, ctx);
}

LibResult<ChangeOutcome> merge_series_on_zerez(LibraryHandle& h, const std::vector<int64_t>& book_ids, const MergeContext& ctx)
{
    return merge_on_zerez(h, Merged::series, book_ids, ctx);
}

} // namespace library
