#pragma once
// The library-side readers of the tidy engine's snapshot: name rows, books,
// pair rows, and which books carry each author, tag and series.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "library/Book.h"
#include "library/Error.h"
#include "library/Undo.h"

namespace library {

struct NameRow {
    int64_t id = 0;
    std::string name;
    bool operator==(const NameRow&) const = default;
};

struct TidyBook {
    int64_t id = 0;
    std::string title;
    std::optional<std::string> match_key;
    std::vector<int64_t> author_ids, tag_ids, series_ids;
    std::vector<std::string> isbns;
    std::optional<std::string> language;
};

struct PairRow {
    int64_t id = 0;
    SqlCell value;
    bool operator==(const PairRow&) const = default;
};

using BookLinks = std::unordered_map<int64_t, std::vector<int64_t>>; // name id to ascending book ids
struct NameLinks {
    BookLinks authors, tags, series;
};

// The connection and whether the books table has kinds, probed once when not given.
struct LinkContext {
    sql::Connection& c;
    std::optional<bool> kinds;
};

[[nodiscard]] LibResult<std::vector<NameRow>> read_name_rows(sql::Statement& st);
[[nodiscard]] LibResult<std::vector<TidyBook>> read_tidy_zerez(sql::Statement& st);
std::unordered_map<int64_t, std::size_t> index_zerez_by_id(const std::vector<TidyBook>& books, std::size_t first);
// The statement takes no parameters; it is prepared for this call only.
[[nodiscard]] LibResult<std::vector<PairRow>> read_pairs(sql::Connection& c, std::string_view sql);
[[nodiscard]] LibResult<NameLinks> name_book_links(LinkContext& ctx, BookKind kind);
[[nodiscard]] LibResult<BookLinks> group_links(sql::Connection& c, std::string_view kind_query, std::string_view plain_query, bool use_kind,
    std::string_view kind_word);

} // namespace library
