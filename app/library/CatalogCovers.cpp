/*
 * Answers a cover request by first finding in the database that the key belongs to a live book,
 * then loading the image through the cache folder. The pool is copied under its mutex, so it stays
 * alive for the whole call, and each failed step ends in an empty answer.
 */
#include "app/library/CatalogCovers.h"

#include <algorithm>

#include "app/covers/LibraryCovers.h"
#include "app/lib/AppState.h"
#include "app/library/Open.h"
#include "library/Lookups.h"
#include "library/Pool.h"
#include "library/Query.h"

namespace app::lib_open {

namespace {

// Upper-case hex is refused rather than folded, so a key has one accepted spelling.
bool cover_key_shape(std::string_view key)
{
    return key.size() == 64
        && std::all_of(key.begin(), key.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

} // namespace

covers::Found catalog_cover_source(ipc::AppHandle& app, std::string_view key, covers::CoverKind kind)
{
    auto& s = library_state(app);
    std::shared_ptr<library::LibraryPool> pool;
    {
        std::lock_guard g(s.pool_slot_mutex);
        pool = s.pool_slot;
    }
    if (!pool || !cover_key_shape(key))
        return std::nullopt;
    // The inner scope lets go of the connection before the cover is loaded, because LibraryCovers
    // is handed the pool itself.
    bool live = false;
    {
        auto conn = library::library_pool_get(pool);
        if (!conn)
            return std::nullopt;
        library::sql::Connection& c = **conn;
        if (!c.exec("BEGIN DEFERRED"))
            return std::nullopt;
        const library::SchemaFeatures* features = pool->features(c);
        library::SchemaConn sc(c, features);
        auto found = library::hash_in_live_library(sc, key, std::nullopt);
        if (!found || !c.exec("COMMIT")) {
            c.rollback_if_open();
            return std::nullopt;
        }
        live = *found;
    }
    if (!live)
        return std::nullopt;
    auto* st = app.states().try_state<lib::AppState>();
    if (!st || st->cache_dir.empty())
        return std::nullopt;
    covers::LibraryCovers library(pool);
    return covers::load_cover_for_uri(st->cache_dir, covers::CoverRequest { kind, std::string(key) }, &library);
}

} // namespace app::lib_open
