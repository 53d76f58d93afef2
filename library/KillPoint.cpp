/*
 * Keeps one process-wide hook that kill_point calls with the point's name, or skips when null.
 */
#include "library/KillPoint.h"

#include <atomic>

namespace library {

namespace {
std::atomic<KillPointHook> g_hook { nullptr };
}

void set_kill_point_hook(KillPointHook hook) { g_hook.store(hook); }

void kill_point(std::string_view name)
{
    if (auto hook = g_hook.load(std::memory_order_relaxed))
        hook(name);
}

} // namespace library
