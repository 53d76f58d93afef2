/*
 * Keeps the stored title, author and series keys of the books in step with one sort language.
 * rebuild_sort_keys drives a change of language: it asks sort_keys_match whether the stored keys
 * still hold, and if not either relabels them or has rewrite_sort_keys compute them anew. The
 * settings sort_language, sort_keys and sort_collator record what the keys were made with, and a
 * rewrite stores them in the same transaction as the keys. The sort functions for the new tag are
 * registered on the connection before that rewrite starts.
 */
#include "library/SortKeys.h"

#include "library/Library.h"
#include "library/TextFunctions.h"
#include "textkey/Collator.h"

#include <vector>

namespace library {

namespace {

std::string current_collator_version(std::string_view tag) { return textkey::collator_version(*textkey::make_collator(tag)); }

std::string_view trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\n' || s.front() == '\t' || s.front() == '\r'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// Statements of a step script that create one of the named indexes, made safe to repeat.
std::vector<std::string> index_statements(std::string_view script, std::initializer_list<std::string_view> names)
{
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < script.size()) {
        std::size_t semi = script.find(';', start);
        // The last statement may lack its semicolon; it then reaches to the end of the script, and
        // start is moved there so that the loop ends.
        std::string_view part = trim(script.substr(start, semi == std::string_view::npos ? std::string_view::npos : semi - start));
        start = semi == std::string_view::npos ? script.size() : semi + 1;
        for (auto name : names) {
            for (std::string_view head : { std::string_view("CREATE INDEX "), std::string_view("CREATE INDEX IF NOT EXISTS ") }) {
                // The space after the name makes it match as a whole: zerez_by_title does not pick
                // up the statement for zerez_by_title_kind.
                std::string prefix = std::string(head) + std::string(name) + " ";
                if (part.rfind(prefix, 0) == 0) {
                    std::string s(part);
                    // The 12 characters replaced are CREATE INDEX without the space behind them,
                    // so that space still parts the new head from the name.
                    if (head == "CREATE INDEX ")
                        s.replace(0, 12, "CREATE INDEX IF NOT EXISTS");
                    out.push_back(std::move(s));
                }
            }
        }
    }
    return out;
}

} // namespace

LibResult<void> execute_plain_statement(sql::Connection& c, std::string_view statement)
{
    auto st = ZB_TRY(c.prepare(statement));
    st.bind_all();
    ZB_TRY(st.run());
    return {};
}

// A setting that was never written counts as a mismatch, just like a different value.
LibResult<bool> sort_keys_match(sql::Connection& c, std::string_view tag)
{
    auto lang = ZB_TRY(read_library_setting(c, "sort_language"));
    if (!lang || *lang != tag)
        return false;
    auto keys = ZB_TRY(read_library_setting(c, "sort_keys"));
    if (!keys || *keys != textkey::COLLATION_DATA_VERSION)
        return false;
    auto collator = ZB_TRY(read_library_setting(c, "sort_collator"));
    return collator && *collator == current_collator_version(tag);
}

LibResult<void> rewrite_sort_keys(sql::Connection& c, std::string_view tag)
{
    // Settled before anything is dropped, because the same two flags choose both the optional
    // indexes to drop and those to create again.
    const bool kind_indexes = ZB_TRY(index_sql(c, "zerez_by_title_kind")).has_value();
    const bool rating_index = kind_indexes && ZB_TRY(column_exists(c, "books", "kind")) && ZB_TRY(column_exists(c, "books", "rating"));
    return in_transaction(c, [&]() -> LibResult<void> {
        std::vector<std::string_view> drops = { "zerez_by_title", "zerez_by_author", "zerez_by_series" };
        if (kind_indexes)
            drops.insert(drops.end(), { "zerez_by_title_kind", "zerez_by_author_kind", "zerez_by_series_kind" });
        if (rating_index)
            drops.push_back("zerez_by_rating_kind");
        // With these indexes gone, the update of the whole table need not move an entry in each of
        // them for every book.
        for (auto name : drops)
            ZB_TRY(execute_plain_statement(c, "DROP INDEX IF EXISTS " + std::string(name)));
        // A book without a row in zerez_sort_source gets NULL in all three keys, as a row subquery
        // with no result does.
        ZB_TRY(execute_plain_statement(c,
            "UPDATE books SET (title_key, author_key, series_key) = (SELECT s.title_key, s.author_key, s.series_key "
            "FROM zerez_sort_source s WHERE s.id = books.id)"));
        for (const auto& s : index_statements(step_script(4), { "zerez_by_title", "zerez_by_author", "zerez_by_series" }))
            ZB_TRY(execute_plain_statement(c, s));
        if (kind_indexes)
            for (const auto& s : index_statements(step_script(25), { "zerez_by_title_kind", "zerez_by_author_kind", "zerez_by_series_kind" }))
                ZB_TRY(execute_plain_statement(c, s));
        if (rating_index)
            ZB_TRY(execute_plain_statement(c,
                "CREATE INDEX IF NOT EXISTS zerez_by_rating_kind ON books(kind, COALESCE(rating, 0) DESC, title_key, id) "
                "WHERE trashed_at IS NULL"));
        ZB_TRY(write_two_library_settings(c, "sort_language", tag, "sort_keys", textkey::COLLATION_DATA_VERSION));
        // The collator version rides beside them: new ICU data makes the keys stale.
        ZB_TRY(write_library_setting(c, "sort_collator", current_collator_version(tag)));
        return {};
    });
}

LibResult<bool> rebuild_sort_keys(LibraryHandle& h, std::string_view requested)
{
    ZB_TRY(require_writable(h));
    const std::string tag = textkey::canonical_sort_tag(requested);
    sql::Connection& c = h.writer;
    if (ZB_TRY(sort_keys_match(c, tag))) {
        // SQL functions belong to the connection, not to the library file, so they are registered
        // even when the stored keys already fit.
        ZB_TRY(register_sort_functions(c, tag));
        return false;
    }
    const std::string old = ZB_TRY(read_library_setting(c, "sort_language")).value_or("en");
    ZB_TRY(register_sort_functions(c, tag));
    auto keys = ZB_TRY(read_library_setting(c, "sort_keys"));
    auto collator = ZB_TRY(read_library_setting(c, "sort_collator"));
    // Keys made with the current data and the old tag's current collator stay right when both
    // collators agree. Only the language and collator settings then change; sort_keys already
    // holds the current version.
    if (keys && *keys == textkey::COLLATION_DATA_VERSION && collator && *collator == current_collator_version(old)
        && textkey::collators_agree(*textkey::make_collator(old), *textkey::make_collator(tag))) {
        ZB_TRY(in_transaction(c, [&]() -> LibResult<void> {
            ZB_TRY(write_library_setting(c, "sort_language", tag));
            ZB_TRY(write_library_setting(c, "sort_collator", current_collator_version(tag)));
            return {};
        }));
        return false;
    }
    // On failure the old tag's functions are put back, and the result of that is dropped so that
    // the caller gets the error of the rewrite.
    if (auto r = rewrite_sort_keys(c, tag); !r) {
        (void)register_sort_functions(c, old);
        return platform::err(std::move(r).error());
    }
    return true;
}

} // namespace library
