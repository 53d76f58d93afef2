/*
 * Checks the script text that carries a JSON value into a page callback. hook_script writes the
 * value as the argument of an optional call, so the script does nothing where the page has not
 * defined that function.
 */
#include "app/events/ScriptHooks.h"

#include <gtest/gtest.h>

#include "app/events/AppEvent.h"

using namespace app::events;
using platform::Json;

TEST(ScriptHooks, ArgumentIsAJsonLiteralInTheCall)
{
    struct Case {
        ScriptHook hook;
        Json argument;
        const char* want;
    };
    // Keys come out sorted, so active precedes hover. The last text is split before b because b is
    // a hex digit and would otherwise be read as part of the escape before it.
    const Case cases[] = {
        { ScriptHook::Caption, Json { { "hover", nullptr }, { "active", true } },
            R"(window.__zoCaption?.({"active":true,"hover":null}))" },
        { ScriptHook::Speech, Json { { "state", "playing" } }, R"(window.__zoSpeech?.({"state":"playing"}))" },
        { ScriptHook::Recap, Json(nullptr), "window.__zoRecap?.(null)" },
        // Quotes and a closing parenthesis inside texts stay inside the string.
        { ScriptHook::Recap, Json { { "t", "\"); alert(1); (\"" } }, R"(window.__zoRecap?.({"t":"\"); alert(1); (\""}))" },
        // Line separators are escaped so the literal never breaks across lines.
        { ScriptHook::Speech, Json { { "t", "a\xE2\x80\xA8" "b\xE2\x80\xA9" } }, R"(window.__zoSpeech?.({"t":"a\u2028b\u2029"}))" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(hook_script(c.hook, c.argument), c.want);
    EXPECT_EQ(kReaderCloseRequestedScript, "window.__zoReaderCloseRequested?.()");
}

TEST(ScriptHooks, CaptionHookCarriesTheEventPayload)
{
    auto caption = serialize_app_event(WindowCaptionEvent { { CaptionButton::Minimize, std::nullopt, false, true } });
    // Stops the test here on failure, since the payload below exists only in a successful result.
    ASSERT_TRUE(caption.ok());
    EXPECT_EQ(hook_script(ScriptHook::Caption, caption->payload),
        R"(window.__zoCaption?.({"active":true,"hover":"minimize","maximized":false,"pressed":null}))");
}
