#pragma once
// Scripts that reach a single window: reader windows get no events, so the
// back end calls a global hook of the page instead. The optional call makes
// a page without the hook ignore the script.

#include <string>
#include <string_view>

#include "platform/Json.h"

namespace app::events {

enum class ScriptHook : unsigned char {
    Caption, // title-bar state of a reader window
    Speech,  // read-aloud status
    Recap,   // recap progress
};

// The script text up to the JSON argument, e.g. "window.__zoCaption?.(".
std::string_view hook_prefix(ScriptHook hook);

// The hook called with `argument` written in place as a JSON literal.
std::string hook_script(ScriptHook hook, const platform::Json& argument);

// Asks a reader window to close.
inline constexpr std::string_view kReaderCloseRequestedScript = "window.__zoReaderCloseRequested?.()";

} // namespace app::events
