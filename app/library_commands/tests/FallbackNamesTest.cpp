/*
 * Checks the rules for the pair of fallback names at two levels: check_fallback_names, which
 * returns the cleaned pair or refuses it with one fixed message, and names_arg, which reads the
 * pair out of a call's arguments. The argument test builds library_open calls but never runs the
 * command, so no library is opened.
 */
#include <gtest/gtest.h>

#include "app/library_commands/FallbackNames.h"
#include "app/library_commands/tests/Harness.h"

using namespace app::library_commands;
using app::ipc::IpcErrorKind;

TEST(FallbackNames, LengthAndCleaningRules)
{
    struct Case {
        std::string author, title;
        bool accepted;
    };
    // The author and the title have the same limit: 200 characters pass, 201 do not. A title of
    // only dots and spaces counts as no title.
    const Case cases[] = {
        { std::string(200, 'a'), "Untitled", true },
        { std::string(201, 'a'), "Untitled", false },
        { "Unknown", std::string(201, 'b'), false },
        { "Unknown", " . . ", false },
        { "", "Untitled", false },
        { "Unknown", "Untitled", true },
    };
    for (const auto& c : cases) {
        auto r = check_fallback_names(library::LibraryNames { c.author, c.title });
        EXPECT_EQ(r.ok(), c.accepted) << c.author.size() << " / " << c.title;
        if (!r.ok()) {
            EXPECT_EQ(r.error().code, IpcErrorKind::InvalidRequest);
            EXPECT_EQ(r.error().message, "fallback names required");
            EXPECT_FALSE(r.error().detail.has_value());
        }
    }
    auto absent = check_fallback_names(std::nullopt);
    ASSERT_FALSE(absent.ok());
    EXPECT_EQ(absent.error().message, "fallback names required");
}

TEST(FallbackNames, StoredAsCleaned)
{
    auto r = check_fallback_names(library::LibraryNames { "Who: knows", "No?title" });
    ASSERT_TRUE(r.ok());
    // The colon becomes a spaced dash. For the question mark only its absence is required, not
    // what replaces it.
    EXPECT_EQ(r.value().unknown_author, "Who - knows");
    EXPECT_EQ(r.value().untitled.find('?'), std::string::npos);
}

TEST(FallbackNames, ArgumentForms)
{
    harness::Harness h;
    auto read = [&](platform::Json args, bool required) {
        auto c = h.call("library_open", std::move(args));
        return names_arg(c, "names", required);
    };
    auto object = read({ { "names", harness::names_json("A", "B") } }, true);
    ASSERT_TRUE(object.ok());
    EXPECT_EQ(object.value()->unknown_author, "A");
    // An array is read by position, author first and title second.
    auto array = read({ { "names", platform::Json::array({ "A", "B" }) } }, true);
    ASSERT_TRUE(array.ok());
    EXPECT_EQ(array.value()->untitled, "B");

    // When the names are optional, null and an absent key both succeed with an empty value.
    EXPECT_FALSE(read({ { "names", nullptr } }, false).value().has_value());
    EXPECT_FALSE(read(platform::Json::object(), false).value().has_value());

    auto missing = read(platform::Json::object(), true);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(std::get<std::string>(missing.error().value), "command library_open missing required key names");
    for (auto bad : { platform::Json(nullptr), platform::Json { { "unknownAuthor", "A" } }, platform::Json(3),
             platform::Json { { "unknownAuthor", "A" }, { "untitled", 5 } } }) {
        auto r = read({ { "names", bad } }, true);
        ASSERT_FALSE(r.ok()) << bad.dump();
        // A match found by rfind at position 0 is a prefix match, which leaves the wording after
        // the colon open.
        EXPECT_EQ(std::get<std::string>(r.error().value).rfind("invalid args `names` for command `library_open`: ", 0), 0u);
    }
}
