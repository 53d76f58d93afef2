/*
 * Builds the startup record: one directive table becomes two content security policies, the
 * updater's settings go in as JSON, the packed assets are moved in and the shared permissions are
 * pointed to. read_updater_settings works the other way, taking the endpoint and key back out of
 * such JSON and giving nothing if a part is unusable.
 */
#include "app/config/AppContext.h"

#include <utility>

namespace app::config {

namespace {

struct Directive {
    std::string_view name;
    std::string_view sources;
};

// Both policies come from this table, so an edit here changes production and development alike.
// The table's order is the order in the output.
constexpr Directive kCommon[] = {
    { "default-src", "'self'" },
    { "script-src", "'self'" },
    { "style-src", "'self' 'unsafe-inline' blob:" },
    { "img-src", "'self' blob: data: zbcover: http://zbcover.localhost" },
    { "font-src", "'self' blob: data:" },
    { "media-src", "blob:" },
    { "connect-src", "ipc: http://ipc.localhost zobook://localhost http://zobook.localhost" },
    { "frame-src", "blob:" },
    { "child-src", "blob:" },
    { "worker-src", "blob:" },
    { "object-src", "'none'" },
    { "base-uri", "'none'" },
    { "form-action", "'none'" },
};

// Writes each directive as its name, a space and its sources, with "; " between directives and
// none at the end.
std::string join(bool development)
{
    std::string out;
    for (const auto& d : kCommon) {
        if (!out.empty())
            out += "; ";
        out += d.name;
        out += ' ';
        out += d.sources;
        // Must follow the sources directly, before the next separator, so that the development
        // server's web socket joins connect-src and no other directive.
        if (development && d.name == "connect-src")
            out += " ws://localhost:1420";
    }
    // Only the production policy limits which pages may frame the application, to its own two
    // origin forms.
    if (!development) {
        out += "; frame-ancestors ";
        out += kPageOrigin;
        out += ' ';
        out += kPageHttpOrigin;
    }
    return out;
}

// Update signing key of this program (a minisign public key file, Base64).
constexpr std::string_view kUpdatePublicKey
    = "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgRDkxQUExMUQ4NUJDRjUzQgpSV1E3OWJ5RkhhRWEyWGNaOXROSzQvcEM3"
      "dm9uYVgyWGw1V1d1eWRKdkp0LzEzQTN2a29SZXpITA==";

} // namespace

std::string production_policy() { return join(false); }
std::string development_policy() { return join(true); }

AppContext generate_context(AssetTable assets)
{
    AppContext ctx;
    ctx.config.production_policy = production_policy();
    ctx.config.development_policy = development_policy();
    ctx.config.plugins["updater"] = {
        { "endpoints", { "https://updates.zolva.app/zerez/{{target}}-{{arch}}/latest.json" } },
        { "pubkey", kUpdatePublicKey },
        { "requireSignedVersion", true },
        { "windows", { { "installMode", "passive" } } },
    };
    ctx.assets = std::move(assets);
    // The context does not own the permissions; it keeps the address of the object that
    // permissions() returns by reference.
    ctx.permissions = &permissions();
    return ctx;
}

std::optional<UpdaterEndpoint> read_updater_settings(const platform::Json& plugins)
{
    // Presence and type are tested before each value is read, because a const object cannot gain a
    // missing member on lookup.
    if (!plugins.is_object() || !plugins.contains("updater"))
        return std::nullopt;
    const auto& u = plugins["updater"];
    if (!u.is_object() || !u.contains("pubkey") || !u["pubkey"].is_string() || !u.contains("endpoints"))
        return std::nullopt;
    const auto& eps = u["endpoints"];
    // Only the first endpoint is checked and used; later entries are ignored.
    if (!eps.is_array() || eps.empty() || !eps[0].is_string())
        return std::nullopt;
    std::string key = u["pubkey"].get<std::string>();
    auto first = key.find_first_not_of(" \t\r\n");
    auto last = key.find_last_not_of(" \t\r\n");
    // For " abc\n" first is 1 and last is 3, so substr(1, 3) keeps "abc". A key of nothing but
    // blanks becomes an empty string, and the endpoint is still returned.
    key = first == std::string::npos ? std::string() : key.substr(first, last - first + 1);
    return UpdaterEndpoint { eps[0].get<std::string>(), key };
}

} // namespace app::config
