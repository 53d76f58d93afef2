/*
 * Answers the update feature's platform questions on Linux. The installation kind is a
 * compile-time string mapped to an enum, running an installer is refused, and restarting is handed
 * to a callback. The metered and shutdown answers each make a fresh, blocking property read
 * through one common helper, check the type that comes back and fall back to false when there is
 * no answer.
 */
#include "app/updates/LinuxPlatform.h"

#include <string_view>

#include <gio/gio.h>

#ifndef ZB_INSTALLER_KIND
#define ZB_INSTALLER_KIND "none"
#endif

namespace app::updates {

namespace {

// One property of a system-bus service, or nothing.
GVariant* system_property(const char* service, const char* path, const char* interface, const char* name)
{
    // The caller owns the returned value and must unref it. Both failure paths clear the error and
    // give null, so callers cannot tell a missing bus from a missing service.
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    if (!bus) {
        g_clear_error(&error);
        return nullptr;
    }
    // This call waits at most 2000 ms for a reply. It consumes the floating argument tuple, which
    // therefore needs no unref.
    GVariant* reply = g_dbus_connection_call_sync(bus, service, path, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", interface, name), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
    g_object_unref(bus);
    if (!reply) {
        g_clear_error(&error);
        return nullptr;
    }
    GVariant* value = nullptr;
    // Takes a new reference to the inner value, so it survives the release of the reply below.
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    return value;
}

class LinuxUpdatePlatform final : public UpdatePlatform {
public:
    explicit LinuxUpdatePlatform(std::function<void()> restart)
        : m_restart(std::move(restart))
    {
    }
    InstallerKind kind() override { return build_installer_kind(); }
    platform::Result<void, std::string> run(std::string_view, const Release&) override
    {
        return platform::err(std::string("this installation kind is not available"));
    }
    void restart() override
    {
        if (m_restart)
            m_restart();
    }
    bool shutting_down() override { return logind_preparing_for_shutdown(); }
    bool connection_costly() override { return network_manager_says_metered(); }

private:
    std::function<void()> m_restart;
};

} // namespace

InstallerKind build_installer_kind()
{
    constexpr std::string_view k = ZB_INSTALLER_KIND;
    if (k == "nsis")
        return InstallerKind::Nsis;
    if (k == "msi")
        return InstallerKind::Msi;
    if (k == "deb")
        return InstallerKind::Deb;
    if (k == "rpm")
        return InstallerKind::Rpm;
    if (k == "appimage")
        return InstallerKind::AppImage;
    // Reached for the default "none" and for any unlisted string; case counts, so "DEB" ends here
    // too.
    return InstallerKind::None;
}

bool network_manager_says_metered()
{
    GVariant* v = system_property(
        "org.freedesktop.NetworkManager", "/org/freedesktop/NetworkManager", "org.freedesktop.NetworkManager", "Metered");
    if (!v)
        return false;
    bool metered = false;
    // g_variant_get_uint32 needs exactly this type, so any other type counts as not metered. The
    // values 2 and 4 (no, guessed no) and 0 (unknown) give false.
    if (g_variant_is_of_type(v, G_VARIANT_TYPE_UINT32)) {
        guint32 m = g_variant_get_uint32(v);
        metered = m == 1 || m == 3; // NM_METERED_YES, NM_METERED_GUESS_YES
    }
    g_variant_unref(v);
    return metered;
}

bool logind_preparing_for_shutdown()
{
    GVariant* v = system_property(
        "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PreparingForShutdown");
    if (!v)
        return false;
    bool yes = g_variant_is_of_type(v, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(v);
    g_variant_unref(v);
    return yes;
}

std::shared_ptr<UpdatePlatform> make_linux_update_platform(std::function<void()> restart)
{
    return std::make_shared<LinuxUpdatePlatform>(std::move(restart));
}

} // namespace app::updates
