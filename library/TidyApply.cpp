/*
 * Applies merges and splits of authors, tags and series to the books of one kind. The requested
 * changes are first checked against each other, then resolved into a TidyPlan keyed by name key,
 * and only then are the affected books looked up. The plan is carried out inside one recorded
 * change, which rewrites each book's names through the three pure tidy helpers. Names kept as an
 * author's other names are added last, with side records of what was added. Conflicts are refused
 * before the plan is built, so the later steps can rely on each name having a single destination.
 */
#include "library/TidyApply.h"

#include "library/BookQuery.h"
#include "library/BookReader.h"
#include "library/BookRows.h"
#include "library/BookWrite.h"
#include "library/Library.h"
#include "library/NameTables.h"
#include "library/Query.h"

#include <algorithm>
#include <map>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unordered_set>

namespace library {

namespace {

enum class Script : uint8_t { none, cyrillic, latin, other };

// Which script a name is written in, by counting its letters.
Script classify_script(std::string_view text)
{
    std::size_t cyrillic = 0, latin = 0, other = 0;
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const auto len = static_cast<int32_t>(text.size());
    // U8_NEXT moves i past each character and gives a negative value for a malformed sequence,
    // which is skipped.
    for (int32_t i = 0; i < len;) {
        UChar32 c;
        U8_NEXT(s, i, len, c);
        if (c < 0)
            continue;
        if (c >= 0x0400 && c <= 0x052F)
            ++cyrillic;
        else if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= 0x00C0 && c <= 0x024F))
            ++latin;
        else if (c > 0x00A9 && u_isUAlphabetic(c))
            ++other;
    }
    if (cyrillic + latin + other == 0)
        return Script::none;
    // The largest count wins; Cyrillic takes ties, and Latin takes a tie with other. "Лев Tolstoy"
    // counts 3 Cyrillic and 7 Latin letters, so it is latin.
    if (cyrillic >= latin && cyrillic >= other)
        return Script::cyrillic;
    return other > latin ? Script::other : Script::latin;
}

// Gives the stored entry only when a row was really added. The result is empty when the author
// does not exist, the name has the author's own key, the list is full or the insert was ignored.
LibResult<std::optional<OtherName>> add_other_name(sql::Connection& c, int64_t author, const std::string& name)
{
    const std::string clean = clean_name(name);
    const std::string key = make_name_key(clean);
    auto own = ZB_TRY(sql::query_text(c, "SELECT name_key FROM authors WHERE id = ?1", author));
    if (!own || *own == key)
        return std::optional<OtherName> {};
    auto count = ZB_TRY(sql::query_i64(c, "SELECT count(*) FROM author_names WHERE author_id = ?1", author));
    if (count.value_or(0) >= static_cast<int64_t>(MAX_OTHER_NAMES))
        return std::optional<OtherName> {};
    auto st = ZB_TRY(c.cached("INSERT OR IGNORE INTO author_names(author_id, name, name_key, language) VALUES (?1, ?2, ?3, ?4)"));
    st->bind_all(author, clean, key, std::optional<std::string> {});
    ZB_TRY(st->run());
    // INSERT OR IGNORE reports no error for a row a constraint rejects, so the change count is
    // what tells whether the name was new.
    if (st->changes() == 0)
        return std::optional<OtherName> {};
    return std::optional<OtherName>(OtherName { clean, key, std::nullopt });
}

platform::Err<LibraryError> refuse(const char* message) { return platform::err(LibraryError::invalid(message)); }

constexpr const char* TWO_CHANGES = "an author or tag in two changes";

} // namespace

LibResult<std::vector<int64_t>> zerez_with_names_of_kind(sql::Connection& c, NameLink link, const std::vector<int64_t>& ids, BookKind kind)
{
    std::vector<int64_t> out;
    if (ids.empty())
        return out;
    const char* text = nullptr;
    switch (link) {
    case NameLink::authors:
        text = "SELECT DISTINCT t.book_id FROM book_authors t\n             JOIN books b ON b.id = t.book_id\n"
               "             WHERE t.author_id IN (SELECT value FROM json_each(?1))\n               AND b.kind = ?2\n"
               "             ORDER BY t.book_id";
        break;
    case NameLink::tags:
        text = "SELECT DISTINCT t.book_id FROM book_tags t\n             JOIN books b ON b.id = t.book_id\n"
               "             WHERE t.tag_id IN (SELECT value FROM json_each(?1))\n               AND b.kind = ?2\n"
               "             ORDER BY t.book_id";
        break;
    case NameLink::series:
        text = "SELECT DISTINCT t.book_id FROM book_series t\n             JOIN books b ON b.id = t.book_id\n"
               "             WHERE t.series_id IN (SELECT value FROM json_each(?1))\n               AND b.kind = ?2\n"
               "             ORDER BY t.book_id";
        break;
    }
    // The ids travel as one JSON parameter, so the statement text stays the same for any number of
    // ids and the cached statement can be reused.
    auto st = ZB_TRY(c.cached(text));
    st->bind_all(ids_json(ids), std::string(kind_word(kind)));
    while (ZB_TRY(st->step()))
        out.push_back(ZB_TRY(st->req_i64(0)));
    return out;
}

// Replaces people by what the plan holds for their name key. A merged author has one replacement
// and a split author several, so both go through the same loop.
std::vector<Contributor> tidy_people(const std::vector<Contributor>& people, const TidyPlan& plan)
{
    bool touched = false;
    for (const auto& p : people)
        touched = touched || plan.authors.count(make_name_key(p.name));
    // A list the plan does not touch is returned as it is, so duplicates already in it do not turn
    // into a change to the book.
    if (!touched)
        return people;
    std::vector<Contributor> rebuilt;
    for (const auto& p : people) {
        auto it = plan.authors.find(make_name_key(p.name));
        if (it == plan.authors.end()) {
            rebuilt.push_back(p);
            continue;
        }
        // Each replacement takes over the role of the entry it replaces: a split editor becomes
        // two or more editors in the same position.
        for (const auto& person : it->second)
            rebuilt.push_back(Contributor { person.name, p.role, person.sort });
    }
    std::vector<Contributor> out;
    std::unordered_set<std::string> seen;
    for (auto& p : rebuilt)
        if (seen.insert(make_name_key(p.name) + '\0' + role_word(p.role)).second)
            out.push_back(std::move(p));
    return out;
}

std::vector<std::string> tidy_tags(const std::vector<std::string>& tags, const TidyPlan& plan)
{
    bool touched = false;
    for (const auto& t : tags)
        touched = touched || plan.tags.count(make_name_key(t));
    if (!touched)
        return tags;
    std::vector<std::string> out;
    std::unordered_set<std::string> seen;
    for (const auto& t : tags) {
        auto it = plan.tags.find(make_name_key(t));
        std::string name = it == plan.tags.end() ? t : it->second;
        // The first spelling met for a key is kept, so merging one tag into another the book
        // already has leaves a single tag.
        if (seen.insert(make_name_key(name)).second)
            out.push_back(std::move(name));
    }
    // Sorting happens only on a touched list; an untouched one keeps its order.
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<SeriesRef> tidy_series(const std::vector<SeriesRef>& series, const TidyPlan& plan)
{
    bool touched = false;
    for (const auto& s : series)
        touched = touched || plan.series.count(make_name_key(s.name));
    if (!touched)
        return series;
    std::vector<SeriesRef> out;
    // Maps a name key to the position of its entry in out, so a later duplicate can still fill in
    // that entry.
    std::unordered_map<std::string, std::size_t> at;
    for (const auto& s : series) {
        SeriesRef e = s;
        if (auto it = plan.series.find(make_name_key(s.name)); it != plan.series.end())
            e.name = it->second;
        // out.size() is the position the entry will take if it is pushed. When two series fall
        // together the first index stays, and a later one only fills a gap: A without index and B
        // with index 3, merged into A, give A with 3.
        auto [pos, fresh] = at.emplace(make_name_key(e.name), out.size());
        if (fresh)
            out.push_back(std::move(e));
        else if (!out[pos->second].index && e.index)
            out[pos->second].index = e.index;
    }
    return out;
}

// Everything up to the last call only checks and reads. An error on the way returns before any
// book is changed.
LibResult<ChangeOutcome> apply_tidy_changes(LibraryHandle& h, const std::vector<TidyChange>& changes, BookKind kind)
{
    ZB_TRY(require_writable(h));
    if (changes.size() > MAX_TIDY_CHANGES)
        return refuse("too many changes");

    // First pass: who merges into whom, who is split.
    std::set<int64_t> author_keeps, tag_keeps, series_keeps;
    std::map<int64_t, int64_t> author_into, tag_into, series_into;
    std::set<int64_t> split_ids;
    std::vector<const SplitAuthor*> splits;
    auto record = [](std::map<int64_t, int64_t>& into, std::set<int64_t>& keeps, int64_t keep, const std::vector<int64_t>& merge)
        -> LibResult<void> {
        keeps.insert(keep);
        for (int64_t m : merge) {
            // The keep may appear in its own merge list and is passed over there.
            if (m == keep)
                continue;
            // Each id can be merged once. Listing it again is refused, even for the same keep.
            if (!into.emplace(m, keep).second)
                return refuse(TWO_CHANGES);
        }
        return {};
    };
    for (const auto& change : changes) {
        if (const auto* m = std::get_if<MergeAuthors>(&change)) {
            ZB_TRY(record(author_into, author_keeps, m->keep, m->merge));
        } else if (const auto* t = std::get_if<MergeTags>(&change)) {
            ZB_TRY(record(tag_into, tag_keeps, t->keep, t->merge));
        } else if (const auto* s = std::get_if<MergeSeries>(&change)) {
            ZB_TRY(record(series_into, series_keeps, s->keep, s->merge));
        } else {
            const auto& split = std::get<SplitAuthor>(change);
            if (split.into.size() < 2 || split.into.size() > MAX_SPLIT_PARTS)
                return refuse("a split names 2 or more people");
            if (!split_ids.insert(split.author).second)
                return refuse(TWO_CHANGES);
            splits.push_back(&split);
        }
    }
    // An id that is merged away can be neither a keep nor split. Merging 3 into 2 and 2 into 1 is
    // refused because 2 is on both sides, so there are no chains and one lookup in the maps gives
    // the final author.
    for (const auto& [m, k] : author_into)
        if (author_keeps.count(m) || split_ids.count(m))
            return refuse(TWO_CHANGES);
    for (int64_t s : split_ids)
        if (author_keeps.count(s))
            return refuse(TWO_CHANGES);
    for (const auto& [m, k] : tag_into)
        if (tag_keeps.count(m))
            return refuse(TWO_CHANGES);
    for (const auto& [m, k] : series_into)
        if (series_keeps.count(m))
            return refuse(TWO_CHANGES);

    sql::Connection& c = h.writer;
    TidyPlan plan;
    std::unordered_map<std::string, int64_t> merged_key_keep; // merged author's name key to its keep author
    for (const auto& [m, k] : author_into) {
        const NameAndSort merged = ZB_TRY(author_name_and_sort(c, m));
        const NameAndSort keep = ZB_TRY(author_name_and_sort(c, k));
        // When the two names are in different scripts, the merged one is noted as a further name
        // of the kept author instead of being dropped.
        if (classify_script(merged.name) != classify_script(keep.name))
            plan.other_names.emplace_back(k, merged.name);
        const std::string key = make_name_key(merged.name);
        plan.authors[key] = { TidyPerson { keep.name, keep.sort } };
        merged_key_keep[key] = k;
        plan.author_ids.insert(m);
    }
    for (const SplitAuthor* split : splits) {
        const NameAndSort own = ZB_TRY(author_name_and_sort(c, split->author));
        const std::string own_key = make_name_key(own.name);
        std::vector<TidyPerson> persons;
        std::unordered_set<std::string> keys;
        for (const auto& part : split->into) {
            TidyPerson person;
            if (part.author) {
                int64_t id = *part.author;
                // A part that points at another split author has no single person to stand for. A
                // part naming the split author itself passes here and is refused by the own_key
                // check below.
                if (id != split->author && split_ids.count(id))
                    return refuse("a split into an author split too");
                // A part that is being merged away in the same batch is replaced by the author it
                // merges into.
                if (auto it = author_into.find(id); it != author_into.end())
                    id = it->second;
                const NameAndSort n = ZB_TRY(author_name_and_sort(c, id));
                person = TidyPerson { n.name, n.sort };
            } else {
                std::string clean = clean_name(part.name);
                // A typed name follows a merge as well; otherwise the split would bring back a
                // name that the same batch removes.
                if (auto it = merged_key_keep.find(make_name_key(clean)); it != merged_key_keep.end()) {
                    const NameAndSort n = ZB_TRY(author_name_and_sort(c, it->second));
                    person = TidyPerson { n.name, n.sort };
                } else {
                    person = TidyPerson { std::move(clean), std::nullopt };
                }
            }
            const std::string key = make_name_key(person.name);
            if (person.name.empty() || key == own_key)
                return refuse("a split names no one, or itself");
            // Parts that come to the same name key count once, so two parts can shrink to one
            // person. That is why the number of people is checked again after the loop.
            if (keys.insert(key).second)
                persons.push_back(std::move(person));
        }
        if (persons.size() < 2)
            return refuse("a split names 2 or more people");
        plan.authors[own_key] = std::move(persons);
        plan.author_ids.insert(split->author);
    }
    for (const auto& [m, k] : tag_into) {
        const std::string merged = ZB_TRY(read_tag_name(c, m));
        plan.tags[make_name_key(merged)] = ZB_TRY(read_tag_name(c, k));
        plan.tag_ids.insert(m);
    }
    for (const auto& [m, k] : series_into) {
        const std::string merged = ZB_TRY(read_series_name(c, m));
        plan.series[make_name_key(merged)] = ZB_TRY(read_series_name(c, k));
        plan.series_ids.insert(m);
    }
    std::sort(plan.other_names.begin(), plan.other_names.end());

    std::set<int64_t> affected;
    // Only merged and split ids are searched. A book that carries just the kept name has nothing
    // to change.
    for (auto [link, ids] : { std::pair { NameLink::authors, &plan.author_ids }, std::pair { NameLink::tags, &plan.tag_ids },
             std::pair { NameLink::series, &plan.series_ids } }) {
        auto books = ZB_TRY(zerez_with_names_of_kind(c, link, std::vector<int64_t>(ids->begin(), ids->end()), kind));
        affected.insert(books.begin(), books.end());
    }
    // With no affected book nothing is written, not even the further names collected in the plan.
    if (affected.empty())
        return ChangeOutcome {};
    const bool keep_in_order = ZB_TRY(read_keep_in_order(h));
    return apply_tidy_plan(h, std::vector<int64_t>(affected.begin(), affected.end()), plan, keep_in_order, h.placeholders, now_text(), kind);
}

// Runs all writes inside the callback of record_change, so the book edits and the added names
// belong to one undo entry.
LibResult<ChangeOutcome> apply_tidy_plan(LibraryHandle& h, const std::vector<int64_t>& book_ids, const TidyPlan& plan, bool keep_in_order,
    const std::optional<Placeholders>& names, const std::string& time, BookKind kind)
{
    RecordOptions options;
    options.mark_for_side_records = true;
    return record_change(
        h, UndoKind::edit, book_ids,
        [&](const std::vector<int64_t>& kept, std::vector<UndoSideRecord>& side) -> LibResult<void> {
            sql::Connection& c = h.writer;
            for (int64_t id : kept) {
                const BookMeta before = ZB_TRY(load_book_meta(c, id));
                BookMeta after = before;
                after.authors = tidy_people(before.authors, plan);
                after.tags = tidy_tags(before.tags, plan);
                after.series = tidy_series(before.series, plan);
                // Books whose names come out equal are skipped and get no metadata write or
                // provenance here.
                if (after == before)
                    continue;
                ZB_TRY(update_book_meta(c, id, before, after, keep_in_order, names));
                for (const char* field : diff_book_meta(after, before))
                    ZB_TRY(record_provenance(c, id, ProvenanceEntry { field, ProvenanceSource::user, std::nullopt, time }));
            }
            std::map<int64_t, std::vector<OtherName>> added;
            // An entry comes back only for a name that was really inserted. Names the author
            // already had stay out of the side record.
            for (const auto& [author, name] : plan.other_names)
                if (auto entry = ZB_TRY(add_other_name(c, author, name)))
                    added[author].push_back(std::move(*entry));
            for (auto& [author, entries] : added) {
                RemoveOtherNames r;
                r.author_id = author;
                r.names = std::move(entries);
                // Queried after the loop over the books, so it reads the author links as they
                // stand once the edits are made.
                r.book_ids = ZB_TRY(zerez_with_names_of_kind(c, NameLink::authors, { author }, kind));
                side.push_back(std::move(r));
            }
            return {};
        },
        options);
}

} // namespace library
