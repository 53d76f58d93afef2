#pragma once
// The `query` and `selection` arguments that the book commands of many
// windows take, their readers, and the limits checked before any library
// work. The readers stop descending at the depth and size limits, so a
// crafted argument never drives them past a bounded amount of work or stack.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/ipc/Call.h"
#include "app/ipc/IpcError.h"
#include "library/BookQuery.h"
#include "library/ConvertSource.h"
#include "library/Counts.h"
#include "platform/Json.h"
#include "platform/Result.h"

namespace app::zerez::edit {

inline constexpr std::size_t MAX_SELECTION_IDS = 100000;
inline constexpr std::size_t MAX_FILTER_NODES = 256;
inline constexpr unsigned MAX_FILTER_DEPTH = 7;
inline constexpr std::size_t MAX_SEARCH_BYTES = 500;

inline constexpr std::string_view SELECTION_TOO_LARGE = "selection too large";
inline constexpr std::string_view TOO_MANY_FILTERS = "too many filters";
inline constexpr std::string_view FILTER_TOO_DEEP = "filter too deep";
inline constexpr std::string_view SEARCH_TOO_LONG = "search too long";

// The argument form of a rule is the library's own rule.
using BookFilter = library::Filter;

struct BookQuery {
    std::optional<library::BookKind> kind; // none: books
    bool trash = false;
    std::vector<BookFilter> filters;
    std::optional<std::string> search;
    library::BookSort sort = library::BookSort::title;
    bool reverse = false;

    // What the reader counted but did not keep: rules below the depth limit
    // and rules after the node limit was passed.
    std::size_t unread_nodes = 0;
    bool cut_deep = false;
};

struct BookSelection {
    BookQuery query;
    bool all = false;
    std::vector<int64_t> include;
    std::vector<int64_t> exclude;
};

// Reader failures carry the reason text of the shell's argument error.
platform::Result<BookFilter, std::string> deserialize_book_filter(const platform::Json& v);
platform::Result<BookQuery, std::string> deserialize_book_query(const platform::Json& v);
platform::Result<BookSelection, std::string> deserialize_book_selection(const platform::Json& v);

// The `selection` argument; a refusal is the shell's plain-text argument error.
platform::Result<BookSelection, ipc::Reject> parse_selection_arg(const ipc::Call& call, std::string_view command);
// Any `BookQuery` argument by key, refused the same way.
platform::Result<BookQuery, ipc::Reject> parse_query_arg(const ipc::Call& call, std::string_view key);

// A name, or a one-key object `{name: null}` (content is then the value).
platform::Result<library::ConvertTarget, std::string> parse_convert_target(std::string_view name, const platform::Json* content = nullptr);

std::size_t count_filter_nodes(const BookFilter& f);
unsigned filter_depth(const BookFilter& f);
std::vector<library::Filter> to_library_filters(const std::vector<BookFilter>& filters);

platform::Result<library::BookQuery, std::string_view> validate_book_query(BookQuery q);
platform::Result<library::BookSelection, std::string_view> validate_selection(BookSelection s);

// A limit failure as commands answer it: invalid_request, no detail.
ipc::IpcError limit_error(std::string_view text);

} // namespace app::zerez::edit
