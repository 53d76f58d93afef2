#include "library/Facets.h"

#include "library/Duplicates.h"
#include "library/Library.h"
#include "library/Names.h"
#include "library/Pool.h"
#include "textkey/Collator.h"
#include "textkey/Text.h"

#include <algorithm>

namespace library {

const char* const AUTHOR_FACET_SQL
    = "SELECT a.id, a.name, a.sort, count(DISTINCT ba.book_id) FROM authors a\n"
      "     JOIN book_authors ba ON ba.author_id = a.id\n"
      "     JOIN books b INDEXED BY zerez_live_kind ON b.kind = ?1 AND b.id = ba.book_id AND b.trashed_at IS NULL\n"
      "     GROUP BY a.id";
const char* const SERIES_FACET_SQL
    = "SELECT s.id, s.name, s.sort, count(*) FROM series s\n"
      "     JOIN book_series bs ON bs.series_id = s.id\n"
      "     JOIN books b INDEXED BY zerez_live_kind ON b.kind = ?1 AND b.id = bs.book_id AND b.trashed_at IS NULL\n"
      "     GROUP BY s.id";
const char* const TAG_FACET_SQL
    = "SELECT t.id, t.name, NULL, count(*) FROM tags t\n"
      "     JOIN book_tags bt ON bt.tag_id = t.id\n"
      "     JOIN books b INDEXED BY zerez_live_kind ON b.kind = ?1 AND b.id = bt.book_id AND b.trashed_at IS NULL\n"
      "     GROUP BY t.id";

namespace {

// Led by the reading states (a few per library) rather than by every live
// book; grouped in the order of reading_state_status, with no sort.
constexpr const char* STATUS_SQL
    = "SELECT r.status, count(*) FROM reading_state r\n"
      "     CROSS JOIN books b INDEXED BY zerez_live_kind ON b.kind = ?1 AND b.id = r.book_id AND b.trashed_at IS NULL\n"
      "     WHERE r.status <> 'unread' GROUP BY r.status";
constexpr const char* COLLECTIONS_SQL
    = "SELECT c.id, c.name, c.position, (SELECT count(*) FROM collection_zerez cb\n"
      "        JOIN books b INDEXED BY zerez_live_kind ON b.kind = ?1 AND b.id = cb.book_id AND b.trashed_at IS NULL\n"
      "        WHERE cb.collection_id = c.id), c.kind, c.query\n"
      "     FROM collections c WHERE c.book_kind = ?1";
constexpr const char* FORMATS_SQL
    = "SELECT f.format, count(DISTINCT f.book_id) FROM files f\n"
      "     JOIN books b INDEXED BY zerez_live_kind ON b.kind = ?1 AND b.id = f.book_id AND b.trashed_at IS NULL\n"
      "     GROUP BY f.format ORDER BY f.format";
constexpr const char* LANGUAGES_SQL
    = "SELECT l.code, count(*) FROM book_languages l\n"
      "     JOIN books b INDEXED BY zerez_live_kind ON b.kind = ?1 AND b.id = l.book_id AND b.trashed_at IS NULL\n"
      "     GROUP BY l.code ORDER BY l.code";

// The text with "FROM books b" (or "FROM books") hinted to a partial index
// when the library has it. Without statistics the planner takes any kind-led
// index for "kind = ?", and most of them make it read every book row.
LibResult<std::string> hinted_to(SchemaConn& sc, std::string text, std::string_view index)
{
    if (!sc.has(Feature::zerez_kind) || !ZB_TRY(index_sql(sc.connection(), index)))
        return text;
    for (std::string_view from : { "FROM books b ", "FROM books " }) {
        const std::size_t at = text.find(from);
        if (at != std::string::npos) {
            text.insert(at + from.size(), "INDEXED BY " + std::string(index) + " ");
            break;
        }
    }
    return text;
}

LibResult<void> read_statuses(SchemaConn& sc, BookKind kind, FacetTotals& t)
{
    const bool kinds = sc.has(Feature::zerez_kind);
    auto st = ZB_TRY(sc.connection().cached(adapt_kind_sql(sc, STATUS_SQL)));
    std::vector<SqlValue> values;
    if (kinds)
        values.emplace_back(std::string(kind_word(kind)));
    ZB_TRY(bind_values(*st, values));
    while (ZB_TRY(st->step())) {
        std::string status = ZB_TRY(st->req_text(0));
        int64_t n = ZB_TRY(st->req_i64(1));
        if (status == "finished")
            t.finished = n;
        else if (status == "reading")
            t.reading = n;
        else if (status == "set_aside")
            t.set_aside = n;
    }
    return {};
}

LibResult<FacetTotals> totals(SchemaConn& sc, BookKind kind)
{
    FacetTotals t;
    const std::string word = kind_word(kind);
    if (sc.has(Feature::zerez_kind)) {
        t.all = ZB_TRY(count_scalar_text(sc, "SELECT count(*) FROM books WHERE trashed_at IS NULL AND kind = ?1", word));
        t.trash = ZB_TRY(count_scalar_text(sc, "SELECT count(*) FROM books WHERE trashed_at IS NOT NULL AND kind = ?1", word));
        ZB_TRY(read_statuses(sc, kind, t));
        t.favourites = ZB_TRY(count_scalar_text(sc,
            ZB_TRY(hinted_to(sc, "SELECT count(*) FROM books WHERE favourite = 1 AND trashed_at IS NULL AND kind = ?1", "zerez_favourites_kind")),
            word));
        const std::string other = kind_word(kind == BookKind::comic ? BookKind::book : BookKind::comic);
        const int64_t other_live = ZB_TRY(count_live_zerez_of_kind(sc.connection(), other));
        const int64_t other_trash = ZB_TRY(count_trashed_zerez_of_kind(sc.connection(), other));
        t.unread = t.all - t.finished - t.reading - t.set_aside;
        t.zerez_total = kind == BookKind::book ? t.all : other_live;
        t.comics_total = kind == BookKind::comic ? t.all : other_live;
        t.total_across_spaces = t.all + t.trash + other_live + other_trash;
        return t;
    }
    const int64_t live = ZB_TRY(count_scalar(sc, "SELECT count(*) FROM books WHERE trashed_at IS NULL"));
    const int64_t rows = ZB_TRY(count_scalar(sc, "SELECT count(*) FROM books"));
    t.zerez_total = live;
    t.total_across_spaces = rows;
    if (kind == BookKind::comic)
        return t;
    ZB_TRY(read_statuses(sc, kind, t));
    t.favourites = ZB_TRY(count_scalar(sc, "SELECT count(*) FROM books WHERE favourite = 1 AND trashed_at IS NULL"));
    t.all = live;
    t.trash = rows - live;
    t.unread = t.all - t.finished - t.reading - t.set_aside;
    return t;
}

// A smart collection counts every live book of its kind that passes its
// filters. Walked in book order through the live-kind index, the rows come
// in table order, cheaper than the order of whichever kind-led index the
// planner would take without statistics. Where the hint cannot be used
// (an older library, a query without the live-kind terms) the plain count.
LibResult<int64_t> smart_count(SchemaConn& sc, const BookQuery& q)
{
    WhereClause w = book_query_where(sc, q);
    const std::string plain = strip_missing_index_hints(sc, "SELECT count(*) FROM books b" + w.text);
    std::string text = strip_missing_index_hints(sc, ZB_TRY(hinted_to(sc, plain, "zerez_live_kind")));
    if (text != plain) {
        if (auto st = sc.connection().prepare(text)) {
            ZB_TRY(bind_values(*st, w.params));
            if (!ZB_TRY(st->step()))
                return platform::err(LibraryError(sql::no_row_error()));
            return ZB_TRY(st->req_i64(0));
        }
    }
    return count_zerez(sc, q);
}

LibResult<void> collections(SchemaConn& sc, BookKind kind, LibraryFacets& out)
{
    std::vector<FacetEntry> entries;
    std::vector<SmartCollectionQuery> smart;
    const bool kinds = sc.has(Feature::zerez_kind);
    const bool book_kind = sc.has(Feature::collections_book_kind);
    if (kind == BookKind::book || (kinds && book_kind)) {
        auto collator = ZB_TRY(library_sort_collator(sc));
        std::string text = COLLECTIONS_SQL;
        if (!book_kind)
            text.erase(text.find(" WHERE c.book_kind = ?1"));
        std::vector<CollectionCountRow> rows;
        {
            auto st = ZB_TRY(sc.connection().cached(adapt_kind_sql(sc, text)));
            std::vector<SqlValue> values;
            if (kinds)
                values.emplace_back(std::string(kind_word(kind)));
            ZB_TRY(bind_values(*st, values));
            rows = ZB_TRY(collection_rows(*st));
        }
        struct Keyed {
            FacetEntry entry;
            std::optional<int64_t> position;
            std::vector<uint8_t> key;
        };
        std::vector<Keyed> keyed;
        for (auto& r : rows) {
            int64_t count = r.count;
            if (r.kind == "smart") {
                std::optional<BookQuery> q;
                if (r.query)
                    if (auto read = smart_query_from_json(*r.query))
                        q = std::move(read).value();
                count = 0;
                if (q) {
                    q->kind = kind;
                    q->trash = false;
                    if (auto n = smart_count(sc, *q))
                        count = *n;
                }
                smart.push_back(SmartCollectionQuery { r.id, std::move(q) });
            }
            auto key = textkey::text_sort_key(*collator, r.name);
            keyed.push_back(Keyed { FacetEntry { r.id, r.name, r.name, count }, r.position, std::move(key) });
        }
        std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
            if (a.position.has_value() != b.position.has_value())
                return a.position.has_value();
            if (a.position && *a.position != *b.position)
                return *a.position < *b.position;
            if (key_less(a.key, b.key))
                return true;
            if (key_less(b.key, a.key))
                return false;
            return a.entry.id < b.entry.id;
        });
        for (auto& k : keyed)
            entries.push_back(std::move(k.entry));
    }
    std::vector<CollectionAppearance> look;
    const bool cloth = ZB_TRY(sql::query_i64(sc.connection(), "SELECT EXISTS(SELECT 1 FROM pragma_table_info('collections') WHERE name = 'cloth')"))
                           .value_or(0);
    if (cloth) {
        if (book_kind) {
            auto st = ZB_TRY(sc.connection().cached("SELECT id, cloth, glyph FROM collections\n"
                                                    "                     WHERE book_kind = ?1 AND (cloth IS NOT NULL OR glyph IS NOT NULL) ORDER BY id"));
            ZB_TRY(bind_values(*st, { std::string(kind_word(kind)) }));
            look = ZB_TRY(collection_cover_rows(*st));
        } else if (kind == BookKind::book) {
            auto st = ZB_TRY(sc.connection().cached("SELECT id, cloth, glyph FROM collections\n"
                                                    "                     WHERE cloth IS NOT NULL OR glyph IS NOT NULL ORDER BY id"));
            ZB_TRY(bind_values(*st, {}));
            look = ZB_TRY(collection_cover_rows(*st));
        }
    }
    out.collections = std::move(entries);
    out.smart_queries = std::move(smart);
    out.collection_appearance = std::move(look);
    return {};
}

LibResult<MissingCounts> missing(SchemaConn& sc, BookKind kind)
{
    MissingCounts m;
    if (kind == BookKind::comic && !sc.has(Feature::zerez_kind))
        return m;
    const int64_t live = ZB_TRY(facet_count(sc, "SELECT count(*) FROM books b INDEXED BY zerez_live_kind WHERE b.trashed_at IS NULL AND b.kind = ?1", kind));
    m.cover = ZB_TRY(facet_count(sc,
        ZB_TRY(hinted_to(sc,
            sc.has(Feature::files_has_cover) ? "SELECT count(*) FROM books b WHERE b.trashed_at IS NULL AND b.kind = ?1 AND b.cover IS NULL\n"
                                               "                 AND NOT EXISTS (SELECT 1 FROM files f WHERE f.book_id = b.id AND f.has_cover = 1)"
                                             : "SELECT count(*) FROM books b WHERE b.trashed_at IS NULL AND b.kind = ?1 AND b.cover IS NULL",
            "zerez_no_cover_kind")),
        kind));
    m.description = ZB_TRY(facet_count(sc,
        ZB_TRY(hinted_to(sc,
            "SELECT count(*) FROM books b WHERE b.trashed_at IS NULL AND b.kind = ?1 AND (b.description IS NULL OR b.description = '')",
            "zerez_no_description_kind")),
        kind));
    m.series = ZB_TRY(facet_count(sc,
        ZB_TRY(hinted_to(sc, "SELECT count(*) FROM books b WHERE b.trashed_at IS NULL AND b.kind = ?1 AND b.series_key IS NULL",
            "zerez_no_series_kind")),
        kind));
    m.isbn = live
        - ZB_TRY(facet_count(sc,
            "SELECT count(DISTINCT i.book_id) FROM identifiers i\n"
            "             JOIN books b INDEXED BY zerez_live_kind ON b.kind = ?1 AND b.id = i.book_id AND b.trashed_at IS NULL\n"
            "             WHERE i.type = 'isbn'",
            kind));
    m.author = live
        - ZB_TRY(facet_count(sc,
            "SELECT count(DISTINCT ba.book_id) FROM book_authors ba\n"
            "             JOIN books b INDEXED BY zerez_live_kind ON b.kind = ?1 AND b.id = ba.book_id AND b.trashed_at IS NULL\n"
            "             WHERE ba.role = 'author'",
            kind));
    m.language = live
        - ZB_TRY(facet_count(sc,
            "SELECT count(DISTINCT l.book_id) FROM book_languages l\n"
            "             JOIN books b INDEXED BY zerez_live_kind ON b.kind = ?1 AND b.id = l.book_id AND b.trashed_at IS NULL",
            kind));
    return m;
}

} // namespace

LibResult<std::shared_ptr<const textkey::Collator>> library_sort_collator(SchemaConn& sc)
{
    if (sc.collator())
        return sc.collator();
    auto setting = ZB_TRY(read_library_setting(sc.connection(), "sort_language"));
    const std::string language = setting.value_or("en");
    std::shared_ptr<const textkey::Collator> collator;
    if (SortCollatorCache* cache = sc.collator_cache()) {
        std::lock_guard lock(cache->mutex);
        if (!cache->collator || cache->language != language) {
            cache->collator = textkey::make_collator(language);
            cache->language = language;
        }
        collator = cache->collator;
    } else {
        collator = textkey::make_collator(language);
    }
    sc.collator() = collator;
    return collator;
}

LibResult<std::vector<FacetEntry>> named_facet_list(SchemaConn& sc, std::string_view text, bool people, BookKind kind)
{
    const bool kinds = sc.has(Feature::zerez_kind);
    if (kind == BookKind::comic && !kinds)
        return std::vector<FacetEntry> {};
    auto collator = ZB_TRY(library_sort_collator(sc));
    auto st = ZB_TRY(sc.connection().cached(adapt_kind_sql(sc, std::string(text))));
    std::vector<SqlValue> values;
    if (kinds)
        values.emplace_back(std::string(kind_word(kind)));
    ZB_TRY(bind_values(*st, values));
    return named_rows_with_sort_keys(*st, [&](const NamedRow& r) {
        FacetEntry e { r.id, r.name, "", r.count };
        if (people) {
            e.name = person_display_name(r.name);
            std::string_view stored_sort = r.sort ? textkey::trim_ws(*r.sort) : std::string_view();
            e.sort = textkey::author_sort_form(stored_sort.empty() ? std::string_view(r.name) : stored_sort);
        } else {
            e.sort = r.sort.value_or(r.name);
        }
        auto key = textkey::text_sort_key(*collator, e.sort);
        return std::pair { std::move(e), std::move(key) };
    });
}

LibResult<LibraryFacets> library_facets(SchemaConn& sc, const std::vector<Facet>& facets, BookKind kind)
{
    LibraryFacets out;
    for (Facet f : facets) {
        switch (f) {
        case Facet::totals:
            out.totals = ZB_TRY(totals(sc, kind));
            break;
        case Facet::duplicates:
            out.duplicates = ZB_TRY(count_duplicate_zerez(sc, kind));
            break;
        case Facet::authors:
            out.authors = ZB_TRY(named_facet_list(sc, AUTHOR_FACET_SQL, true, kind));
            break;
        case Facet::series:
            out.series = ZB_TRY(named_facet_list(sc, SERIES_FACET_SQL, false, kind));
            break;
        case Facet::tags:
            out.tags = ZB_TRY(named_facet_list(sc, TAG_FACET_SQL, false, kind));
            break;
        case Facet::collections:
            ZB_TRY(collections(sc, kind, out));
            break;
        case Facet::formats:
            out.formats = ZB_TRY(named_counts_for_kind(sc, FORMATS_SQL, kind));
            break;
        case Facet::languages:
            out.languages = ZB_TRY(named_counts_for_kind(sc, LANGUAGES_SQL, kind));
            break;
        case Facet::missing:
            out.missing = ZB_TRY(missing(sc, kind));
            break;
        }
    }
    return out;
}

} // namespace library
