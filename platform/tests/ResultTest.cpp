/*
 * Exercises Result through small helpers: a plain value, an error, a void success and a move-only
 * value, with ZB_TRY chaining two calls.
 */
#include "platform/Result.h"

#include <memory>
#include <string>

#include <gtest/gtest.h>

using platform::err;
using platform::Result;

namespace {

Result<int, std::string> parse_digit(char c)
{
    if (c < '0' || c > '9')
        return err(std::string("not a digit"));
    return c - '0';
}

Result<int, std::string> sum_two(const char* s)
{
    // On failure ZB_TRY returns the error from sum_two itself, so for "3x" the second call ends
    // the function and the addition is never reached.
    int a = ZB_TRY(parse_digit(s[0]));
    int b = ZB_TRY(parse_digit(s[1]));
    return a + b;
}

Result<void, std::string> check(bool good)
{
    if (!good)
        return err(std::string("bad"));
    return {};
}

Result<std::unique_ptr<int>, std::string> move_only() { return std::make_unique<int>(7); }

} // namespace

TEST(Result, TryPassesValuesAndStopsAtFirstError)
{
    EXPECT_EQ(sum_two("34").value(), 7);
    auto r = sum_two("3x");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "not a digit");
}

TEST(Result, VoidAndMoveOnlyValues)
{
    EXPECT_TRUE(check(true).ok());
    EXPECT_EQ(check(false).error(), "bad");
    auto p = move_only();
    ASSERT_TRUE(p.ok());
    // A unique_ptr can't be copied, hence the move before value().
    EXPECT_EQ(*std::move(p).value(), 7);
}
