#include "app/events/ScriptHooks.h"

namespace app::events {

std::string_view hook_prefix(ScriptHook hook)
{
    switch (hook) {
    case ScriptHook::Caption:
        return "window.__zoCaption?.(";
    case ScriptHook::Speech:
        return "window.__zoSpeech?.(";
    case ScriptHook::Recap:
        return "window.__zoRecap?.(";
    }
    return "window.__zoCaption?.(";
}

std::string hook_script(ScriptHook hook, const platform::Json& argument)
{
    // JSON text is a script literal once the two line separators that older
    // engines refuse inside strings are escaped; json_write already replaces
    // invalid UTF-8.
    std::string script(hook_prefix(hook));
    const std::string json = platform::json_write(argument);
    for (std::size_t i = 0; i < json.size(); ++i) {
        if (json.compare(i, 2, "\xE2\x80") == 0 && i + 2 < json.size()
            && (json[i + 2] == '\xA8' || json[i + 2] == '\xA9')) {
            script += json[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
            i += 2;
        } else {
            script += json[i];
        }
    }
    script += ')';
    return script;
}

} // namespace app::events
