#pragma once
// When the program asks the update feed, and what it does with the answer.

#include <cstdint>
#include <string>
#include <string_view>

#include "app/ipc/AppHandle.h"
#include "app/updates/UpdateStatus.h"

namespace app::updates {

inline constexpr std::int64_t kCheckEverySeconds = 86400;

// The feed's folder: the template up to its first "{{", cut after the last "/".
std::string update_folder(std::string_view endpoint_template);
// The download URL lies in the folder (byte for byte) and the folder is deep enough.
bool in_update_folder(std::string_view url, std::string_view folder);

// Whether a pass of the update thread checks.
bool pass_checks(bool first_pass, bool update_check, std::uint64_t now, std::uint64_t asked);

// One whole check, with any download it starts; the status afterwards.
UpdateStatus check_for_update(ipc::AppHandle& app, bool manual);

// The body of the thread "app-updates": never returns.
[[noreturn]] void run_update_thread(ipc::AppHandle& app);

// Starts "app-updates" when updates are available; a failure is one line on stderr.
void start_update_thread(ipc::AppHandle& app);

} // namespace app::updates
