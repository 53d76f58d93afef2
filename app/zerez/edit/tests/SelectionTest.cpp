/*
 * Checks how query and selection JSON is read and limited, how the selection argument of a call is
 * refused, and how filter trees are measured. The helpers build JSON of an exact size or depth,
 * and the two outcome functions pass it first to the reader and then to the validator, folding
 * either error into one string. A text that starts with "read: " came from the reader, a bare
 * limit text from the validator. The later tests call the stages directly and compare the
 * resulting values.
 */
#include <gtest/gtest.h>

#include <string>

#include "app/zerez/edit/Selection.h"

using namespace app::zerez::edit;
using platform::Json;

namespace {

Json leaf() { return Json { { "kind", "favourite" } }; }

// Each round puts the previous value inside a new "not" rule, so leaf() with times 2 becomes
// not(not(favourite)), and zero gives the value back unchanged. The inner value is copied each
// round, which suits the small counts used here.
Json wrap_not(Json inner, int times)
{
    for (int i = 0; i < times; ++i)
        inner = Json { { "kind", "not" }, { "value", inner } };
    return inner;
}

Json query_with(Json filters) { return Json { { "filters", std::move(filters) } }; }

// The limit text of a query, or "ok".
std::string query_outcome(const Json& q)
{
    auto read = deserialize_book_query(q);
    if (!read)
        return "read: " + read.error();
    auto v = validate_book_query(std::move(read).value());
    return v ? "ok" : std::string(v.error());
}

std::string selection_outcome(const Json& s)
{
    auto read = deserialize_book_selection(s);
    if (!read)
        return "read: " + read.error();
    auto v = validate_selection(std::move(read).value());
    return v ? "ok" : std::string(v.error());
}

// Placed directly in "filters", n leaves are n nodes, since the list itself is not counted. Inside
// an "any" rule they make n + 1, because that rule counts too.
Json n_leaves(std::size_t n)
{
    Json a = Json::array();
    for (std::size_t i = 0; i < n; ++i)
        a.push_back(leaf());
    return a;
}

Json ids(std::size_t n)
{
    Json a = Json::array();
    for (std::size_t i = 0; i < n; ++i)
        a.push_back(static_cast<int64_t>(i + 1));
    return a;
}

// n counts repeats, not bytes: 250 repeats of a two-byte letter give 500 bytes. The search cases
// use this to show that the limit is measured in bytes.
std::string letters(std::size_t n, const std::string& letter)
{
    std::string s;
    for (std::size_t i = 0; i < n; ++i)
        s += letter;
    return s;
}

} // namespace

TEST(QueryLimits, EachLimitPassesAtItsBoundAndFailsOnePast)
{
    Json any255 = Json { { "kind", "any" }, { "value", n_leaves(255) } };
    Json any256 = Json { { "kind", "any" }, { "value", n_leaves(256) } };
    // An "any" rule has depth 1 even when its list is empty, so six "not" rules around it reach
    // depth 7, the deepest allowed. A leaf has depth 0 and can take seven.
    Json deep_any = wrap_not(Json { { "kind", "any" }, { "value", Json::array() } }, 6);
    // The last two cases break two limits at once and pin which one is reported. A chain of 10
    // nodes with depth 9 beside a group of 301 nodes is refused for its count, and depth 8 is
    // reported before a search of 600 bytes. In the three-byte case 167 letters make 501 bytes,
    // one too many.
    struct Case {
        const char* name;
        Json query;
        std::string outcome;
    } cases[] = {
        { "256 leaves", query_with(n_leaves(256)), "ok" },
        { "257 leaves", query_with(n_leaves(257)), "too many filters" },
        { "any of 255", query_with(Json::array({ any255 })), "ok" },
        { "any of 256", query_with(Json::array({ any256 })), "too many filters" },
        { "seven not", query_with(Json::array({ wrap_not(leaf(), 7) })), "ok" },
        { "eight not", query_with(Json::array({ wrap_not(leaf(), 8) })), "filter too deep" },
        { "empty any in six not", query_with(Json::array({ deep_any })), "ok" },
        { "empty any in seven not", query_with(Json::array({ wrap_not(deep_any, 1) })), "filter too deep" },
        { "500 bytes", Json { { "search", letters(500, "a") } }, "ok" },
        { "501 bytes", Json { { "search", letters(501, "a") } }, "search too long" },
        { "250 two-byte", Json { { "search", letters(250, "\xc3\xa9") } }, "ok" },
        { "251 two-byte", Json { { "search", letters(251, "\xc3\xa9") } }, "search too long" },
        { "167 three-byte", Json { { "search", letters(167, "\xe2\x82\xac") } }, "search too long" },
        { "too many before too deep",
            query_with(Json::array({ wrap_not(leaf(), 9), Json { { "kind", "any" }, { "value", n_leaves(300) } } })), "too many filters" },
        { "deep before long search", Json { { "filters", Json::array({ wrap_not(leaf(), 8) }) }, { "search", letters(600, "a") } },
            "filter too deep" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(query_outcome(c.query), c.outcome) << c.name;
}

TEST(QueryLimits, CraftedNestingIsNotFollowedPastTheLimit)
{
    // Far deeper than any stack would take if followed one call per level,
    // and with a wrong kind deep down that is never read.
    auto nested = [](int levels) {
        Json deep = Json { { "kind", "no such kind" } };
        // Builds the positional form, ["not", inner]. Moving the chain into each new level keeps a
        // build of 50000 levels linear; a copy would walk the whole chain again every time.
        for (int i = 0; i < levels; ++i) {
            Json next = Json::array();
            next.push_back("not");
            next.push_back(std::move(deep));
            deep = std::move(next);
        }
        Json filters = Json::array();
        filters.push_back(std::move(deep));
        Json q = Json::object();
        q["filters"] = std::move(filters);
        return q;
    };
    // 200 levels and the innermost rule stay within 256 nodes, so depth is reported; 50000 levels
    // also break the node limit, which takes precedence. Neither text starts with "read: ", so the
    // reader accepted both although the innermost kind is unknown.
    EXPECT_EQ(query_outcome(nested(200)), "filter too deep");
    EXPECT_EQ(query_outcome(nested(50000)), "too many filters");

    // A flood of rules below the limit still counts as too many.
    Json wide = Json { { "kind", "any" }, { "value", n_leaves(400) } };
    // 400 leaves, their "any" and nine "not" rules make 410 nodes at depth 10. Both limits are
    // broken and the count is the one reported.
    EXPECT_EQ(query_outcome(query_with(Json::array({ wrap_not(wide, 9) }))), "too many filters");
}

TEST(SelectionLimits, ListsAreMeasuredOneByOne)
{
    Json q = Json::object();
    // The two lists hold 200000 ids together and still pass, so 100000 is the bound for each list
    // and not for their sum.
    EXPECT_EQ(selection_outcome(Json { { "query", q }, { "include", ids(100000) }, { "exclude", ids(100000) } }), "ok");
    EXPECT_EQ(selection_outcome(Json { { "query", q }, { "include", ids(100001) } }), "selection too large");
    EXPECT_EQ(selection_outcome(Json { { "query", q }, { "all", true }, { "exclude", ids(100001) } }), "selection too large");
    // Size comes before the query's own limits.
    EXPECT_EQ(selection_outcome(Json { { "query", query_with(n_leaves(300)) }, { "include", ids(100001) } }), "selection too large");
    EXPECT_EQ(selection_outcome(Json { { "query", query_with(n_leaves(300)) } }), "too many filters");
}

TEST(QueryReader, DefaultsAndValidatedForm)
{
    // Only "query" is required in a selection. An empty object there reads as a default-built
    // BookQuery, while "all" and "include" fall back to false and empty.
    auto s = validate_selection(deserialize_book_selection(Json { { "query", Json::object() } }).value());
    ASSERT_TRUE(s);
    EXPECT_EQ(s->query, library::BookQuery {});
    EXPECT_FALSE(s->all);
    EXPECT_TRUE(s->include.empty());

    // The input mixes forms the reader must accept: "value" before "kind", one filter as a
    // positional pair, null for "search" and for the value of "duplicates", and an unknown key
    // "extra" that is ignored.
    auto q = validate_book_query(deserialize_book_query(Json::parse(
                                                            R"({"kind":"comic","trash":true,"search":null,"sort":"last_read","reverse":true,
        "filters":[{"value":3,"kind":"author"},["status","set_aside"],{"kind":"any","value":[{"kind":"min_rating","value":0},{"kind":"duplicates","value":null}]},
        {"kind":"not","value":{"kind":"missing","value":"isbn"}},{"kind":"text","value":"sea"}],"extra":1})"))
                                     .value());
    ASSERT_TRUE(q);
    library::BookQuery want;
    want.kind = library::BookKind::comic;
    want.trash = true;
    want.sort = library::BookSort::last_read;
    want.reverse = true;
    want.filters = { library::Filter::row(library::FilterKind::author, 3), library::Filter::of_status(library::ReadingStatus::set_aside),
        library::Filter::any({ library::Filter::rating_at_least(0), library::Filter::flag(library::FilterKind::duplicates) }),
        library::Filter::not_(library::Filter::lacking(library::MissingField::isbn)),
        library::Filter::word(library::FilterKind::text, "sea") };
    EXPECT_EQ(*q, want);

    // Positional forms, with trailing fields left out.
    auto p = validate_book_query(deserialize_book_query(Json::parse(R"([null,false,[["favourite",null]],"x"])")).value());
    ASSERT_TRUE(p);
    EXPECT_EQ(p->kind, library::BookKind::book);
    EXPECT_EQ(p->search, std::optional<std::string>("x"));
    EXPECT_EQ(p->sort, library::BookSort::title);
    EXPECT_TRUE(deserialize_book_query(Json::array()));
    auto sel = deserialize_book_selection(Json::parse(R"([{}, true, [], [4, 5]])"));
    ASSERT_TRUE(sel);
    EXPECT_TRUE(sel->all);
    EXPECT_EQ(sel->exclude, (std::vector<int64_t> { 4, 5 }));
}

TEST(QueryReader, RefusalsNameWhatWasWrong)
{
    // Each case looks for a fragment of the message, not the whole text. The numbers sit just
    // outside their type: 256 and -1 for an eight-bit rating, 9223372036854775808 for a signed
    // 64-bit id. A positional pair needs both places, even for "favourite", whose object form may
    // leave the value out.
    struct Case {
        const char* json;
        const char* contains;
    } cases[] = {
        { R"({"kind":"comics"})", "`book`, `comic`" },
        { R"({"sort":"date"})", "`custom`, `title`, `author`, `series`, `added`, `last_read`, `rating`" },
        { R"({"filters":[{"kind":"colour","value":1}]})", "`duplicates`, `any`, `not`, `text`" },
        { R"({"filters":[{"value":1}]})", "missing field `kind`" },
        { R"({"filters":[{"kind":"tag"}]})", "missing field `value`" },
        { R"({"filters":[{"kind":"favourite","value":true}]})", "invalid type" },
        { R"({"filters":[["favourite"]]})", "invalid length 1" },
        { R"({"filters":[{"kind":"min_rating","value":256}]})", "integer `256`" },
        { R"({"filters":[{"kind":"min_rating","value":-1}]})", "integer `-1`" },
        { R"({"filters":[{"kind":"tag","value":1.5}]})", "floating point" },
        { R"({"filters":[{"kind":"tag","value":9223372036854775808}]})", "integer `9223372036854775808`" },
        { R"({"filters":[{"kind":"status","value":"done"}]})", "`set_aside`" },
        { R"({"filters":null})", "invalid type: null" },
        { R"({"trash":"yes"})", "invalid type" },
        { R"([null,false,[],null,"title",false,1])", "invalid length 7" },
    };
    for (const auto& c : cases) {
        auto r = deserialize_book_query(Json::parse(c.json));
        ASSERT_FALSE(r) << c.json;
        EXPECT_NE(r.error().find(c.contains), std::string::npos) << c.json << " -> " << r.error();
    }
    // An empty array is refused as a selection but accepted as a query, because the query is the
    // one part of a selection that has no default.
    struct SelCase {
        const char* json;
        const char* contains;
    } sel_cases[] = {
        { R"({"all":true})", "missing field `query`" },
        { R"([])", "invalid length 0" },
        { R"({"query":{},"include":null})", "invalid type: null" },
        { R"({"query":{},"include":["1"]})", "invalid type: string" },
    };
    for (const auto& c : sel_cases) {
        auto r = deserialize_book_selection(Json::parse(c.json));
        ASSERT_FALSE(r) << c.json;
        EXPECT_NE(r.error().find(c.contains), std::string::npos) << c.json << " -> " << r.error();
    }
}

TEST(SelectionArg, RefusedWithTheShellsArgumentText)
{
    // One call object serves three rounds, each with new arguments. The refusal holds a variant,
    // and std::get throws if it carries something other than plain text.
    app::ipc::Call call;
    call.command = "zerez_selection_count";
    call.label = "reader-0123";
    call.arguments = Json::object();
    auto missing = parse_selection_arg(call, call.command);
    ASSERT_FALSE(missing);
    EXPECT_EQ(std::get<std::string>(missing.error().value),
        "invalid args `selection` for command `zerez_selection_count`: "
        "command zerez_selection_count missing required key selection");
    call.arguments = Json { { "selection", Json { { "query", Json { { "kind", "comics" } } } } } };
    auto bad = parse_selection_arg(call, call.command);
    ASSERT_FALSE(bad);
    EXPECT_TRUE(std::get<std::string>(bad.error().value)
                    .starts_with("invalid args `selection` for command "
                                 "`zerez_selection_count`: unknown variant `comics`"));
    call.arguments = Json { { "selection", Json { { "query", Json::object() }, { "all", true } } } };
    auto good = parse_selection_arg(call, call.command);
    ASSERT_TRUE(good);
    EXPECT_TRUE(good->all);
}

TEST(ConvertTarget, NamesAndOneKeyForm)
{
    EXPECT_EQ(parse_convert_target("epub").value(), library::ConvertTarget::epub);
    EXPECT_EQ(parse_convert_target("kepub").value(), library::ConvertTarget::kepub);
    // A default-built Json is null and counts as no second argument, while the number 1 in the
    // same place is refused.
    Json null_value;
    EXPECT_EQ(parse_convert_target("azw3", &null_value).value(), library::ConvertTarget::azw3);
    Json one = 1;
    EXPECT_FALSE(parse_convert_target("azw3", &one));
    auto r = parse_convert_target("EPUB");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("`epub`, `kepub`, `azw3`"), std::string::npos);
}

TEST(FilterTrees, CountsAndDepths)
{
    using library::Filter;
    EXPECT_EQ(count_filter_nodes(Filter::any({})), 1u);
    EXPECT_EQ(filter_depth(Filter::any({})), 1u);
    EXPECT_EQ(filter_depth(Filter::flag(library::FilterKind::favourite)), 0u);
    // The four nodes are any, not, favourite and tag. The longest path passes through two rules
    // that hold others, any and not, and the leaf adds nothing, so the depth is 2.
    auto tree = Filter::any({ Filter::not_(Filter::flag(library::FilterKind::favourite)), Filter::row(library::FilterKind::tag, 1) });
    EXPECT_EQ(count_filter_nodes(tree), 4u);
    EXPECT_EQ(filter_depth(tree), 2u);
}
