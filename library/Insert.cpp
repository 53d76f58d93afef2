/*
 * Adds one book to the catalogue. The metadata is cleaned and checked first, then the INSERT that
 * fits the schema runs, and the new row id ties the sort position, links, original title and
 * provenance to the book. No transaction is opened here, so after an error midway the rows already
 * written stay until the caller rolls back.
 */
#include "library/Insert.h"

#include "library/BookRows.h"
#include "library/BookWrite.h"
#include "library/Files.h"
#include "library/SortPos.h"
#include "library/Store.h"
#include "textkey/Text.h"

#include <limits>

namespace library {

namespace {

// For schemas up to 21. Rating, kind and the comic values have no place in it and are dropped.
constexpr std::string_view INSERT_OLD = "INSERT INTO books(uid, title, title_sort, subtitle, description, publisher, published, "
                                        "favourite, added_at, modified_at, trashed_at, match_key) "
                                        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)";
constexpr std::string_view INSERT_RATED
    = "INSERT INTO books(uid, title, title_sort, subtitle, description, publisher, published, rating, favourite, added_at, "
      "modified_at, trashed_at, match_key, kind, comic_rtl, comic_pages) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16)";
// Without the rating, each parameter from ?8 on stands one place earlier than in INSERT_RATED. The
// argument lists in insert_book must keep the same order.
constexpr std::string_view INSERT_UNRATED
    = "INSERT INTO books(uid, title, title_sort, subtitle, description, publisher, published, favourite, added_at, "
      "modified_at, trashed_at, match_key, kind, comic_rtl, comic_pages) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)";

// Whether books has a rating column: a statement naming it prepares only then,
// and once prepared it stays in the connection's cache, so the insertion path
// asks the catalogue once per connection.
bool books_have_rating(sql::Connection& c) { return c.cached("SELECT rating FROM books WHERE 0").ok(); }

} // namespace

std::vector<std::string> filled_meta_fields(const BookMeta& meta) { return initial_provenance_fields(meta); }

LibResult<void> record_field_provenance(sql::Connection& c, int64_t book_id, std::string_view field, ProvenanceSource source)
{
    return record_provenance(c, book_id, ProvenanceEntry { std::string(field), source, std::nullopt, std::nullopt });
}

LibResult<int64_t> insert_book(sql::Connection& c, const BookMeta& meta, ProvenanceSource default_source,
    const std::vector<FieldSource>& overrides, const InsertBookOptions& options, const Clock& clock)
{
    // The title is tested after cleaning, so one that cleans to nothing is refused before any row
    // is written.
    const std::string title = textkey::clean_text(meta.title);
    if (title.empty())
        return platform::err(LibraryError::invalid("empty title"));
    const std::string now = now_text(clock);
    const std::string uid = options.uid ? *options.uid : random_hex(16);
    // A rating of 0 means unrated and is stored as NULL; 10 is kept and 11 is refused.
    std::optional<int64_t> rating;
    if (meta.rating && *meta.rating != 0) {
        if (*meta.rating > MAX_RATING)
            return platform::err(LibraryError::invalid("rating out of range"));
        rating = *meta.rating;
    }

    const int64_t version = ZB_TRY(sql::query_i64(c, "PRAGMA user_version")).value_or(0);
    const std::string added = options.added_at.value_or(now);
    const std::string modified = options.modified_at.value_or(now);
    const auto title_sort = clean_optional_text(meta.title_sort), subtitle = clean_optional_text(meta.subtitle),
               description = clean_optional_text(meta.description), publisher = clean_optional_text(meta.publisher),
               published = clean_optional_text(meta.published);
    const auto match = meta_match_key(meta);
    const char* kind = meta.kind == BookKind::comic ? "comic" : "book";
    // SQLite integers are signed 64-bit, so a page count that does not fit is left NULL instead of
    // turning negative.
    std::optional<int64_t> pages;
    if (options.comic_pages && *options.comic_pages <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        pages = static_cast<int64_t>(*options.comic_pages);

    // The version is tested first, so the rating probe runs only from schema 22 on.
    if (version <= 21) {
        ZB_TRY(sql::execute(c, INSERT_OLD, uid, title, title_sort, subtitle, description, publisher, published, meta.favourite,
            added, modified, options.trashed_at, match));
    } else if (books_have_rating(c)) {
        ZB_TRY(sql::execute(c, INSERT_RATED, uid, title, title_sort, subtitle, description, publisher, published, rating,
            meta.favourite, added, modified, options.trashed_at, match, kind, options.comic_rtl, pages));
    } else {
        ZB_TRY(sql::execute(c, INSERT_UNRATED, uid, title, title_sort, subtitle, description, publisher, published,
            meta.favourite, added, modified, options.trashed_at, match, kind, options.comic_rtl, pages));
    }
    // Must be read directly after the book's INSERT, since a later insert on this connection can
    // change the value.
    const int64_t id = c.last_insert_rowid();

    ZB_TRY(place_new_book_sort_pos(c, id));
    ZB_TRY(write_new_book_links(c, id, meta));
    if (meta.original)
        ZB_TRY(write_book_original(c, id, meta));
    // Only filled fields get a provenance row, so an override for an empty field has no effect. If
    // a field is listed twice in the overrides, the first entry wins.
    for (const auto& field : filled_meta_fields(meta)) {
        ProvenanceSource source = default_source;
        for (const auto& o : overrides)
            if (o.field == field) {
                source = o.source;
                break;
            }
        ZB_TRY(record_field_provenance(c, id, field, source));
    }
    return id;
}

} // namespace library
