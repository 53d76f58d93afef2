#pragma once
// The application's own version and system names as the settings window
// shows them and the update check compares them.

#include <string_view>

namespace app::settings {

inline constexpr std::string_view kAppVersion = "2.4.0";
inline constexpr std::string_view kOsName = "linux";

} // namespace app::settings
