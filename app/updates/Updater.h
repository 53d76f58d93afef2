#pragma once
// The program's own updater: fetches the release record from the feed,
// judges it against the running version and platform, downloads the package
// and checks its minisign signature, and hands a verified package to the
// installer of this installation kind.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/updates/Http.h"
#include "platform/Json.h"
#include "platform/Result.h"

namespace app::updates {

inline constexpr std::uint64_t kMaxFeedBytes = 1 << 20;
inline constexpr std::uint64_t kMaxPackageBytes = 512ull << 20;

enum class InstallerKind : std::uint8_t { None, Nsis, Msi, Deb, Rpm, AppImage };

std::string_view installer_kind_text(InstallerKind k);

// One release as the updater judged it: what it offers this platform.
struct Release {
    std::string version; // as the feed wrote it, without a leading "v"
    std::optional<std::string> notes; // the record's top-level notes text
    std::string target; // the platforms key that matched
    std::string download_url; // normalised
    std::string signature; // base64 of a minisign signature file
    platform::Json raw; // the record as the feed served it
};

enum class UpdaterErrorKind : std::uint8_t {
    Config, // no endpoint, or an endpoint that is not a URL
    Network,
    Status,
    InvalidRecord,
    TargetNotFound, // the one target asked for is not listed
    TargetsNotFound, // none of the fallback targets is listed
    SignatureDecode,
    SignatureInvalid,
    SignedVersionMismatch,
    SignedVersionMissing,
    Install,
    Io,
};

struct UpdaterError {
    UpdaterErrorKind kind = UpdaterErrorKind::Network;
    std::string message;

    // The feed has no entry for this platform.
    bool no_platform_entry() const
    {
        return kind == UpdaterErrorKind::TargetNotFound || kind == UpdaterErrorKind::TargetsNotFound;
    }
    // The package is not ours (or cannot be shown to be).
    bool signature_fault() const
    {
        return kind == UpdaterErrorKind::SignatureDecode || kind == UpdaterErrorKind::SignatureInvalid
            || kind == UpdaterErrorKind::SignedVersionMismatch || kind == UpdaterErrorKind::SignedVersionMissing;
    }
};

// What runs a verified package on this installation kind. On success the
// installer takes the process over and the call does not return.
class Installer {
public:
    virtual ~Installer() = default;
    virtual InstallerKind kind() = 0;
    virtual platform::Result<void, std::string> run(std::string_view package, const Release& release) = 0;
};

struct UpdaterSettings {
    std::vector<std::string> endpoints; // templates with {{target}}, {{arch}}, {{current_version}}
    std::string pubkey; // base64 of a minisign public-key file
    bool require_signed_version = true;
    std::chrono::seconds timeout { 30 };
    std::vector<std::pair<std::string, std::string>> headers;
    std::string current_version;
    std::string target_os = "linux";
    std::string arch = "x86_64";
    InstallerKind installer = InstallerKind::None;
    // Runs right before the installer takes over.
    std::function<void()> before_exit;
};

using DownloadProgress = std::function<void(std::size_t piece, std::optional<std::uint64_t> content_length)>;

class Updater {
public:
    Updater(UpdaterSettings settings, std::shared_ptr<HttpClient> http, std::shared_ptr<Installer> installer);

    // Asks the feed: a newer release for this platform, nothing newer, or an error.
    platform::Result<std::optional<Release>, UpdaterError> check();
    // The same judgement on a record already at hand (a kept manifest).
    platform::Result<std::optional<Release>, UpdaterError> judge(const platform::Json& record) const;

    // Downloads the package and checks its signature before handing it back.
    platform::Result<std::string, UpdaterError> download(const Release& release, const DownloadProgress& progress);
    platform::Result<void, UpdaterError> verify(std::string_view package, const Release& release) const;
    // Runs the before-exit action, then the installer; returns only on failure.
    platform::Result<void, UpdaterError> install(std::string_view package, const Release& release);

    const UpdaterSettings& settings() const { return m_settings; }
    // The platforms keys tried, most specific first.
    std::vector<std::string> targets() const;

private:
    UpdaterSettings m_settings;
    std::shared_ptr<HttpClient> m_http;
    std::shared_ptr<Installer> m_installer;
};

// Fails with Config when there is no endpoint.
platform::Result<std::unique_ptr<Updater>, UpdaterError> make_updater(
    UpdaterSettings settings, std::shared_ptr<HttpClient> http, std::shared_ptr<Installer> installer);

} // namespace app::updates
