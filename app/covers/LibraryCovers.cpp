/*
 * Answers the cover scheme's questions about a key from the library's folder and database. The two
 * queries share one path: take a connection from the pool, run a cached statement inside a
 * transaction, then unwrap the result. A missing connection, a failed step or a refused path ends
 * as an empty answer, so callers cannot tell an error from a key the library does not know.
 */
#include "app/covers/LibraryCovers.h"

#include "library/Cover.h"
#include "library/Files.h"
#include "library/Library.h"

namespace app::covers {

namespace {

// The inner select finds the books holding the hash, so the asking key's own hash is among the
// answers. `IS NOT NULL` sorts as 0 or 1, which puts files without derived_from first.
constexpr std::string_view kSiblings = "SELECT sha256 FROM files WHERE book_id IN (SELECT book_id FROM files WHERE sha256 = ?1) "
                                       "ORDER BY derived_from IS NOT NULL, id";

// A book qualifies through one of its files or through its cover column. `f.sha256 <> ?1` is 0 for
// the exact file, so that file beats its siblings whenever it is present and has a cover.
constexpr std::string_view kSource
    = "SELECT f.path FROM files f JOIN books b ON b.id = f.book_id "
      "WHERE b.trashed_at IS NULL AND f.missing = 0 AND f.has_cover = 1 AND ("
      "f.book_id IN (SELECT book_id FROM files WHERE sha256 = ?1) "
      "OR f.book_id IN (SELECT id FROM books WHERE cover = ?1 AND trashed_at IS NULL)) "
      "ORDER BY f.sha256 <> ?1, f.derived_from IS NOT NULL, f.id LIMIT 1";

} // namespace

LibraryCovers::LibraryCovers(std::shared_ptr<library::LibraryPool> pool)
    : m_pool(std::move(pool))
{
}

std::optional<std::filesystem::path> LibraryCovers::own_cover(std::string_view key)
{
    return library::cover_file_path(m_pool->library_folder(), key);
}

std::vector<std::string> LibraryCovers::sibling_file_hashes(std::string_view key)
{
    auto c = library::library_pool_get(m_pool);
    if (!c)
        return {};
    auto r = library::in_transaction(**c, [&]() -> library::LibResult<std::vector<std::string>> {
        auto st = (*c)->cached(kSiblings);
        if (!st)
            return platform::err(library::LibraryError(st.error()));
        (*st)->bind_all(std::string(key));
        std::vector<std::string> out;
        for (;;) {
            auto row = (*st)->step();
            if (!row)
                return platform::err(library::LibraryError(row.error()));
            if (!*row)
                break;
            out.push_back((*st)->text(0));
        }
        return out;
    });
    return r ? std::move(r).value() : std::vector<std::string> {};
}

std::optional<std::pair<std::filesystem::path, std::string>> LibraryCovers::cover_source_file(std::string_view key)
{
    auto c = library::library_pool_get(m_pool);
    if (!c)
        return std::nullopt;
    auto r = library::in_transaction(**c, [&]() -> library::LibResult<std::optional<std::string>> {
        auto st = (*c)->cached(kSource);
        if (!st)
            return platform::err(library::LibraryError(st.error()));
        (*st)->bind_all(std::string(key));
        auto row = (*st)->step();
        if (!row)
            return platform::err(library::LibraryError(row.error()));
        if (!*row)
            return std::optional<std::string> {};
        return std::optional<std::string>((*st)->text(0));
    });
    // The outer layer is a failed query, the inner one a query without a row; both mean no file.
    if (!r || !r.value())
        return std::nullopt;
    // A stored path that tries to leave the library folder is refused.
    auto path = library::join_rel_path(m_pool->library_folder(), *r.value());
    if (!path)
        return std::nullopt;
    return std::make_pair(*path, path->filename().string());
}

} // namespace app::covers
