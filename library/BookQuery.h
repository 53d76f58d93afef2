#pragma once
// The library's book query: kind, trash flag, filter rules, search text and
// sort order, and the compact JSON text a smart collection stores for it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/Book.h"
#include "platform/Result.h"

namespace library {

enum class BookSort : uint8_t { custom, title, author, series, added, last_read, rating };
enum class MissingField : uint8_t { cover, description, series, isbn, author, language };
enum class FilterKind : uint8_t {
    author,
    series,
    tag,
    collection,
    format,
    language,
    status,
    missing,
    favourite,
    min_rating,
    duplicates,
    any,
    not_,
    text,
};

// One rule. Which member carries the value depends on the kind: `id` for the
// four row kinds, `text` for format, language and text, `rules` for any (its
// list) and not (exactly one rule).
struct Filter {
    FilterKind kind = FilterKind::favourite;
    int64_t id = 0;
    std::string text;
    ReadingStatus status = ReadingStatus::unread;
    MissingField missing = MissingField::cover;
    uint8_t min_rating = 0;
    std::vector<Filter> rules;

    bool operator==(const Filter&) const = default;

    static Filter row(FilterKind k, int64_t id);
    static Filter word(FilterKind k, std::string text);
    static Filter of_status(ReadingStatus s);
    static Filter lacking(MissingField m);
    static Filter rating_at_least(uint8_t r);
    static Filter flag(FilterKind k); // favourite, duplicates
    static Filter any(std::vector<Filter> rules);
    static Filter not_(Filter rule);
};

struct BookQuery {
    BookKind kind = BookKind::book;
    bool trash = false;
    std::vector<Filter> filters;
    std::optional<std::string> search;
    BookSort sort = BookSort::title;
    bool reverse = false;
    bool operator==(const BookQuery&) const = default;
};

const char* kind_word(BookKind k);
const char* sort_word(BookSort s);
const char* filter_word(FilterKind k);
const char* missing_word(MissingField m);
std::optional<BookSort> parse_sort_word(std::string_view w);

// Stored text of a smart collection's query: compact, members in a fixed
// order, so equal queries give byte-equal texts.
std::string smart_query_to_json(const BookQuery& q);

struct QueryReadError {
    std::string message;
};
// Strict: unknown words, wrong types, repeated keys and nesting of 128 levels
// make the whole text unreadable. Limits on size are the smart check's.
[[nodiscard]] platform::Result<BookQuery, QueryReadError> smart_query_from_json(std::string_view text);

} // namespace library
