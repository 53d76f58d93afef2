/*
 * Checks a batch of add-on results and applies it as one recorded change. Everything that can be
 * judged from the input alone is checked first, then cover files are stored, and only then does
 * record_change run the work function that edits the books. Cover files lie outside the database
 * change, so a failure after they are stored has to delete them by hand. The keys of stored covers
 * and the per-author undo records carry results from one stage to the next.
 */
#include "library/AddonMetadata.h"

#include "library/BookReader.h"
#include "library/BookRows.h"
#include "library/BookWrite.h"
#include "library/Cover.h"
#include "library/CoverFiles.h"
#include "library/CoverSetting.h"
#include "library/Library.h"
#include "library/Names.h"
#include "library/OtherNames.h"
#include "textkey/Text.h"

#include <map>
#include <set>

namespace library {

namespace {

constexpr std::size_t ADDON_ID_MAX_BYTES = 100;

// Used for the run's source and for each update's own source, so both kinds of credit obey the
// same rules.
LibResult<void> check_source(const AddonSource& s)
{
    if (!valid_addon_id(s.addon_id))
        return platform::err(LibraryError::invalid("not an add-on id"));
    if (!parse_time_text(s.at))
        return platform::err(LibraryError::invalid("not a time"));
    return {};
}

} // namespace

// Walks the labels between dots. A doubled or trailing dot shows up as an empty label: for "a.b."
// the last start equals the size, where substr returns an empty view. "org.example" counts 2
// labels and passes, "example" counts 1 and fails.
bool valid_addon_id(std::string_view text)
{
    if (text.empty() || text.size() > ADDON_ID_MAX_BYTES)
        return false;
    std::size_t labels = 0, start = 0;
    for (;;) {
        std::size_t dot = text.find('.', start);
        std::string_view label = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (label.empty() || label.front() == '-' || label.back() == '-')
            return false;
        for (char c : label)
            if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'))
                return false;
        ++labels;
        if (dot == std::string_view::npos)
            break;
        start = dot + 1;
    }
    return labels >= 2 && labels <= 6;
}

LibResult<ChangeOutcome> apply_addon_metadata(LibraryHandle& h, const AddonSource& source, const std::vector<AddonBookUpdate>& updates,
    const Clock& clock)
{
    ZB_TRY(require_writable(h));
    ZB_TRY(check_source(source));
    // Every update is checked before anything is written, so a bad last entry cannot leave earlier
    // ones applied.
    for (const auto& u : updates)
        if (u.source)
            ZB_TRY(check_source(*u.source));
    for (const auto& u : updates) {
        ZB_TRY(validate_book_edit(u.edit));
        if (u.cover) {
            if (u.cover->bytes.size() > MAX_COVER_BYTES)
                return platform::err(LibraryError::cover(CoverError::too_big));
            auto kind = cover_kind(u.cover->bytes);
            // The type found in the bytes must equal the declared one; a PNG declared as JPEG is
            // refused even if both types are supported.
            if (!kind || *kind != u.cover->type)
                return platform::err(LibraryError::cover(CoverError::unsupported));
        }
    }

    // Covers are stored before the transaction; every failure from here on
    // deletes the files this call wrote, never a cover stored earlier.
    std::vector<StoredCover> stored;
    // Indexed like updates, with no value where an update has no cover, while stored holds just
    // the covers written and is the list to clean up.
    std::vector<std::optional<std::string>> cover_keys(updates.size());
    // Captures stored by reference, so it sees covers added after this point. From here on errors
    // must return through it; a plain ZB_TRY in the outer function would leave the files behind.
    auto fail = [&](LibraryError e) -> LibResult<ChangeOutcome> {
        discard_written_covers(stored);
        return platform::err(std::move(e));
    };
    for (std::size_t i = 0; i < updates.size(); ++i) {
        if (!updates[i].cover)
            continue;
        auto s = store_book_cover(h, updates[i].cover->bytes, updates[i].cover->type);
        if (!s)
            return fail(std::move(s).error());
        // Copied out before the next line moves the record away.
        cover_keys[i] = s->key;
        stored.push_back(std::move(*s));
    }
    auto keep_in_order = read_keep_in_order(h);
    if (!keep_in_order)
        return fail(std::move(keep_in_order).error());
    const auto names = h.placeholders;
    if (h.read_only())
        return fail(LibraryError(ErrorKind::read_only));
    std::vector<int64_t> ids;
    for (const auto& u : updates)
        ids.push_back(u.book_id);
    auto unique = unique_book_ids(ids);
    if (!unique)
        return fail(std::move(unique).error());

    sql::Connection& c = h.writer;
    // Run by record_change with the book ids it kept. An error returned here comes back as a
    // failed outcome, which goes through fail and so removes the stored covers too.
    auto work = [&](const std::vector<int64_t>& kept, std::vector<UndoSideRecord>& side) -> LibResult<void> {
        const std::set<int64_t> exists(kept.begin(), kept.end());
        std::map<int64_t, RemoveOtherNames> added; // by author
        std::set<int64_t> bumped;
        for (std::size_t i = 0; i < updates.size(); ++i) {
            const AddonBookUpdate& u = updates[i];
            // An update for a book that was not kept is skipped without an error, and its stored
            // cover is linked to nothing here.
            if (!exists.count(u.book_id))
                continue;
            // An update's own source wins over the run's, for every field, cover and credit of
            // that update.
            const AddonSource& from = u.source ? *u.source : source;
            auto credit = [&](const std::string& field) {
                return record_provenance(c, u.book_id, ProvenanceEntry { field, ProvenanceSource::addon, from.addon_id, from.at });
            };
            // Loaded afresh for each update, so a second update for the same book builds on what
            // the first one wrote.
            const BookMeta loaded = ZB_TRY(load_book_meta(c, u.book_id));
            BookMeta edited = loaded;
            apply_edit_to_meta(u.edit, edited, 0);
            // An edit that repeats the present values writes nothing and earns no credit.
            if (edited != loaded) {
                ZB_TRY(update_book_meta(c, u.book_id, loaded, edited, *keep_in_order, names, clock));
                std::vector<std::string> fields;
                for (const char* f : diff_book_meta(edited, loaded))
                    fields.emplace_back(f);
                ZB_TRY(update_provenance_for_edit(c, u.book_id, loaded.identifiers, fields));
                // Comes after the general provenance update, so the add-on's entry is the last one
                // recorded for each changed field.
                for (const auto& f : fields)
                    ZB_TRY(credit(f));
            }
            if (cover_keys[i]) {
                // IS NOT also compares NULL, so a book without a cover matches; with <> the
                // comparison would give NULL and the row would be passed over. A book that already
                // has this key matches no row, so its revision stays and the cover is not
                // credited.
                auto st = ZB_TRY(c.cached("UPDATE books SET cover = ?2, cover_fit = NULL, modified_at = ?3, revision = revision + 1 "
                                          "WHERE id = ?1 AND cover IS NOT ?2"));
                st->bind_all(u.book_id, *cover_keys[i], now_text(clock));
                ZB_TRY(st->run());
                if (st->changes() == 1)
                    ZB_TRY(credit("cover"));
            }
            bool named = false;
            for (const auto& entry : u.other_names) {
                // The join limits the match to authors of this very book, and the name is cleaned
                // and keyed first so that it is compared in the form of name_key. An author who is
                // not found skips the entry.
                auto author = ZB_TRY(sql::query_i64(c,
                    "SELECT a.id FROM authors a JOIN book_authors ba ON ba.author_id = a.id WHERE ba.book_id = ?1 AND a.name_key = ?2 "
                    "LIMIT 1",
                    u.book_id, textkey::name_key(textkey::clean_text(entry.author))));
                if (!author)
                    continue;
                auto row = ZB_TRY(add_author_other_name(c, *author, entry.name, entry.language));
                if (!row)
                    continue;
                // One record per author across the whole batch: if two books each bring a name for
                // author 7, the record holds two names and two book ids. The names come from the
                // returned row, not from the add-on's text.
                RemoveOtherNames& record = added[*author];
                record.author_id = *author;
                record.names.push_back(OtherName { row->name, row->name_key, row->language });
                if (std::find(record.book_ids.begin(), record.book_ids.end(), u.book_id) == record.book_ids.end())
                    record.book_ids.push_back(u.book_id);
                named = true;
            }
            // The cover update raises the revision in its own SQL, but a new name needs this
            // explicit bump. The set limits it to one per book, even when several updates name the
            // same book.
            if (named && bumped.insert(u.book_id).second)
                ZB_TRY(bump_book_revision(c, u.book_id));
        }
        // Handed over after the loop, when each author's record is complete; the map yields them
        // in order of author id.
        for (auto& [author, record] : added)
            side.push_back(std::move(record));
        return {};
    };

    RecordOptions options;
    options.mark_for_side_records = true;
    auto outcome = record_change(h, UndoKind::book_info, *unique, work, options);
    if (!outcome)
        return fail(std::move(outcome).error());
    // Reached only on success. By now a replaced cover, or one stored for a skipped book, may have
    // no book row naming it.
    sweep_orphan_covers(h);
    return outcome;
}

} // namespace library
