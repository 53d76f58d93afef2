#include "library/SchemaProbe.h"

#include "library/Names.h"
#include "library/Schema.h"

namespace library {

namespace {

// The column tests are fixed texts; no name from outside reaches them.
LibResult<bool> has_column(sql::Connection& c, std::string_view sql)
{
    return ZB_TRY(sql::query_i64(c, sql)).value_or(0) != 0;
}

LibResult<bool> index_matches(sql::Connection& c, std::string_view name, std::string_view expected)
{
    auto text = ZB_TRY(index_sql(c, name));
    // A missing index and one of the same name with another definition both read as false.
    return text && same_index_definition(*text, expected);
}

} // namespace

LibResult<bool> probe_zerez_by_title_kind(sql::Connection& c) { return ZB_TRY(index_sql(c, "zerez_by_title_kind")).has_value(); }

LibResult<bool> zerez_schema_columns(sql::Connection& c)
{
    if (!ZB_TRY(column_exists(c, "books", "kind")))
        return false;
    return ZB_TRY(column_exists(c, "books", "rating"));
}

LibResult<bool> zerez_live_index_matches(sql::Connection& c) { return index_matches(c, "zerez_live", ZEREZ_LIVE_SQL); }

LibResult<bool> zerez_live_kind_index_matches(sql::Connection& c)
{
    return index_matches(c, "zerez_live_kind", ZEREZ_LIVE_KIND_SQL);
}

LibResult<SchemaFeatures> probe_schema_features(sql::Connection& c)
{
    SchemaFeatures f;
    // The enumerator's value is the array slot, so FEATURE_COUNT has to grow with Feature.
    auto set = [&](Feature which, bool v) { f.flags[static_cast<std::size_t>(which)] = v; };
    set(Feature::zerez_kind, ZB_TRY(has_column(c, "SELECT EXISTS(SELECT 1 FROM pragma_table_info('books') WHERE name = 'kind')")));
    set(Feature::files_has_cover,
        ZB_TRY(has_column(c, "SELECT EXISTS(SELECT 1 FROM pragma_table_info('files') WHERE name = 'has_cover')")));
    set(Feature::zerez_sort_pos,
        ZB_TRY(has_column(c, "SELECT EXISTS(SELECT 1 FROM pragma_table_info('books') WHERE name = 'sort_pos')")));
    set(Feature::collections_book_kind,
        ZB_TRY(has_column(c, "SELECT EXISTS(SELECT 1 FROM pragma_table_info('collections') WHERE name = 'book_kind')")));
    set(Feature::zerez_by_title_kind, ZB_TRY(probe_zerez_by_title_kind(c)));
    set(Feature::zerez_kind_and_rating, ZB_TRY(zerez_schema_columns(c)));
    set(Feature::zerez_live_ok, ZB_TRY(zerez_live_index_matches(c)));
    set(Feature::zerez_live_kind_ok, ZB_TRY(zerez_live_kind_index_matches(c)));
    return f;
}

} // namespace library
