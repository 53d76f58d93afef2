#pragma once
// The library overview for one book kind: totals, name lists with counts,
// collections, formats, languages, the duplicates count and missing data.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "library/Counts.h"
#include "library/Pool.h"

namespace library {

enum class Facet : uint8_t { totals, duplicates, authors, series, tags, collections, formats, languages, missing };

struct FacetTotals {
    int64_t all = 0, trash = 0, unread = 0, reading = 0, finished = 0, set_aside = 0, favourites = 0;
    int64_t zerez_total = 0, comics_total = 0, total_across_spaces = 0;
    bool operator==(const FacetTotals&) const = default;
};

struct MissingCounts {
    int64_t cover = 0, description = 0, series = 0, isbn = 0, author = 0, language = 0;
    bool operator==(const MissingCounts&) const = default;
};

struct SmartCollectionQuery {
    int64_t id = 0;
    std::optional<BookQuery> query; // none when the stored text is missing or does not read
};

using ValueCount = NameCount;

struct LibraryFacets {
    std::optional<FacetTotals> totals;
    std::optional<uint64_t> duplicates;
    std::optional<std::vector<FacetEntry>> authors, series, tags, collections;
    std::optional<std::vector<CollectionAppearance>> collection_appearance;
    std::optional<std::vector<SmartCollectionQuery>> smart_queries;
    std::optional<std::vector<ValueCount>> formats, languages;
    std::optional<MissingCounts> missing;
};

// A reader lent to the overview for some of its parts, with the library's
// schema flags and collator cache.
struct FacetReader {
    PooledConnection connection;
    const SchemaFeatures* features = nullptr;
    SortCollatorCache* collators = nullptr;
};
// Lends one more reader, or none.
using FacetReaders = std::function<std::optional<FacetReader>()>;
// Readers asked for at most, beside the command's own connection.
inline constexpr std::size_t MAX_FACET_HELPERS = 2;

// Each listed code is computed; the order of the list does not change the
// answers. With readers lent, the parts that read apart run on them too, each
// in a read transaction of its reader; without, all run on `sc`.
[[nodiscard]] LibResult<LibraryFacets> library_facets(SchemaConn& sc, const std::vector<Facet>& facets, BookKind kind,
    const FacetReaders& readers = {});
// Readers of the pool, lent only while more than `keep_free` of its
// connections are free (idle or not yet opened), so the commands that wait
// for one are not kept waiting.
FacetReaders pooled_facet_readers(std::shared_ptr<LibraryPool> pool, std::size_t keep_free = 1);
[[nodiscard]] LibResult<std::vector<FacetEntry>> named_facet_list(SchemaConn& sc, std::string_view text, bool people, BookKind kind);
// The collator of the library's sort language, fetched once per SchemaConn
// through the library's shared cache.
[[nodiscard]] LibResult<std::shared_ptr<const textkey::Collator>> library_sort_collator(SchemaConn& sc);

// The author, series and tag statements of the overview.
extern const char* const AUTHOR_FACET_SQL;
extern const char* const SERIES_FACET_SQL;
extern const char* const TAG_FACET_SQL;

} // namespace library
