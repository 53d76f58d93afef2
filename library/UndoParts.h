#pragma once
// The parts of a book's state that undo compares and puts back one by one,
// and the small pieces the checks before a step and the restore both read.

#include <array>

#include "library/Undo.h"

namespace library::undo_parts {

template <class... F>
struct Visitor : F... {
    using F::operator()...;
};
template <class... F>
Visitor(F...) -> Visitor<F...>;

// The id of the file a removed-file record brings back, from its captured row.
inline std::optional<int64_t> removed_file_id(const RemovedFileRecord& r)
{
    for (const auto& t : r.rows)
        if (t.table == "files" && !t.rows.empty())
            for (std::size_t i = 0; i < t.columns.size() && i < t.rows[0].size(); ++i)
                if (t.columns[i] == "id")
                    if (const auto* v = std::get_if<int64_t>(&t.rows[0][i]))
                        return *v;
    return std::nullopt;
}

using library::same_people;

struct MetaPart {
    const char* field; // the provenance field name
    bool (*same)(const BookMeta&, const BookMeta&);
    void (*take)(BookMeta& into, const BookMeta& from);
};

#define ZB_META_PART(NAME, MEMBER)                                                                                                         \
    MetaPart                                                                                                                               \
    {                                                                                                                                      \
        NAME, [](const BookMeta& a, const BookMeta& b) { return a.MEMBER == b.MEMBER; },                                                   \
            [](BookMeta& into, const BookMeta& from) { into.MEMBER = from.MEMBER; }                                                        \
    }

inline const std::array<MetaPart, 14> META_PARTS = {
    ZB_META_PART("title", title),
    ZB_META_PART("title_sort", title_sort),
    ZB_META_PART("subtitle", subtitle),
    ZB_META_PART("description", description),
    ZB_META_PART("publisher", publisher),
    ZB_META_PART("published", published),
    ZB_META_PART("rating", rating),
    ZB_META_PART("favourite", favourite),
    MetaPart { "authors", [](const BookMeta& a, const BookMeta& b) { return same_people(a.authors, b.authors); },
        [](BookMeta& into, const BookMeta& from) { into.authors = from.authors; } },
    ZB_META_PART("series", series),
    ZB_META_PART("tags", tags),
    ZB_META_PART("languages", languages),
    ZB_META_PART("identifiers", identifiers),
    ZB_META_PART("original", original),
};

#undef ZB_META_PART

inline bool same_cover(const BookSnapshot& a, const BookSnapshot& b) { return a.cover == b.cover && a.cover_fit == b.cover_fit; }

} // namespace library::undo_parts
