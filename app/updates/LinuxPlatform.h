#pragma once
// The update feature's platform on Linux: this build offers no installer, so
// updates are unavailable; the metered and shutdown answers come from
// NetworkManager and logind over the system bus.

#include <functional>
#include <memory>
#include <optional>

#include "app/updates/UpdatesState.h"

namespace app::updates {

// The installation kind this build was packaged as (CMake ZB_INSTALLER_KIND).
InstallerKind build_installer_kind();

// NetworkManager's "Metered" property: yes and guess-yes are costly; no
// answer (no NetworkManager, no bus) is not costly.
bool network_manager_says_metered();
// logind's "PreparingForShutdown" property; false when it cannot be asked.
bool logind_preparing_for_shutdown();

// restart: how the shell starts the program anew.
std::shared_ptr<UpdatePlatform> make_linux_update_platform(std::function<void()> restart);

} // namespace app::updates
