#pragma once
// Named points inside multi-step file and database work. Fault tests install a
// hook that kills the process at one of them; without a hook they cost nothing.

#include <string_view>

namespace library {

using KillPointHook = void (*)(std::string_view name);
void set_kill_point_hook(KillPointHook hook);
void kill_point(std::string_view name);

} // namespace library
