/*
 * Implements the SQL functions and registers them on a connection. Each callback checks its
 * argument types, reads text through one UTF-8 check and hands the result back to SQLite, with
 * errors reported on the call's context. The sort functions reach their collator or language tag
 * through the user data given at registration, which SQLite owns from then on. Registering
 * everything ends by installing the sort functions for a default language, which can be replaced
 * later.
 */
#include "library/TextFunctions.h"

#include "library/BookSets.h"

#include "textkey/Collator.h"
#include "textkey/Text.h"

#include <memory>
#include <string>

namespace library {

namespace {

constexpr int INNOCUOUS = SQLITE_UTF8 | SQLITE_INNOCUOUS;
// Only functions whose result depends on their arguments alone get this. The sort functions depend
// on the registered language and zb_member on a bound set, so they use INNOCUOUS; SQLite in turn
// refuses them in index expressions.
constexpr int PURE = INNOCUOUS | SQLITE_DETERMINISTIC;

// A TEXT argument as UTF-8; false (with the call failed) when the bytes are not UTF-8.
bool text_arg(sqlite3_context* ctx, sqlite3_value* v, std::string_view& out)
{
    // The text call has to come before the byte count, since it may convert the value and change
    // its length. The view points into SQLite's memory and must not outlive the callback.
    const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
    out = p ? std::string_view(p, static_cast<std::size_t>(sqlite3_value_bytes(v))) : std::string_view();
    if (!textkey::is_valid_utf8(out)) {
        sqlite3_result_error(ctx, "invalid UTF-8 sequence in text argument", -1);
        return false;
    }
    return true;
}

// SQLite calls these functions from C code, which an exception must not unwind through, so
// whatever is thrown becomes an SQL error.
template <class F>
void guarded(sqlite3_context* ctx, F&& f)
{
    try {
        f();
    } catch (const std::exception& e) {
        sqlite3_result_error(ctx, e.what(), -1);
    } catch (...) {
        sqlite3_result_error(ctx, "function failed", -1);
    }
}

void result_text(sqlite3_context* ctx, const std::string& s)
{
    // SQLITE_TRANSIENT makes SQLite copy the bytes, as the string is gone once the callback
    // returns.
    sqlite3_result_text64(ctx, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

void result_blob(sqlite3_context* ctx, const std::vector<uint8_t>& b)
{
    // An empty vector may have a null data pointer, and SQLite turns a null blob pointer into
    // NULL. A non-null pointer with size 0 keeps it a zero-length blob.
    sqlite3_result_blob64(ctx, b.empty() ? "" : static_cast<const void*>(b.data()), b.size(), SQLITE_TRANSIENT);
}

void zb_fold(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    guarded(ctx, [&] {
        if (sqlite3_value_type(argv[0]) != SQLITE_TEXT) {
            sqlite3_result_null(ctx);
            return;
        }
        std::string_view s;
        if (text_arg(ctx, argv[0], s))
            result_text(ctx, textkey::fold_text(s));
    });
}

void zb_contains(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    guarded(ctx, [&] {
        // The folded needle is kept as auxiliary data: folded once per statement.
        const auto* needle = static_cast<const std::string*>(sqlite3_get_auxdata(ctx, 0));
        std::string local;
        if (!needle) {
            // A needle that is not TEXT stays empty, and an empty needle is found at position 0,
            // so every TEXT haystack then matches.
            if (sqlite3_value_type(argv[0]) == SQLITE_TEXT) {
                std::string_view s;
                if (!text_arg(ctx, argv[0], s))
                    return;
                local = textkey::fold_text(s);
            }
            // SQLite gets its own copy and may free it at once, even during this call, so the
            // current row goes on with the local string.
            sqlite3_set_auxdata(ctx, 0, new std::string(local), [](void* p) { delete static_cast<std::string*>(p); });
            needle = &local;
        }
        if (sqlite3_value_type(argv[1]) != SQLITE_TEXT) {
            sqlite3_result_int(ctx, 0);
            return;
        }
        std::string_view hay;
        if (!text_arg(ctx, argv[1], hay))
            return;
        // Only the needle is folded here. The haystack is compared byte for byte, so it must be
        // stored or passed in folded form.
        sqlite3_result_int(ctx, hay.find(*needle) != std::string_view::npos ? 1 : 0);
    });
}

void zb_collation_data(sqlite3_context* ctx, int, sqlite3_value**)
{
    sqlite3_result_text(ctx, textkey::COLLATION_DATA_VERSION.data(), static_cast<int>(textkey::COLLATION_DATA_VERSION.size()),
        SQLITE_STATIC);
}

using CollatorRef = std::shared_ptr<const textkey::Collator>;

void zb_sort_key(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    guarded(ctx, [&] {
        if (sqlite3_value_type(argv[0]) != SQLITE_TEXT) {
            sqlite3_result_null(ctx);
            return;
        }
        std::string_view s;
        if (!text_arg(ctx, argv[0], s))
            return;
        const auto& coll = *static_cast<CollatorRef*>(sqlite3_user_data(ctx));
        result_blob(ctx, textkey::text_sort_key(*coll, s));
    });
}

void zb_author_key(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    guarded(ctx, [&] {
        std::string_view sort;
        bool has_sort = false;
        // A sort text wins over the name when something is left after trimming: name "Ann Lee"
        // with sort "  " is keyed by "Ann Lee". A name that is not TEXT gives NULL even when a
        // sort text exists.
        if (sqlite3_value_type(argv[1]) == SQLITE_TEXT) {
            if (!text_arg(ctx, argv[1], sort))
                return;
            sort = textkey::trim_ws(sort);
            has_sort = !sort.empty();
        }
        if (sqlite3_value_type(argv[0]) != SQLITE_TEXT) {
            sqlite3_result_null(ctx);
            return;
        }
        std::string_view name;
        if (!text_arg(ctx, argv[0], name))
            return;
        const auto& coll = *static_cast<CollatorRef*>(sqlite3_user_data(ctx));
        result_blob(ctx, textkey::text_sort_key(*coll, textkey::author_sort_form(has_sort ? sort : name)));
    });
}

// A statement without its set bound is the program's own fault: an error, not
// an empty answer.
void zb_member(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    // The pointer comes back null unless the value was bound as a pointer under this same type
    // string, so an ordinary value ends in the error too.
    const auto* set = static_cast<const LiveSet*>(sqlite3_value_pointer(argv[0], BOOK_ID_SET_POINTER));
    if (!set) {
        sqlite3_result_error(ctx, "zb_member: no id set bound", -1);
        return;
    }
    // An id that is not an integer, NULL included, is answered with 0.
    sqlite3_result_int(ctx, sqlite3_value_type(argv[1]) == SQLITE_INTEGER && set->contains(sqlite3_value_int64(argv[1])));
}

void zb_sort_language(sqlite3_context* ctx, int, sqlite3_value**)
{
    const auto& tag = *static_cast<std::string*>(sqlite3_user_data(ctx));
    result_text(ctx, tag);
}

LibResult<void> check(sql::Connection& c, int rc)
{
    if (rc != SQLITE_OK)
        return platform::err(map_sqlite_error(c.error_of(rc)));
    return {};
}

void free_collator(void* p) { delete static_cast<CollatorRef*>(p); }
void free_text(void* p) { delete static_cast<std::string*>(p); }

} // namespace

LibResult<void> register_text_functions(sql::Connection& c)
{
    sqlite3* db = c.raw();
    ZB_TRY(check(c, sqlite3_create_function_v2(db, "zb_fold", 1, PURE, nullptr, zb_fold, nullptr, nullptr, nullptr)));
    ZB_TRY(check(c, sqlite3_create_function_v2(db, "zb_contains", 2, PURE, nullptr, zb_contains, nullptr, nullptr, nullptr)));
    ZB_TRY(check(c, sqlite3_create_function_v2(db, "zb_collation_data", 0, PURE, nullptr, zb_collation_data, nullptr, nullptr, nullptr)));
    ZB_TRY(check(c, sqlite3_create_function_v2(db, "zb_member", 2, INNOCUOUS, nullptr, zb_member, nullptr, nullptr, nullptr)));
    return register_sort_functions(c, "en");
}

// Registering a name again with the same argument count replaces the earlier function and frees
// its user data. A failure part way leaves the functions already registered on the new language.
LibResult<void> register_sort_functions(sql::Connection& c, std::string_view tag)
{
    sqlite3* db = c.raw();
    auto* first = new CollatorRef(textkey::make_collator(tag));
    // SQLite frees the user data through the destructor even when registration fails.
    ZB_TRY(check(c, sqlite3_create_function_v2(db, "zb_sort_key", 1, INNOCUOUS, first, zb_sort_key, nullptr, nullptr, free_collator)));
    // Each function needs its own allocation, because SQLite runs the destructor once per
    // registration and a shared pointer would be freed twice.
    auto* second = new CollatorRef(textkey::make_collator(tag));
    ZB_TRY(check(c, sqlite3_create_function_v2(db, "zb_author_key", 2, INNOCUOUS, second, zb_author_key, nullptr, nullptr, free_collator)));
    auto* copy = new std::string(tag);
    ZB_TRY(check(c, sqlite3_create_function_v2(db, "zb_sort_language", 0, INNOCUOUS, copy, zb_sort_language, nullptr, nullptr, free_text)));
    return {};
}

} // namespace library
