/*
 * Answers the request for one book's details with a JSON object. The handler reads the id, checks
 * the window, then loads the record and builds the answer inside a single library read, so the
 * later lookups of other author names and the annotation count use the same connection as the
 * record. Optional fields that are empty leave their key out, while lists are written even when
 * empty. A failed lookup ends the whole answer with an error.
 */
#include <algorithm>
#include <array>
#include <cstdint>
#include <set>
#include <string_view>

#include "app/ipc/BookFrame.h"
#include "app/zerez/commands/BookRowJson.h"
#include "app/zerez/commands/ListCommands.h"
#include "library/AnnotationQueries.h"
#include "library/BookReader.h"
#include "library/Names.h"
#include "library/Renames.h"

namespace app::zerez::commands {

using ipc::Answer;
using ipc::Reject;
using library::LibResult;
using platform::OrderedJson;

namespace {

// Matched exactly, in lower case. The book list's readable flag has its own table with the same
// names, so a change here needs one there to keep both answers alike.
constexpr std::array<std::string_view, 7> READABLE { "epub", "kepub", "fb2", "fbz", "fb2.zip", "pdf", "cbz" };

bool readable_format(std::string_view f) { return std::find(READABLE.begin(), READABLE.end(), f) != READABLE.end(); }

// The book's own cover, else the digest of an original file before a
// converted one, lowest id first.
std::optional<std::string> cover_key(const library::BookRecord& b)
{
    if (b.cover)
        return b.cover;
    const library::FileRecord* pick = nullptr;
    for (const auto& f : b.files) {
        if (f.sha256.empty())
            continue;
        // false sorts before true, so a file with no derived_from beats a converted one, and among
        // equals the lower id wins. With file 3 converted and files 5 and 9 original, 3 is taken
        // first, 5 replaces it and 9 does not replace 5.
        if (!pick || (f.derived_from.has_value() < pick->derived_from.has_value())
            || (f.derived_from.has_value() == pick->derived_from.has_value() && f.id < pick->id))
            pick = &f;
    }
    if (!pick)
        return std::nullopt;
    return pick->sha256;
}

// Takes the record by value because its files and provenance are sorted in place below. m refers
// into that same record, so b must not be moved from while m is in use.
LibResult<OrderedJson> write_details(library::sql::Connection& c, library::BookRecord b)
{
    const auto& m = b.book_meta;
    OrderedJson o = OrderedJson::object();
    o["id"] = b.id;
    o["revision"] = b.revision;
    o["title"] = m.title;
    if (m.subtitle)
        o["subtitle"] = *m.subtitle;
    // A person listed in two roles stays here twice, once per role.
    std::vector<PersonEntry> people;
    for (const auto& p : m.authors)
        people.push_back(PersonEntry { library::person_display_name(p.name), p.role });
    o["authors"] = write_people_list(people);
    OrderedJson series = OrderedJson::array();
    for (const auto& s : m.series) {
        OrderedJson e = OrderedJson::object();
        e["name"] = s.name;
        if (s.index)
            e["index"] = *s.index;
        series.push_back(std::move(e));
    }
    o["series"] = std::move(series);
    o["tags"] = m.tags;
    o["languages"] = m.languages;
    if (m.publisher)
        o["publisher"] = *m.publisher;
    if (m.published)
        o["published"] = *m.published;
    if (m.description)
        o["description"] = *m.description;
    o["favourite"] = m.favourite;
    // A rating outside 1 to 10 is left out, so a stored 0 reads as no rating.
    if (m.rating && *m.rating >= 1 && *m.rating <= 10)
        o["rating"] = *m.rating;
    // Sorted in a copy, since m is const; the answer's order then does not depend on the order in
    // the record.
    auto identifiers = m.identifiers;
    std::sort(identifiers.begin(), identifiers.end());
    OrderedJson ids = OrderedJson::array();
    for (const auto& i : identifiers) {
        OrderedJson e = OrderedJson::object();
        e["kind"] = i.type;
        e["value"] = i.value;
        ids.push_back(std::move(e));
    }
    o["identifiers"] = std::move(ids);
    // A book with no reading state gets the default one, so status is present either way.
    const library::ReadingState state = b.reading_state.value_or(library::ReadingState {});
    o["status"] = library::status_word(state.status);
    if (state.progress)
        o["progress"] = *state.progress;
    if (state.last_opened_at)
        o["lastOpenedAt"] = *state.last_opened_at;
    if (state.read_at)
        o["readAt"] = *state.read_at;
    if (state.finished_at)
        o["finishedAt"] = *state.finished_at;
    // Written when the state came from elsewhere and that place has a name.
    if (state.origin.kind != library::ReadingOrigin::here && !state.origin.name.empty())
        o["readOn"] = state.origin.name;
    o["addedAt"] = b.added_at;
    if (b.trashed_at)
        o["trashedAt"] = *b.trashed_at;
    std::sort(b.files.begin(), b.files.end(), [](const auto& x, const auto& y) { return x.id < y.id; });
    OrderedJson files = OrderedJson::array();
    for (const auto& f : b.files) {
        OrderedJson e = OrderedJson::object();
        e["id"] = f.id;
        e["format"] = f.format;
        e["size"] = f.size;
        e["path"] = f.path;
        e["missing"] = f.missing;
        if (f.derived_from)
            e["derivedFrom"] = *f.derived_from;
        e["readable"] = readable_format(f.format);
        e["drm"] = f.drm;
        files.push_back(std::move(e));
    }
    o["files"] = std::move(files);
    if (auto key = cover_key(b))
        o["cover"] = *key;
    o["customCover"] = b.cover.has_value();
    // The stored flag counts only for the book's own cover. Without one this is true whatever
    // cover_crop holds, even when a file's digest was given as the cover above.
    o["coverCrop"] = !b.cover || b.cover_crop;
    // Stable, so entries for the same field keep the order they had in the record.
    std::stable_sort(b.provenance.begin(), b.provenance.end(), [](const auto& x, const auto& y) { return x.field < y.field; });
    OrderedJson provenance = OrderedJson::array();
    for (const auto& p : b.provenance) {
        OrderedJson e = OrderedJson::object();
        e["field"] = p.field;
        e["source"] = library::source_word(p.source);
        if (p.source_id)
            e["addon"] = *p.source_id;
        if (p.at)
            e["at"] = *p.at;
        provenance.push_back(std::move(e));
    }
    o["provenance"] = std::move(provenance);
    if (m.original) {
        OrderedJson e = OrderedJson::object();
        e["title"] = m.original->title;
        if (m.original->language)
            e["language"] = *m.original->language;
        o["original"] = std::move(e);
    }
    OrderedJson also = OrderedJson::array();
    std::set<std::string> walked;
    for (const auto& p : m.authors) {
        // Someone listed in two roles is looked up once. The check uses the stored name, not the
        // display form.
        if (!walked.insert(p.name).second)
            continue;
        auto names = ZB_TRY(library::author_other_names(c, p.name));
        if (names.empty())
            continue;
        OrderedJson e = OrderedJson::object();
        e["author"] = library::person_display_name(p.name);
        OrderedJson list = OrderedJson::array();
        for (const auto& n : names) {
            OrderedJson x = OrderedJson::object();
            x["name"] = n.name;
            if (n.language)
                x["language"] = *n.language;
            list.push_back(std::move(x));
        }
        e["names"] = std::move(list);
        also.push_back(std::move(e));
    }
    o["also"] = std::move(also);
    const uint64_t notes = ZB_TRY(library::count_book_annotations(c, b.id));
    // Capped at 4294967295, so the number fits an unsigned 32-bit count.
    o["annotationCount"] = std::min<uint64_t>(notes, UINT32_MAX);
    o["kind"] = library::kind_word(m.kind);
    if (b.comic_rtl)
        o["comicRtl"] = *b.comic_rtl;
    if (b.comic_pages)
        o["comicPages"] = *b.comic_pages;
    return o;
}

} // namespace

Answer zerez_details(ipc::Call& call)
{
    const int64_t id = ZB_TRY(ipc::int64_arg(call, "id"));
    ZB_TRY(ipc::require_main_window(call));
    auto r = ipc::with_library_read<OrderedJson>(call.handle(), [&](ipc::ReadContext& cx) -> LibResult<OrderedJson> {
        auto book = ZB_TRY(library::load_book(cx.connection(), id));
        return write_details(cx.connection(), std::move(book));
    });
    if (!r)
        return platform::err(Reject(std::move(r).error()));
    return ipc::Reply(*r);
}

} // namespace app::zerez::commands
