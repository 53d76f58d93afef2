/*
 * Keeps one process-wide version string; the first call to set it wins.
 */
#include "app/lib/AppState.h"

#include <atomic>
#include <mutex>

namespace app::lib {

namespace {
std::once_flag g_version_once;
std::string g_version;
std::atomic<bool> g_version_set { false };
} // namespace

void set_app_version(std::string version)
{
    std::call_once(g_version_once, [&] {
        g_version = std::move(version);
        // Raised last, so a reader that sees it finds the string complete.
        g_version_set = true;
    });
}

std::string app_version() { return g_version_set ? g_version : std::string("2.4.0"); }

} // namespace app::lib
