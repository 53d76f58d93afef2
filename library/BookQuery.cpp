/*
 * Turns a BookQuery into compact JSON text and reads such text back, refusing unknown words and
 * wrong value types. Writing walks the rule tree with put_rule, which appends to one shared string
 * and calls itself for nested rules. Reading parses the text with the strict JSON reader first;
 * then read_rule and read_rule_list call each other down the tree, passing along a level that
 * bounds the recursion. Both directions rest on word tables whose positions are the numeric values
 * of the enums. Errors travel up as a QueryReadError, so a caller gets a whole query or none.
 */
#include "library/BookQuery.h"

#include "platform/Json.h"

#include <array>
#include <limits>

namespace library {

namespace {

// A word's position is its enum value: sort_word casts BookSort to an index and parse_sort_word
// casts the index back, so "series" at 3 is BookSort::series. A new or moved enum member needs the
// same change here, and rewording an entry makes stored queries with the old word unreadable.
constexpr std::array<const char*, 7> SORT_WORDS = { "custom", "title", "author", "series", "added", "last_read", "rating" };
constexpr std::array<const char*, 6> MISSING_WORDS = { "cover", "description", "series", "isbn", "author", "language" };
// In the order of FilterKind. "not" stands for not_, which has its underscore because not is a
// reserved token in C++.
constexpr std::array<const char*, 14> FILTER_WORDS = { "author", "series", "tag", "collection", "format", "language", "status",
    "missing", "favourite", "min_rating", "duplicates", "any", "not", "text" };
// Used for reading alone, as put_rule writes what status_word returns. The words must agree with
// that function and their order with ReadingStatus, since read_rule casts the index to it.
constexpr std::array<const char*, 4> STATUS_WORDS = { "unread", "reading", "finished", "set_aside" };

// Objects and arrays of the query are read to this level (the query object is
// level 1); reaching it makes the text unreadable.
constexpr std::size_t MAX_QUERY_LEVEL = 128;

// Compares exact bytes, so "Title" does not match "title".
template <std::size_t N>
std::optional<std::size_t> word_index(const std::array<const char*, N>& words, std::string_view w)
{
    for (std::size_t i = 0; i < N; ++i)
        if (w == words[i])
            return i;
    return std::nullopt;
}

void put_string(std::string& out, std::string_view s)
{
    static const char* hex = "0123456789abcdef";
    out.push_back('"');
    for (char ch : s) {
        // Where char is signed, a byte of 0x80 or more would be negative and fall into the c <
        // 0x20 branch. As unsigned it is copied unchanged, so UTF-8 text passes through unescaped.
        auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            // Control characters without a short escape: byte 0x1f gives hex[1] and hex[15], the
            // digits 1 and f after the fixed 00.
            if (c < 0x20) {
                out += "\\u00";
                out.push_back(hex[c >> 4]);
                out.push_back(hex[c & 15]);
            } else {
                out.push_back(ch);
            }
        }
    }
    out.push_back('"');
}

// Writes the one member that belongs to the rule's kind and ignores the others, so a min_rating
// rule of 8 becomes {"kind":"min_rating","value":8}. It must stay in step with read_rule, which
// expects the same value type for each kind.
void put_rule(std::string& out, const Filter& f)
{
    out += "{\"kind\":";
    put_string(out, filter_word(f.kind));
    switch (f.kind) {
    case FilterKind::author:
    case FilterKind::series:
    case FilterKind::tag:
    case FilterKind::collection:
        out += ",\"value\":" + std::to_string(f.id);
        break;
    case FilterKind::format:
    case FilterKind::language:
    case FilterKind::text:
        out += ",\"value\":";
        put_string(out, f.text);
        break;
    case FilterKind::status:
        out += ",\"value\":";
        put_string(out, status_word(f.status));
        break;
    case FilterKind::missing:
        out += ",\"value\":";
        put_string(out, missing_word(f.missing));
        break;
    case FilterKind::min_rating:
        out += ",\"value\":" + std::to_string(f.min_rating);
        break;
    case FilterKind::any:
        out += ",\"value\":[";
        for (std::size_t i = 0; i < f.rules.size(); ++i) {
            if (i)
                out.push_back(',');
            put_rule(out, f.rules[i]);
        }
        out.push_back(']');
        break;
    case FilterKind::not_:
        out += ",\"value\":";
        if (f.rules.empty())
            put_rule(out, Filter::any({})); // a not without its rule matches every book, as not(any[]) does
        else
            put_rule(out, f.rules.front());
        break;
    case FilterKind::favourite:
    case FilterKind::duplicates:
        break;
    }
    out.push_back('}');
}

using platform::Json;
using ReadResult = platform::Result<Filter, QueryReadError>;

platform::Err<QueryReadError> unreadable(std::string m) { return platform::err(QueryReadError { std::move(m) }); }

// Accepts whole numbers that fit int64_t. The unsigned case has its own test because
// 9223372036854775808, one above the maximum, would turn negative in the cast; it gives nullopt
// instead, as do fractions and strings.
std::optional<int64_t> json_int64(const Json& v)
{
    if (v.is_number_integer() && !v.is_number_unsigned())
        return v.get<int64_t>();
    if (v.is_number_unsigned()) {
        auto u = v.get<uint64_t>();
        if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
            return static_cast<int64_t>(u);
    }
    return std::nullopt;
}

// Declared ahead because lists hold rules and rules hold lists. The level counts objects and
// arrays from the query object at 1, so the filters array is at 2 and its rules are at 3.
ReadResult read_rule(const Json& v, std::size_t level);

platform::Result<std::vector<Filter>, QueryReadError> read_rule_list(const Json& v, std::size_t level)
{
    if (!v.is_array())
        return unreadable("a rule list must be an array");
    if (level >= MAX_QUERY_LEVEL)
        return unreadable("query nested too deeply");
    std::vector<Filter> out;
    out.reserve(v.size());
    for (const auto& item : v) {
        // The first unreadable rule discards the list built so far.
        auto r = read_rule(item, level + 1);
        if (!r)
            return platform::err(std::move(r).error());
        out.push_back(std::move(r).value());
    }
    return out;
}

ReadResult read_rule(const Json& v, std::size_t level)
{
    if (!v.is_object())
        return unreadable("a rule must be an object");
    // A rule at level 127 is still read, but a not there would need its inner rule at 128 and is
    // refused. An any uses two levels per step, one for its array and one for the rules in it.
    if (level >= MAX_QUERY_LEVEL)
        return unreadable("query nested too deeply");
    auto kind_it = v.find("kind");
    if (kind_it == v.end() || !kind_it->is_string())
        return unreadable("a rule needs a kind word");
    auto k = word_index(FILTER_WORDS, kind_it->get_ref<const std::string&>());
    if (!k)
        return unreadable("unknown rule kind");
    // Members not set below keep their defaults. The defaulted operator== compares all of them, so
    // a rule read back equals one made by the matching factory function.
    Filter f;
    f.kind = static_cast<FilterKind>(*k);
    auto value_it = v.find("value");
    const bool has_value = value_it != v.end();
    // For the two kinds without a value, an absent key and an explicit null are both accepted.
    if (f.kind == FilterKind::favourite || f.kind == FilterKind::duplicates) {
        if (has_value && !value_it->is_null())
            return unreadable("this rule takes no value");
        return f;
    }
    if (!has_value)
        return unreadable("a rule needs a value");
    const Json& val = *value_it;
    switch (f.kind) {
    case FilterKind::author:
    case FilterKind::series:
    case FilterKind::tag:
    case FilterKind::collection: {
        auto id = json_int64(val);
        if (!id)
            return unreadable("a row id must be a 64-bit integer");
        f.id = *id;
        break;
    }
    case FilterKind::format:
    case FilterKind::language:
    case FilterKind::text:
        if (!val.is_string())
            return unreadable("this rule takes a string");
        f.text = val.get<std::string>();
        break;
    case FilterKind::status: {
        auto s = val.is_string() ? word_index(STATUS_WORDS, val.get_ref<const std::string&>()) : std::nullopt;
        if (!s)
            return unreadable("unknown status word");
        f.status = static_cast<ReadingStatus>(*s);
        break;
    }
    case FilterKind::missing: {
        auto m = val.is_string() ? word_index(MISSING_WORDS, val.get_ref<const std::string&>()) : std::nullopt;
        if (!m)
            return unreadable("unknown missing word");
        f.missing = static_cast<MissingField>(*m);
        break;
    }
    case FilterKind::min_rating: {
        auto r = json_int64(val);
        // Checked before the cast to uint8_t, where 256 would become 0.
        if (!r || *r < 0 || *r > 255)
            return unreadable("a rating must be an integer from 0 to 255");
        f.min_rating = static_cast<uint8_t>(*r);
        break;
    }
    case FilterKind::any: {
        auto list = read_rule_list(val, level + 1);
        if (!list)
            return platform::err(std::move(list).error());
        f.rules = std::move(list).value();
        break;
    }
    case FilterKind::not_: {
        auto inner = read_rule(val, level + 1);
        if (!inner)
            return inner;
        f.rules.push_back(std::move(inner).value());
        break;
    }
    case FilterKind::favourite:
    case FilterKind::duplicates:
        break;
    }
    return f;
}

} // namespace

// These factories do not check that the kind fits the value: a row made with FilterKind::status
// would hold the id, yet put_rule would write the default status.
Filter Filter::row(FilterKind k, int64_t id)
{
    Filter f;
    f.kind = k;
    f.id = id;
    return f;
}

Filter Filter::word(FilterKind k, std::string text)
{
    Filter f;
    f.kind = k;
    f.text = std::move(text);
    return f;
}

Filter Filter::of_status(ReadingStatus s)
{
    Filter f;
    f.kind = FilterKind::status;
    f.status = s;
    return f;
}

Filter Filter::lacking(MissingField m)
{
    Filter f;
    f.kind = FilterKind::missing;
    f.missing = m;
    return f;
}

Filter Filter::rating_at_least(uint8_t r)
{
    Filter f;
    f.kind = FilterKind::min_rating;
    f.min_rating = r;
    return f;
}

Filter Filter::flag(FilterKind k)
{
    Filter f;
    f.kind = k;
    return f;
}

Filter Filter::any(std::vector<Filter> rules)
{
    Filter f;
    f.kind = FilterKind::any;
    f.rules = std::move(rules);
    return f;
}

// The rule goes in as rules[0], the place put_rule takes it from.
Filter Filter::not_(Filter rule)
{
    Filter f;
    f.kind = FilterKind::not_;
    f.rules.push_back(std::move(rule));
    return f;
}

const char* kind_word(BookKind k) { return k == BookKind::comic ? "comic" : "book"; }
// The index is not range-checked here or in the next two functions, so an enum value needs an
// entry in its table.
const char* sort_word(BookSort s) { return SORT_WORDS[static_cast<std::size_t>(s)]; }
const char* filter_word(FilterKind k) { return FILTER_WORDS[static_cast<std::size_t>(k)]; }
const char* missing_word(MissingField m) { return MISSING_WORDS[static_cast<std::size_t>(m)]; }

std::optional<BookSort> parse_sort_word(std::string_view w)
{
    auto i = word_index(SORT_WORDS, w);
    if (!i)
        return std::nullopt;
    return static_cast<BookSort>(*i);
}

// A default query gives {"kind":"book","trash":false,"filters":[],"sort":"title","reverse":false}.
// An unset search is left out, while an empty search string is written as "" and so stays distinct
// from none.
std::string smart_query_to_json(const BookQuery& q)
{
    std::string out = "{\"kind\":";
    put_string(out, kind_word(q.kind));
    out += q.trash ? ",\"trash\":true" : ",\"trash\":false";
    out += ",\"filters\":[";
    for (std::size_t i = 0; i < q.filters.size(); ++i) {
        if (i)
            out.push_back(',');
        put_rule(out, q.filters[i]);
    }
    out.push_back(']');
    if (q.search) {
        out += ",\"search\":";
        put_string(out, *q.search);
    }
    out += ",\"sort\":";
    put_string(out, sort_word(q.sort));
    out += q.reverse ? ",\"reverse\":true}" : ",\"reverse\":false}";
    return out;
}

platform::Result<BookQuery, QueryReadError> smart_query_from_json(std::string_view text)
{
    // The strict reader refuses repeated keys and stops at the same level, so
    // nothing under a skipped key can nest deeper either.
    auto doc = platform::json_read_strict(text, platform::JsonLimits { MAX_QUERY_LEVEL });
    if (!doc)
        return unreadable(doc.error().message);
    const Json& v = *doc;
    if (!v.is_object())
        return unreadable("a query must be an object");
    // Absent keys leave these defaults in place, so the text {} reads as a default query.
    BookQuery q;
    if (auto it = v.find("kind"); it != v.end()) {
        if (!it->is_string() || (*it != "book" && *it != "comic"))
            return unreadable("unknown kind word");
        q.kind = *it == "comic" ? BookKind::comic : BookKind::book;
    }
    // Both flags share one check, so null or 1 is refused for either. The key is compared as a
    // string_view because comparing const char* values would compare addresses.
    for (const char* key : { "trash", "reverse" }) {
        auto it = v.find(key);
        if (it == v.end())
            continue;
        if (!it->is_boolean())
            return unreadable(std::string(key) + " must be true or false");
        (std::string_view(key) == "trash" ? q.trash : q.reverse) = it->get<bool>();
    }
    if (auto it = v.find("filters"); it != v.end()) {
        auto list = read_rule_list(*it, 2);
        if (!list)
            return platform::err(std::move(list).error());
        q.filters = std::move(list).value();
    }
    // An explicit null means the same as an absent key: no search text.
    if (auto it = v.find("search"); it != v.end()) {
        if (it->is_string())
            q.search = it->get<std::string>();
        else if (!it->is_null())
            return unreadable("search must be a string or null");
    }
    if (auto it = v.find("sort"); it != v.end()) {
        auto s = it->is_string() ? parse_sort_word(it->get_ref<const std::string&>()) : std::nullopt;
        if (!s)
            return unreadable("unknown sort word");
        q.sort = *s;
    }
    return q;
}

} // namespace library
