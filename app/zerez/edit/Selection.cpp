/*
 * Turns the JSON arguments of book commands into queries and selections, then checks them against
 * fixed limits. The parse functions find the argument, the deserialize functions read it, and
 * failures travel up as text that is wrapped into a refusal. While filters are read, one Budget
 * follows the whole query; what was counted but not kept is handed on in unread_nodes and
 * cut_deep. Reading can therefore succeed on a shortened tree, and validate_book_query has to run
 * before the query is used, as it is what refuses such a tree.
 */
#include "app/zerez/edit/Selection.h"

#include <array>
#include <limits>
#include <utility>

namespace app::zerez::edit {

using platform::Json;
using Read = platform::Result<void, std::string>;

namespace {

// The position of a word in these tables is cast straight to the matching library enum, so the
// order must follow the enum's values. For example, "title" is at index 1 in SORT_WORDS and
// becomes the BookSort with value 1.
constexpr std::array<std::string_view, 2> KIND_WORDS { "book", "comic" };
constexpr std::array<std::string_view, 7> SORT_WORDS { "custom", "title", "author", "series", "added", "last_read", "rating" };
constexpr std::array<std::string_view, 14> FILTER_WORDS { "author", "series", "tag", "collection", "format", "language", "status",
    "missing", "favourite", "min_rating", "duplicates", "any", "not", "text" };
constexpr std::array<std::string_view, 4> STATUS_WORDS { "unread", "reading", "finished", "set_aside" };
constexpr std::array<std::string_view, 6> MISSING_WORDS { "cover", "description", "series", "isbn", "author", "language" };
constexpr std::array<std::string_view, 3> TARGET_WORDS { "epub", "kepub", "azw3" };

// Names a JSON value for error texts. Scalars show their content, while arrays and objects give
// only their type, which keeps large arguments out of the message.
std::string describe(const Json& v)
{
    switch (v.type()) {
    case Json::value_t::null:
        return "null";
    case Json::value_t::boolean:
        return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
        return "integer `" + v.dump() + "`";
    case Json::value_t::number_float:
        return "floating point `" + v.dump() + "`";
    case Json::value_t::string:
        return "string " + v.dump();
    case Json::value_t::array:
        return "sequence";
    case Json::value_t::object:
        return "map";
    default:
        return "value";
    }
}

std::string invalid_type(const Json& v, std::string_view expected)
{
    return "invalid type: " + describe(v) + ", expected " + std::string(expected);
}

// For "cbz" against TARGET_WORDS the text is: unknown variant `cbz`, expected one of `epub`,
// `kepub`, `azw3`.
template <std::size_t N> std::string unknown_variant(std::string_view word, const std::array<std::string_view, N>& words)
{
    std::string text = "unknown variant `" + std::string(word) + "`, expected one of ";
    for (std::size_t i = 0; i < N; ++i) {
        if (i)
            text += ", ";
        text += "`" + std::string(words[i]) + "`";
    }
    return text;
}

// Returns the index of the word, which callers cast to an enum. The match is exact, so "Title" is
// refused where "title" passes.
template <std::size_t N> platform::Result<std::size_t, std::string> read_word(const Json& v, const std::array<std::string_view, N>& words)
{
    if (!v.is_string())
        return platform::err(invalid_type(v, "a variant name"));
    const auto& s = v.get_ref<const std::string&>();
    for (std::size_t i = 0; i < N; ++i)
        if (words[i] == s)
            return i;
    return platform::err(unknown_variant(s, words));
}

platform::Result<int64_t, std::string> read_id(const Json& v)
{
    // Unsigned numbers are tested first because is_number_integer also holds for them. Without the
    // range check, 9223372036854775808 would turn into a negative id.
    if (v.is_number_unsigned()) {
        auto u = v.get<uint64_t>();
        if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
            return platform::err("invalid value: integer `" + v.dump() + "`, expected i64");
        return static_cast<int64_t>(u);
    }
    if (v.is_number_integer())
        return v.get<int64_t>();
    return platform::err(invalid_type(v, "i64"));
}

platform::Result<bool, std::string> read_bool(const Json& v)
{
    if (!v.is_boolean())
        return platform::err(invalid_type(v, "a boolean"));
    return v.get<bool>();
}

platform::Result<std::vector<int64_t>, std::string> read_ids(const Json& v)
{
    if (!v.is_array())
        return platform::err(invalid_type(v, "a sequence"));
    std::vector<int64_t> ids;
    ids.reserve(v.size());
    // The first bad element fails the whole list. Its length is not limited here but in
    // validate_selection.
    for (const auto& e : v)
        ids.push_back(ZB_TRY(read_id(e)));
    return ids;
}

// Shared by every rule of one query: how many nodes were seen so far and
// whether any lay below the depth limit.
struct Budget {
    std::size_t nodes = 0; // nodes kept in the tree plus nodes only counted
    // The part of nodes that has no counterpart in the tree. It must grow together with nodes,
    // since validation adds it to the size of the kept tree.
    std::size_t unread = 0;
    bool cut_deep = false;
    // True from node 257 on, so reading stops only when the count is already high enough to be
    // refused.
    bool full() const { return nodes > MAX_FILTER_NODES; }
};

// The kind text and value of a rule as given, without reading them.
std::pair<const Json*, const Json*> rule_parts(const Json& v)
{
    // Both results point into v. A null pointer means the part is absent, which differs from a
    // part that is present as JSON null.
    if (v.is_object()) {
        auto k = v.find("kind");
        auto val = v.find("value");
        return { k == v.end() ? nullptr : &*k, val == v.end() ? nullptr : &*val };
    }
    if (v.is_array() && v.size() == 2)
        return { &v[0], &v[1] };
    return { nullptr, nullptr };
}

// Counts the rules under a node that lies past the depth limit, with a stack
// of its own, and stops once the node limit is passed.
void count_unread(const Json& root, Budget& budget)
{
    // Set before the count starts, so the depth failure is recorded even if the node limit ends
    // the loop early.
    budget.cut_deep = true;
    std::vector<const Json*> stack { &root };
    while (!stack.empty() && !budget.full()) {
        const Json* v = stack.back();
        stack.pop_back();
        ++budget.nodes;
        ++budget.unread;
        auto [k, val] = rule_parts(*v);
        // A malformed rule down here still counts as one node but raises no error, as its content
        // is never read.
        if (!k || !k->is_string() || !val)
            continue;
        const auto& word = k->get_ref<const std::string&>();
        // Only "any" and "not" hold further rules. An "any" with three plain rules adds 4 nodes:
        // itself and its three entries.
        if (word == "any" && val->is_array()) {
            for (const auto& e : *val)
                stack.push_back(&e);
        } else if (word == "not") {
            stack.push_back(val);
        }
    }
}

// Declared ahead because reading is mutually recursive: a rule reads its value, and the value of
// "any" or "not" reads rules again.
platform::Result<BookFilter, std::string> read_filter(const Json& v, unsigned level, Budget& budget);

platform::Result<std::vector<BookFilter>, std::string> read_filter_list(const Json& v, unsigned level, Budget& budget)
{
    if (!v.is_array())
        return platform::err(invalid_type(v, "a sequence"));
    std::vector<BookFilter> out;
    for (const auto& e : v) {
        // Past the node limit the query fails anyway; nothing more is read.
        if (budget.full())
            break;
        // Here level is that of the list's entries. Entries at level 7 are still read; those at
        // level 8 are only counted and are absent from the result.
        if (level > MAX_FILTER_DEPTH) {
            count_unread(e, budget);
            continue;
        }
        out.push_back(ZB_TRY(read_filter(e, level, budget)));
    }
    return out;
}

platform::Result<BookFilter, std::string> read_filter_value(library::FilterKind kind, const Json* value, unsigned level, Budget& budget)
{
    using K = library::FilterKind;
    if (kind == K::favourite || kind == K::duplicates) {
        // These kinds carry no value, so it may be left out or be null; anything else is refused.
        if (value && !value->is_null())
            return platform::err(invalid_type(*value, "unit"));
        return BookFilter::flag(kind);
    }
    if (!value)
        return platform::err(std::string("missing field `value`"));
    const Json& v = *value;
    switch (kind) {
    case K::author:
    case K::series:
    case K::tag:
    case K::collection:
        return BookFilter::row(kind, ZB_TRY(read_id(v)));
    case K::format:
    case K::language:
    case K::text:
        if (!v.is_string())
            return platform::err(invalid_type(v, "a string"));
        return BookFilter::word(kind, v.get<std::string>());
    case K::status:
        return BookFilter::of_status(static_cast<library::ReadingStatus>(ZB_TRY(read_word(v, STATUS_WORDS))));
    case K::missing:
        return BookFilter::lacking(static_cast<library::MissingField>(ZB_TRY(read_word(v, MISSING_WORDS))));
    case K::min_rating: {
        if (!v.is_number_integer())
            return platform::err(invalid_type(v, "u8"));
        // The range is tested in the number's own signedness before narrowing to uint8_t. 0 and
        // 255 pass, while -1 and 256 are refused instead of wrapping.
        bool fits = v.is_number_unsigned() ? v.get<uint64_t>() <= 255 : (v.get<int64_t>() >= 0 && v.get<int64_t>() <= 255);
        if (!fits)
            return platform::err("invalid value: integer `" + v.dump() + "`, expected u8");
        return BookFilter::rating_at_least(static_cast<uint8_t>(v.get<int64_t>()));
    }
    case K::any:
        return BookFilter::any(ZB_TRY(read_filter_list(v, level + 1, budget)));
    // Holds exactly one rule when fully read. When the depth or node limit is hit, the rule list
    // stays empty, and the query keeps the counts that make validation refuse it.
    case K::not_: {
        BookFilter f;
        f.kind = K::not_;
        if (level + 1 > MAX_FILTER_DEPTH) {
            count_unread(v, budget);
            return f;
        }
        if (budget.full())
            return f;
        f.rules.push_back(ZB_TRY(read_filter(v, level + 1, budget)));
        return f;
    }
    default:
        break;
    }
    return platform::err(std::string("unknown filter"));
}

platform::Result<BookFilter, std::string> read_filter(const Json& v, unsigned level, Budget& budget)
{
    // Counted before the rule is checked, and once for each rule, so the total for a query equals
    // its kept nodes plus its unread ones.
    ++budget.nodes;
    const Json* kind = nullptr;
    const Json* value = nullptr;
    // A rule comes either as an object with "kind" and "value" or as a pair in that order. Other
    // keys of the object are ignored, but an array must have exactly two elements.
    if (v.is_object()) {
        auto k = v.find("kind");
        if (k == v.end())
            return platform::err(std::string("missing field `kind`"));
        kind = &*k;
        auto val = v.find("value");
        if (val != v.end())
            value = &*val;
    } else if (v.is_array()) {
        if (v.size() != 2)
            return platform::err("invalid length " + std::to_string(v.size()) + ", expected tuple of 2 elements");
        kind = &v[0];
        value = &v[1];
    } else {
        return platform::err(invalid_type(v, "adjacently tagged enum BookFilter"));
    }
    auto k = static_cast<library::FilterKind>(ZB_TRY(read_word(*kind, FILTER_WORDS)));
    return read_filter_value(k, value, level, budget);
}

// The index is a position in QUERY_KEYS, so the cases and that table must change together. Null
// clears kind and search; the other fields refuse it.
Read read_query_field(BookQuery& q, std::size_t index, const Json& v, Budget& budget)
{
    switch (index) {
    case 0:
        if (v.is_null())
            q.kind.reset();
        else
            q.kind = static_cast<library::BookKind>(ZB_TRY(read_word(v, KIND_WORDS)));
        break;
    case 1:
        q.trash = ZB_TRY(read_bool(v));
        break;
    case 2:
        // Top-level rules are level 0, and each enclosing "any" or "not" adds one.
        q.filters = ZB_TRY(read_filter_list(v, 0, budget));
        break;
    case 3:
        if (v.is_null())
            q.search.reset();
        else if (v.is_string())
            q.search = v.get<std::string>();
        else
            return platform::err(invalid_type(v, "a string"));
        break;
    case 4:
        q.sort = static_cast<library::BookSort>(ZB_TRY(read_word(v, SORT_WORDS)));
        break;
    case 5:
        q.reverse = ZB_TRY(read_bool(v));
        break;
    }
    return {};
}

constexpr std::array<std::string_view, 6> QUERY_KEYS { "kind", "trash", "filters", "search", "sort", "reverse" };

} // namespace

platform::Result<BookFilter, std::string> deserialize_book_filter(const Json& v)
{
    Budget budget;
    return read_filter(v, 0, budget);
}

platform::Result<BookQuery, std::string> deserialize_book_query(const Json& v)
{
    BookQuery q;
    Budget budget;
    if (v.is_object()) {
        // Walks the known keys and not the input, so unknown keys are ignored, absent ones keep
        // their defaults, and the first error reported does not depend on the input's key order.
        for (std::size_t i = 0; i < QUERY_KEYS.size(); ++i) {
            auto it = v.find(QUERY_KEYS[i]);
            if (it != v.end())
                ZB_TRY(read_query_field(q, i, *it, budget));
        }
    } else if (v.is_array()) {
        // The positional form may be shorter than six: ["comic", true] sets kind and trash and
        // leaves the rest at their defaults.
        if (v.size() > QUERY_KEYS.size())
            return platform::err("invalid length " + std::to_string(v.size()) + ", expected struct BookQuery with 6 elements");
        for (std::size_t i = 0; i < v.size(); ++i)
            ZB_TRY(read_query_field(q, i, v[i], budget));
    } else {
        return platform::err(invalid_type(v, "struct BookQuery"));
    }
    // The budget ends with this function, so its findings are copied into the query for
    // validate_book_query.
    q.unread_nodes = budget.unread;
    q.cut_deep = budget.cut_deep;
    return q;
}

platform::Result<BookSelection, std::string> deserialize_book_selection(const Json& v)
{
    BookSelection s;
    if (v.is_object()) {
        auto q = v.find("query");
        if (q == v.end())
            return platform::err(std::string("missing field `query`"));
        s.query = ZB_TRY(deserialize_book_query(*q));
        if (auto it = v.find("all"); it != v.end())
            s.all = ZB_TRY(read_bool(*it));
        if (auto it = v.find("include"); it != v.end())
            s.include = ZB_TRY(read_ids(*it));
        if (auto it = v.find("exclude"); it != v.end())
            s.exclude = ZB_TRY(read_ids(*it));
        return s;
    }
    if (v.is_array()) {
        // Only the query is required. Trailing elements may be left out, so one to four are
        // accepted in the order query, all, include, exclude.
        if (v.empty() || v.size() > 4)
            return platform::err("invalid length " + std::to_string(v.size()) + ", expected struct BookSelection with 4 elements");
        s.query = ZB_TRY(deserialize_book_query(v[0]));
        if (v.size() > 1)
            s.all = ZB_TRY(read_bool(v[1]));
        if (v.size() > 2)
            s.include = ZB_TRY(read_ids(v[2]));
        if (v.size() > 3)
            s.exclude = ZB_TRY(read_ids(v[3]));
        return s;
    }
    return platform::err(invalid_type(v, "struct BookSelection"));
}

namespace {

platform::Result<const Json*, ipc::Reject> find_arg(const ipc::Call& call, std::string_view key, std::string_view command)
{
    auto missing = [&] {
        return ipc::Reject("invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: command "
            + std::string(command) + " missing required key " + std::string(key));
    };
    const auto* args = std::get_if<Json>(&call.arguments);
    // Arguments that are not JSON, or not an object, give the same text as a missing key. The
    // pointer returned on success points into call and is valid only as long as call is.
    if (!args || !args->is_object())
        return platform::err(missing());
    auto it = args->find(key);
    if (it == args->end())
        return platform::err(missing());
    return &*it;
}

ipc::Reject arg_refusal(std::string_view key, std::string_view command, const std::string& reason)
{
    return ipc::Reject("invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + reason);
}

} // namespace

platform::Result<BookSelection, ipc::Reject> parse_selection_arg(const ipc::Call& call, std::string_view command)
{
    const Json* v = ZB_TRY(find_arg(call, "selection", command));
    auto s = deserialize_book_selection(*v);
    if (!s)
        return platform::err(arg_refusal("selection", command, s.error()));
    return std::move(s).value();
}

platform::Result<BookQuery, ipc::Reject> parse_query_arg(const ipc::Call& call, std::string_view key)
{
    const Json* v = ZB_TRY(find_arg(call, key, call.command));
    auto q = deserialize_book_query(*v);
    if (!q)
        return platform::err(arg_refusal(key, call.command, q.error()));
    return std::move(q).value();
}

platform::Result<library::ConvertTarget, std::string> parse_convert_target(std::string_view name, const Json* content)
{
    // The content is checked before the name, so when both are wrong the caller hears about the
    // content.
    if (content && !content->is_null())
        return platform::err(invalid_type(*content, "unit variant"));
    for (std::size_t i = 0; i < TARGET_WORDS.size(); ++i)
        if (TARGET_WORDS[i] == name)
            return static_cast<library::ConvertTarget>(i);
    return platform::err(unknown_variant(name, TARGET_WORDS));
}

// An "any" with two plain rules counts 3, and a "not" around it makes 4. Rules stored under other
// kinds are not counted.
std::size_t count_filter_nodes(const BookFilter& f)
{
    std::size_t n = 1;
    if (f.kind == library::FilterKind::any || f.kind == library::FilterKind::not_)
        for (const auto& r : f.rules)
            n += count_filter_nodes(r);
    return n;
}

// Counts nested groups, not rules: a plain rule is 0, and an empty "any" is already 1.
unsigned filter_depth(const BookFilter& f)
{
    if (f.kind != library::FilterKind::any && f.kind != library::FilterKind::not_)
        return 0;
    unsigned deepest = 0;
    for (const auto& r : f.rules)
        deepest = std::max(deepest, filter_depth(r));
    return 1 + deepest;
}

std::vector<library::Filter> to_library_filters(const std::vector<BookFilter>& filters) { return filters; }

// Limits are checked in a fixed order: node count, depth, then search length. A query that breaks
// several gets the first one's text. The errors are views of constants, so they outlive q.
platform::Result<library::BookQuery, std::string_view> validate_book_query(BookQuery q)
{
    // The trees walked here were built by the reader, which keeps none
    // deeper than one level past the limit, so these walks stay shallow.
    if (!q.filters.empty() || q.unread_nodes > 0) {
        // Starts with the nodes that were only counted: 250 kept and 7 unread make 257, one too
        // many.
        std::size_t nodes = q.unread_nodes;
        for (const auto& f : q.filters)
            nodes += count_filter_nodes(f);
        if (nodes > MAX_FILTER_NODES)
            return platform::err(TOO_MANY_FILTERS);
    }
    if (q.cut_deep)
        return platform::err(FILTER_TOO_DEEP);
    // Catches what cut_deep cannot: an empty "any" at level 7 has no entry to cut, yet it gives a
    // depth of 8. Seven groups around a plain rule give 7 and pass.
    for (const auto& f : q.filters)
        if (filter_depth(f) > MAX_FILTER_DEPTH)
            return platform::err(FILTER_TOO_DEEP);
    // The size is in bytes, so text outside ASCII reaches the limit with fewer than 500
    // characters.
    if (q.search && q.search->size() > MAX_SEARCH_BYTES)
        return platform::err(SEARCH_TOO_LONG);
    library::BookQuery out;
    out.kind = q.kind.value_or(library::BookKind::book);
    out.trash = q.trash;
    out.filters = to_library_filters(q.filters);
    out.search = std::move(q.search);
    out.sort = q.sort;
    out.reverse = q.reverse;
    return out;
}

platform::Result<library::BookSelection, std::string_view> validate_selection(BookSelection s)
{
    // Both lists are checked whatever the value of all, and repeated ids count each time. This
    // comes before the query, so an oversized list is reported first.
    if (s.include.size() > MAX_SELECTION_IDS || s.exclude.size() > MAX_SELECTION_IDS)
        return platform::err(SELECTION_TOO_LARGE);
    library::BookSelection out;
    out.query = ZB_TRY(validate_book_query(std::move(s.query)));
    out.all = s.all;
    out.include = std::move(s.include);
    out.exclude = std::move(s.exclude);
    return out;
}

ipc::IpcError limit_error(std::string_view text) { return ipc::ipc_error_new(ipc::IpcErrorKind::InvalidRequest, text); }

} // namespace app::zerez::edit
