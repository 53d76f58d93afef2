/*
 * Pins down what the strict JSON reader refuses, what it keeps exact, how it counts depth, and how
 * the writer orders keys and treats numbers JSON can't express.
 */
#include "platform/Json.h"

#include <gtest/gtest.h>

using platform::json_read_strict;

TEST(JsonStrict, RefusesWhatLenientReadersAccept)
{
    struct Case {
        const char* name;
        std::string text;
    };
    // In the UTF-8 row, C3 opens a two-byte character but 28 is no continuation byte.
    const Case bad[] = {
        { "bom", "\xEF\xBB\xBF{}" },
        { "duplicate key", R"({"a":1,"a":2})" },
        { "nested duplicate", R"({"x":{"k":1,"k":1}})" },
        { "trailing text", R"({"a":1} x)" },
        { "second value", "1 2" },
        { "invalid utf-8", "\"\xC3\x28\"" },
        { "empty", "" },
        { "comment", "{/*c*/}" },
    };
    for (const auto& c : bad)
        EXPECT_FALSE(json_read_strict(c.text).ok()) << c.name;
}

TEST(JsonStrict, ReadsValidDocuments)
{
    // The value of "u" is 2^64 - 1, which neither a signed 64-bit integer nor a double can hold
    // exactly.
    auto r = json_read_strict(R"( {"b":[1,2,{"c":null}],"a":"\u00e9","n":-3.5,"u":18446744073709551615} )");
    ASSERT_TRUE(r.ok()) << r.error().message;
    const auto& j = r.value();
    EXPECT_EQ(j["b"][2]["c"], nullptr);
    EXPECT_EQ(j["a"], "\xC3\xA9");
    EXPECT_EQ(j["n"], -3.5);
    EXPECT_EQ(j["u"].get<std::uint64_t>(), 18446744073709551615ull);
    // Same key in sibling objects is fine.
    EXPECT_TRUE(json_read_strict(R"([{"k":1},{"k":2}])").ok());
}

TEST(JsonStrict, DepthLimitStopsDeepNesting)
{
    std::string deep(10000, '[');
    deep += std::string(10000, ']');
    EXPECT_FALSE(json_read_strict(deep).ok());
    // Each open bracket counts as one level: three fit a limit of 3, the fourth is refused.
    EXPECT_TRUE(json_read_strict("[[[]]]", { .max_depth = 3 }).ok());
    EXPECT_FALSE(json_read_strict("[[[[]]]]", { .max_depth = 3 }).ok());
}

TEST(JsonWrite, NonFiniteBecomesNullAndKeysSorted)
{
    // Json sorts its keys, so "a" comes out before "z"; OrderedJson below keeps the order of
    // insertion.
    platform::Json j = { { "z", 1 }, { "a", std::numeric_limits<double>::infinity() } };
    EXPECT_EQ(platform::json_write(j), R"({"a":null,"z":1})");
    platform::OrderedJson o;
    o["z"] = 1;
    o["a"] = 2;
    EXPECT_EQ(platform::json_write(o), R"({"z":1,"a":2})");
}
