/*
 * Finds a newer release in the configured feeds, fetches its package and hands it to the
 * installer. check asks the endpoints in turn and passes the first answer that arrives to judge,
 * which validates the record and picks the entry for this platform. download takes the resulting
 * release and returns the bytes only after verify has accepted them. Failures come back as an
 * UpdaterError with a kind, while "no update" is a success without a release.
 */
#include "app/updates/Updater.h"

#include "app/updates/Minisign.h"
#include "app/updates/Semver.h"

namespace app::updates {

namespace {

using platform::Json;

platform::Result<std::optional<Release>, UpdaterError> invalid(std::string m)
{
    return platform::err(UpdaterError { UpdaterErrorKind::InvalidRecord, std::move(m) });
}

void replace_all(std::string& s, std::string_view from, std::string_view to)
{
    // The search resumes behind the inserted text, so a replacement that itself contains the
    // placeholder is not expanded again and the loop ends.
    for (auto i = s.find(from); i != std::string::npos; i = s.find(from, i + to.size()))
        s.replace(i, from.size(), to);
}

UpdaterError from_http(const HttpError& e)
{
    switch (e.kind) {
    case HttpFailure::Status:
        return { UpdaterErrorKind::Status, e.message };
    case HttpFailure::Refused:
        return { UpdaterErrorKind::Config, e.message };
    case HttpFailure::TooLarge:
    case HttpFailure::Network:
        break;
    }
    return { UpdaterErrorKind::Network, e.message };
}

} // namespace

std::string_view installer_kind_text(InstallerKind k)
{
    switch (k) {
    case InstallerKind::Nsis:
        return "nsis";
    case InstallerKind::Msi:
        return "msi";
    case InstallerKind::Deb:
        return "deb";
    case InstallerKind::Rpm:
        return "rpm";
    case InstallerKind::AppImage:
        return "appimage";
    case InstallerKind::None:
        break;
    }
    return "";
}

Updater::Updater(UpdaterSettings settings, std::shared_ptr<HttpClient> http, std::shared_ptr<Installer> installer)
    : m_settings(std::move(settings))
    , m_http(std::move(http))
    , m_installer(std::move(installer))
{
}

platform::Result<std::unique_ptr<Updater>, UpdaterError> make_updater(
    UpdaterSettings settings, std::shared_ptr<HttpClient> http, std::shared_ptr<Installer> installer)
{
    // The installer may be null, which only install reports. The HTTP client must be set, since
    // check and download call through it.
    if (settings.endpoints.empty())
        return platform::err(UpdaterError { UpdaterErrorKind::Config, "the updater has no endpoints" });
    return std::make_unique<Updater>(std::move(settings), std::move(http), std::move(installer));
}

std::vector<std::string> Updater::targets() const
{
    std::string base = m_settings.target_os + "-" + m_settings.arch;
    auto kind = installer_kind_text(m_settings.installer);
    // Without a known kind only the plain target remains. For linux, x86_64 and Deb the list is
    // "linux-x86_64-deb", then "linux-x86_64"; the specific name comes first because judge takes
    // the first one listed.
    if (kind.empty())
        return { base };
    return { base + "-" + std::string(kind), base };
}

platform::Result<std::optional<Release>, UpdaterError> Updater::judge(const Json& record) const
{
    if (!record.is_object())
        return invalid("the release record is not an object");
    auto version = record.find("version");
    if (version == record.end() || !version->is_string())
        return invalid("the release record has no version");
    auto offered = parse_semver(version->get_ref<const std::string&>());
    auto running = parse_semver(m_settings.current_version);
    if (!offered || !running)
        return invalid("the release version is not a semantic version");
    Release r;
    // Stored without a leading "v" or build metadata: "v2.5.0+7" becomes "2.5.0".
    r.version = offered->text;
    r.raw = record;
    if (auto n = record.find("notes"); n != record.end()) {
        if (n->is_string())
            r.notes = n->get<std::string>();
        else if (!n->is_null())
            return invalid("the release notes are not text");
    }
    // Only the type of the date is checked; its value stays in raw.
    if (auto d = record.find("pub_date"); d != record.end() && !d->is_string() && !d->is_null())
        return invalid("the release date is not text");
    auto platforms = record.find("platforms");
    if (platforms == record.end() || !platforms->is_object())
        return invalid("the release record has no platforms");
    const Json* entry = nullptr;
    auto tried = targets();
    for (const auto& t : tried) {
        if (auto it = platforms->find(t); it != platforms->end()) {
            entry = &*it;
            r.target = t;
            break;
        }
    }
    // tried holds one or two names, so the error kind tells whether a kind-specific name was
    // looked for as well.
    if (!entry) {
        if (tried.size() == 1)
            return platform::err(UpdaterError { UpdaterErrorKind::TargetNotFound, "the target " + tried[0] + " is not listed" });
        return platform::err(UpdaterError { UpdaterErrorKind::TargetsNotFound, "none of the targets is listed" });
    }
    if (!entry->is_object())
        return invalid("the platform entry is not an object");
    auto url = entry->find("url");
    auto sig = entry->find("signature");
    if (url == entry->end() || !url->is_string() || sig == entry->end() || !sig->is_string())
        return invalid("the platform entry needs a url and a signature");
    auto normal = normalize_url(url->get_ref<const std::string&>());
    if (!normal)
        return invalid("the download address is not a URL");
    r.download_url = *normal;
    r.signature = sig->get<std::string>();
    // Comes last, so a malformed record or an unlisted platform is an error even when the version
    // is not newer. With 2.4.1 running, 2.4.1 and 2.4.0 give an empty result, while 2.5.0-beta.2
    // is offered.
    if (compare_semver(*offered, *running) <= 0)
        return std::optional<Release> {};
    return std::optional<Release>(std::move(r));
}

platform::Result<std::optional<Release>, UpdaterError> Updater::check()
{
    std::optional<UpdaterError> last;
    // A copy, so the placeholders in the settings remain for the next check.
    for (auto url : m_settings.endpoints) {
        replace_all(url, "{{target}}", m_settings.target_os);
        replace_all(url, "{{arch}}", m_settings.arch);
        replace_all(url, "{{current_version}}", m_settings.current_version);
        HttpRequest req { url, m_settings.headers, m_settings.timeout, true, kMaxFeedBytes };
        auto body = m_http->get(req, {});
        if (!body.ok()) {
            // Only a failed request moves on to the next endpoint. A body that arrives settles the
            // check, even if it is not valid JSON or offers nothing. When all requests fail, the
            // last error is returned.
            last = from_http(body.error());
            continue;
        }
        auto record = platform::json_read_strict(body.value());
        if (!record.ok())
            return invalid("the release record is not valid JSON: " + record.error().message);
        return judge(record.value());
    }
    return platform::err(last.value_or(UpdaterError { UpdaterErrorKind::Config, "the updater has no endpoints" }));
}

platform::Result<std::string, UpdaterError> Updater::download(const Release& release, const DownloadProgress& progress)
{
    HttpRequest req { release.download_url, m_settings.headers, m_settings.timeout, false, kMaxPackageBytes };
    req.headers.emplace_back("Accept", "application/octet-stream");
    // Progress gets the size of each piece, not a running total, so the receiver has to add them
    // up. An empty callback is allowed.
    auto body = m_http->get(req, [&](std::string_view piece, std::optional<std::uint64_t> length) {
        if (progress)
            progress(piece.size(), length);
    });
    if (!body.ok())
        return platform::err(from_http(body.error()));
    // The signature covers the whole package, so it can be checked only once all of it has
    // arrived. On failure the bytes are dropped and only the error is returned.
    auto verified = verify(body.value(), release);
    if (!verified.ok())
        return platform::err(std::move(verified).error());
    return std::move(body).value();
}

platform::Result<void, UpdaterError> Updater::verify(std::string_view package, const Release& release) const
{
    auto key = decode_minisign_key(m_settings.pubkey);
    if (!key.ok())
        return platform::err(UpdaterError { UpdaterErrorKind::SignatureDecode, "public key: " + key.error().message });
    auto sig = decode_minisign_signature(release.signature);
    // A broken layout counts as a decoding failure, an unknown algorithm as an invalid signature.
    if (!sig.ok())
        return platform::err(UpdaterError {
            sig.error().fault == MinisignFault::Decode ? UpdaterErrorKind::SignatureDecode : UpdaterErrorKind::SignatureInvalid,
            sig.error().message });
    auto ok = minisign_verify(key.value(), sig.value(), package);
    if (!ok.ok())
        return platform::err(UpdaterError { UpdaterErrorKind::SignatureInvalid, ok.error().message });
    // Read only after minisign_verify, because that call is what ties the comment to the key. A
    // comment without a version passes unless the settings require one.
    auto named = signed_version(sig.value());
    if (!named) {
        if (m_settings.require_signed_version)
            return platform::err(UpdaterError { UpdaterErrorKind::SignedVersionMissing, "the signature names no version" });
        return {};
    }
    auto a = parse_semver(*named);
    auto b = parse_semver(release.version);
    // A version that is named must match even when none is required, so a package signed as 2.4.0
    // cannot pass as 2.5.0. Parsing both sides first makes "v2.4.1" and "2.4.1" equal.
    if (!a || !b || a->text != b->text)
        return platform::err(UpdaterError { UpdaterErrorKind::SignedVersionMismatch,
            "the signature was made for version " + *named + ", not " + release.version });
    return {};
}

platform::Result<void, UpdaterError> Updater::install(std::string_view package, const Release& release)
{
    // Called first, so it has returned before the installer runs. The signature is not checked
    // again here: pass only bytes that download returned or verify accepted for this release.
    if (m_settings.before_exit)
        m_settings.before_exit();
    if (!m_installer)
        return platform::err(UpdaterError { UpdaterErrorKind::Install, "this installation kind is not available" });
    auto ran = m_installer->run(package, release);
    if (!ran.ok())
        return platform::err(UpdaterError { UpdaterErrorKind::Install, ran.error() });
    return {};
}

} // namespace app::updates
