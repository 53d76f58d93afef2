/*
 * Validates a smart collection's query and builds a fresh record for storing. check_smart_query
 * copies the plain fields and trims the search text, then check_smart_rule walks each filter
 * recursively. One counter runs through all filters, so the rule limit holds for the whole query,
 * while depth starts at 0 for each top-level filter.
 */
#include "library/SmartCheck.h"

#include "textkey/Text.h"

namespace library {

LibResult<void> check_smart_rule(const Filter& f, unsigned depth, unsigned& count)
{
    // Depth 7 still passes and depth 8 is refused. The test precedes the walk into nested rules,
    // which bounds the recursion.
    if (depth > MAX_SMART_DEPTH)
        return platform::err(LibraryError::invalid("smart collection query too deep"));
    // An any or not_ rule counts itself as well as its children; the 257th rule is refused.
    if (++count > MAX_SMART_RULES)
        return platform::err(LibraryError::invalid("too many smart collection rules"));
    switch (f.kind) {
    case FilterKind::collection:
        return platform::err(LibraryError::invalid("smart collection cannot reference another collection"));
    case FilterKind::any:
        if (f.rules.empty())
            return platform::err(LibraryError::invalid("empty any rule"));
        for (const auto& r : f.rules)
            ZB_TRY(check_smart_rule(r, depth + 1, count));
        return {};
    case FilterKind::not_:
        for (const auto& r : f.rules)
            ZB_TRY(check_smart_rule(r, depth + 1, count));
        return {};
    case FilterKind::text:
        if (f.text.size() > MAX_SMART_SEARCH_BYTES)
            return platform::err(LibraryError::invalid("search text too long"));
        return {};
    default:
        return {};
    }
}

LibResult<BookQuery> check_smart_query(const BookQuery& q)
{
    BookQuery out;
    out.kind = q.kind;
    out.sort = q.sort;
    out.reverse = q.reverse;
    out.trash = false;
    if (q.search) {
        std::string_view trimmed = textkey::trim_ws(*q.search);
        // A search of blanks alone stays unset, so it does not satisfy the at-least-one-rule test
        // below.
        if (!trimmed.empty()) {
            if (trimmed.size() > MAX_SMART_SEARCH_BYTES)
                return platform::err(LibraryError::invalid("search text too long"));
            out.search = std::string(trimmed);
        }
    }
    // Checked before the copy, so a deep input is refused without being copied.
    unsigned count = 0;
    for (const auto& r : q.filters)
        ZB_TRY(check_smart_rule(r, 0, count));
    out.filters = q.filters;
    if (out.filters.empty() && !out.search)
        return platform::err(LibraryError::invalid("smart collection needs at least one rule"));
    return out;
}

} // namespace library
