#pragma once
// The one immutable record the desktop shell is built from: identity, the main
// window, the content security policies, the updater settings, the packed
// front end and the command permissions.

#include <string>
#include <string_view>
#include <vector>

#include "app/config/AssetTable.h"
#include "app/config/Permissions.h"
#include "platform/Json.h"

namespace app::config {

// The private scheme that serves the application's own pages on Linux
// (WebKitGTK refuses to register http), and its two origin forms.
inline constexpr std::string_view kPageScheme = "zolva";
inline constexpr std::string_view kPageOrigin = "zolva://localhost";
inline constexpr std::string_view kPageHttpOrigin = "http://zolva.localhost";

struct ProductInfo {
    std::string name = "Zolva Dediv";
    std::string version = "2.4.0";
    std::string authors;
    std::string description = "Zolva Dediv: a local-first e-book library";
    std::string short_name = "zolvabooks";
};

struct WindowDefinition {
    std::string label = "main";
    std::string page = "index.html";
    std::string title = "Zolva Dediv";
    int width = 1200;
    int height = 800;
    int min_width = 720;
    int min_height = 480;
    bool centred = true;
    bool visible = false;
    bool resizable = true;
    bool decorations = true;
    bool file_drop = true;
};

struct UpdaterEndpoint {
    std::string endpoint;
    std::string pubkey;
};

struct AppConfig {
    std::string product_name = "Zolva Dediv";
    std::string version = "2.4.0";
    std::string identifier = "app.zolva.dediv";
    std::vector<WindowDefinition> windows { WindowDefinition {} };
    std::string production_policy;
    std::string development_policy;
    std::vector<std::string> frozen_directives { "style-src" };
    std::string front_end_dist = "../dist";
    std::string dev_url = "http://localhost:1420/";
    std::vector<std::string> icons { "icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
        "icons/icon.ico" };
    platform::Json plugins = platform::Json::object();
};

struct AppContext {
    AppConfig config;
    ProductInfo product;
    AssetTable assets;
    const Permissions* permissions = nullptr;
};

std::string production_policy();
std::string development_policy();

// Built once at start; cannot fail.
AppContext generate_context(AssetTable assets);

// The "updater" plug-in entry: first endpoint and trimmed key, or nothing when
// any part is missing or of the wrong kind.
std::optional<UpdaterEndpoint> read_updater_settings(const platform::Json& plugins);

} // namespace app::config
