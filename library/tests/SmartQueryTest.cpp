/*
 * Checks the JSON text of a smart collection's BookQuery and the rules a query must meet.
 * smart_query_to_json and smart_query_from_json are tested as a pair, the writer against exact
 * bytes and the reader for what it tolerates and refuses. check_smart_query is a separate step
 * that trims the search and limits size, depth and content. The reader therefore accepts queries
 * that the check turns down, such as one with an empty any rule.
 */
#include "library/BookQuery.h"
#include "library/SmartCheck.h"

#include <gtest/gtest.h>

using namespace library;

namespace {

// Builds a query from edge values: a negative id, the largest 64-bit id, a trailing space, an
// empty word and an empty any. It tests the JSON form alone; check_smart_query would refuse it for
// its collection rule.
BookQuery every_rule()
{
    BookQuery q;
    q.kind = BookKind::comic;
    q.trash = true;
    // Tab, quote, backslash and the control character must be escaped in JSON, while the accented
    // letters are expected to stay as plain UTF-8.
    q.search = "tab\there \"quoted\" back\\slash \x01 Ünï";
    q.sort = BookSort::last_read;
    q.reverse = true;
    q.filters = { Filter::row(FilterKind::author, -5), Filter::row(FilterKind::series, INT64_MAX),
        Filter::row(FilterKind::tag, 3), Filter::row(FilterKind::collection, 4), Filter::word(FilterKind::format, "EPUB "),
        Filter::word(FilterKind::language, ""), Filter::of_status(ReadingStatus::set_aside), Filter::lacking(MissingField::language),
        Filter::flag(FilterKind::favourite), Filter::rating_at_least(255), Filter::flag(FilterKind::duplicates),
        Filter::any({ Filter::not_(Filter::of_status(ReadingStatus::reading)), Filter::any({}) }),
        Filter::word(FilterKind::text, "a\nb") };
    return q;
}

} // namespace

TEST(SmartQueryJson, WritesTheStoredTextByteForByte)
{
    // Comparing whole strings fixes key order and spacing as well as the values. A query without a
    // search has no search key at all.
    EXPECT_EQ(smart_query_to_json(BookQuery {}), R"({"kind":"book","trash":false,"filters":[],"sort":"title","reverse":false})");
    BookQuery q;
    q.kind = BookKind::comic;
    q.sort = BookSort::added;
    q.reverse = true;
    q.filters = { Filter::row(FilterKind::author, 12), Filter::not_(Filter::of_status(ReadingStatus::finished)) };
    EXPECT_EQ(smart_query_to_json(q),
        R"({"kind":"comic","trash":false,"filters":[{"kind":"author","value":12},{"kind":"not","value":{"kind":"status","value":"finished"}}],"sort":"added","reverse":true})");
    // Rules that need no value, such as favourite and duplicates, are written with their kind
    // alone. The search, when set, goes between filters and sort.
    EXPECT_EQ(smart_query_to_json(every_rule()),
        "{\"kind\":\"comic\",\"trash\":true,\"filters\":[{\"kind\":\"author\",\"value\":-5},{\"kind\":\"series\",\"value\":"
        "9223372036854775807},{\"kind\":\"tag\",\"value\":3},{\"kind\":\"collection\",\"value\":4},{\"kind\":\"format\","
        "\"value\":\"EPUB \"},{\"kind\":\"language\",\"value\":\"\"},{\"kind\":\"status\",\"value\":\"set_aside\"},{\"kind\":"
        "\"missing\",\"value\":\"language\"},{\"kind\":\"favourite\"},{\"kind\":\"min_rating\",\"value\":255},{\"kind\":"
        "\"duplicates\"},{\"kind\":\"any\",\"value\":[{\"kind\":\"not\",\"value\":{\"kind\":\"status\",\"value\":\"reading\"}},"
        "{\"kind\":\"any\",\"value\":[]}]},{\"kind\":\"text\",\"value\":\"a\\nb\"}],\"search\":\"tab\\there \\\"quoted\\\" "
        "back\\\\slash \\u0001 Ünï\",\"sort\":\"last_read\",\"reverse\":true}");
    // A search that is set but empty is still written, which keeps it distinct from no search when
    // the text is read back.
    BookQuery empty_search;
    empty_search.search = "";
    EXPECT_NE(smart_query_to_json(empty_search).find(",\"search\":\"\","), std::string::npos);
}

TEST(SmartQueryJson, ReadsBackWhatItWrites)
{
    // Each sort order goes through the full query, so its written name must also be one the reader
    // knows.
    for (auto sort : { BookSort::custom, BookSort::title, BookSort::author, BookSort::series, BookSort::added, BookSort::last_read,
             BookSort::rating }) {
        BookQuery q = every_rule();
        q.sort = sort;
        auto back = smart_query_from_json(smart_query_to_json(q));
        ASSERT_TRUE(back) << back.error().message;
        EXPECT_EQ(*back, q);
    }
    // Four statuses times six missing fields make 24 queries. The missing field sits inside a not,
    // so nested rules are read back too.
    for (auto s : { ReadingStatus::unread, ReadingStatus::reading, ReadingStatus::finished, ReadingStatus::set_aside })
        for (auto m : { MissingField::cover, MissingField::description, MissingField::series, MissingField::isbn,
                 MissingField::author, MissingField::language }) {
            BookQuery q;
            q.filters = { Filter::of_status(s), Filter::not_(Filter::lacking(m)) };
            EXPECT_EQ(*smart_query_from_json(smart_query_to_json(q)), q);
        }
}

TEST(SmartQueryJson, ReaderAcceptsAndRefuses)
{
    // Missing keys take the values of a default BookQuery, and white space around the object is
    // ignored.
    EXPECT_EQ(*smart_query_from_json(" {} \n"), BookQuery {});
    // A null search means none, while an empty string stays an empty string. Other keys do not
    // share this: a null kind or reverse is refused below.
    EXPECT_FALSE(smart_query_from_json("{\"search\":null}")->search);
    EXPECT_EQ(smart_query_from_json("{\"search\":\"\"}")->search, std::optional<std::string>(""));
    // The value may come before the kind, so the reader cannot interpret it until it has seen the
    // whole rule.
    EXPECT_EQ(*smart_query_from_json(R"({"filters":[{"value":12,"kind":"author"}]})"),
        *smart_query_from_json(R"({"filters":[{"kind":"author","value":12}]})"));
    EXPECT_EQ(*smart_query_from_json(R"({"filters":[{"kind":"favourite","value":null}]})"),
        *smart_query_from_json(R"({"filters":[{"kind":"favourite"}]})"));
    // Unknown keys are skipped with everything nested in them, both in the query and in a rule.
    EXPECT_TRUE(smart_query_from_json(R"({"extra":{"a":[1,{"b":2}]},"filters":[{"kind":"tag","value":1,"note":[true]}]})"));
    EXPECT_TRUE(smart_query_from_json(R"({"filters":[{"kind":"any","value":[]}]})"));

    // Names are case-sensitive, repeated keys are errors, and numbers must be integers within
    // range. So 9223372036854775808 fails for being one above the largest 64-bit id, 12.0 for its
    // decimal point and 256 for exceeding the largest rating value, 255.
    const char* refused[] = {
        "",
        "[]",
        "{} x",
        R"({"kind":"Book"})",
        R"({"sort":"Title"})",
        R"({"trash":1})",
        R"({"reverse":null})",
        R"({"kind":null})",
        R"({"search":3})",
        R"({"filters":{}})",
        R"({"kind":"book","kind":"book"})",
        R"({"filters":[{"kind":"favourite","value":true}]})",
        R"({"filters":[{"kind":"author"}]})",
        R"({"filters":[{"value":1}]})",
        R"({"filters":[{"kind":"author","value":9223372036854775808}]})",
        R"({"filters":[{"kind":"author","value":12.0}]})",
        R"({"filters":[{"kind":"author","value":"12"}]})",
        R"({"filters":[{"kind":"min_rating","value":256}]})",
        R"({"filters":[{"kind":"min_rating","value":-1}]})",
        R"({"filters":[{"kind":"status","value":"set aside"}]})",
        R"({"filters":[{"kind":"missing","value":"Cover"}]})",
        R"({"filters":[{"kind":"nope","value":1}]})",
        R"({"filters":[{"kind":"not","value":[]}]})",
        R"({"filters":[{"kind":"tag","value":1,"value":2}]})",
        R"({"filters":[1]})",
    };
    for (const char* text : refused)
        EXPECT_FALSE(smart_query_from_json(text)) << text;
}

TEST(SmartQueryJson, NestingIsBoundedWhileReading)
{
    // Wraps one favourite rule in n nots, which gives n + 1 nested rules.
    auto nots = [](int n) {
        std::string s = "{\"filters\":[";
        for (int i = 0; i < n; ++i)
            s += "{\"kind\":\"not\",\"value\":";
        s += "{\"kind\":\"favourite\"}";
        for (int i = 0; i < n; ++i)
            s += "}";
        return s + "]}";
    };
    // The query is level 1, its rule list level 2, each rule one level more.
    EXPECT_TRUE(smart_query_from_json(nots(124)));
    // With 124 nots there are 125 rules, on levels 3 to 127, and that is still read. One more
    // reaches level 128 and is refused.
    EXPECT_FALSE(smart_query_from_json(nots(125)));
    // The limit has to apply during parsing: checked only afterwards, this depth could exhaust the
    // stack first.
    EXPECT_FALSE(smart_query_from_json(nots(100000)));
}

TEST(SmartCheck, ShapesTheStoredQuery)
{
    // A stored query comes back with its search trimmed and the trash flag cleared, whatever the
    // caller set.
    BookQuery q;
    q.trash = true;
    q.search = "  word  ";
    auto r = check_smart_query(q);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->search, std::optional<std::string>("word"));
    EXPECT_FALSE(r->trash);

    BookQuery blanks;
    blanks.search = " \t ";
    // The rule is needed here because the blank search counts as none, and a query with neither is
    // refused.
    blanks.filters = { Filter::row(FilterKind::author, 1) };
    EXPECT_FALSE(check_smart_query(blanks)->search);
}

TEST(SmartCheck, RefusesWithItsSixMessages)
{
    // Puts the rule under the given number of nots, so it sits at nesting level levels + 1. The
    // depths in the case names count the nots, not the rule inside.
    auto under_nots = [](int levels, Filter f) {
        for (int i = 0; i < levels; ++i)
            f = Filter::not_(std::move(f));
        return f;
    };
    auto deep = [&](int levels) { return under_nots(levels, Filter::row(FilterKind::author, 1)); };
    auto rules = [](std::size_t n, Filter f) { return std::vector<Filter>(n, f); };
    auto query = [](std::vector<Filter> f, std::optional<std::string> search = std::nullopt) {
        BookQuery q;
        q.filters = std::move(f);
        q.search = std::move(search);
        return q;
    };
    const Filter author = Filter::row(FilterKind::author, 1);
    const Filter collection = Filter::row(FilterKind::collection, 1);
    struct Case {
        const char* name;
        BookQuery q;
        const char* message; // nullptr: accepted
    };
    // Search length is counted in bytes: 250 two-byte letters make 500 and pass, 251 make 502 and
    // fail. A text rule is measured untrimmed, so 499 letters and two spaces are 501. Eight nested
    // levels are allowed, and an any counts as a rule itself, so one holding 255 rules reaches the
    // limit of 256. Several cases break two rules at once and pin which message wins: search
    // length comes before a collection reference, and that comes before the rule count.
    const std::vector<Case> cases = {
        { "blank search only", query({}, "   "), "smart collection needs at least one rule" },
        { "nothing", query({}), "smart collection needs at least one rule" },
        { "500 bytes", query({}, "  " + std::string(500, 'a') + "  "), nullptr },
        { "501 bytes", query({}, std::string(501, 'a')), "search text too long" },
        { "250 two-byte letters", query({}, [] { std::string s; for (int i = 0; i < 250; ++i) s += "é"; return s; }()), nullptr },
        { "251 two-byte letters", query({}, [] { std::string s; for (int i = 0; i < 251; ++i) s += "é"; return s; }()),
            "search text too long" },
        { "text rule measured untrimmed", query({ Filter::word(FilterKind::text, std::string(499, 'a') + "  ") }),
            "search text too long" },
        { "depth 7", query({ deep(7) }), nullptr },
        { "depth 8", query({ deep(8) }), "smart collection query too deep" },
        { "any at depth 7 with a rule", query({ under_nots(7, Filter::any({ Filter::row(FilterKind::tag, 1) })) }),
            "smart collection query too deep" },
        { "empty any at depth 7", query({ under_nots(7, Filter::any({})) }), "empty any rule" },
        { "256 rules", query(rules(256, author)), nullptr },
        { "257 rules", query(rules(257, author)), "too many smart collection rules" },
        { "any of 255", query({ Filter::any(rules(255, author)) }), nullptr },
        { "any of 256", query({ Filter::any(rules(256, author)) }), "too many smart collection rules" },
        { "collection at top", query({ collection }), "smart collection cannot reference another collection" },
        { "collection in not", query({ Filter::not_(collection) }), "smart collection cannot reference another collection" },
        { "collection in any", query({ Filter::any({ author, collection }) }), "smart collection cannot reference another collection" },
        { "long search wins over collection", query({ collection }, std::string(600, 'x')), "search text too long" },
        { "300 collections", query(rules(300, collection)), "smart collection cannot reference another collection" },
        { "unchecked values", query({ Filter::row(FilterKind::author, 999999), Filter::rating_at_least(200),
              Filter::word(FilterKind::format, "") }),
            nullptr },
    };
    for (const auto& c : cases) {
        auto r = check_smart_query(c.q);
        if (!c.message) {
            EXPECT_TRUE(r) << c.name << ": " << (r ? "" : r.error().message);
            continue;
        }
        // Stops the test here if the query was accepted, because there would be no error to read
        // below.
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().kind, ErrorKind::invalid) << c.name;
        EXPECT_EQ(r.error().message, c.message) << c.name;
    }
}
