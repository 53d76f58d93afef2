/*
 * Tests the updater apart from the app: judging release records, asking the feed, verifying
 * packages, and the helpers for folders, schedule, notes and progress. Tests that need no network
 * pass a null HTTP client, so judge() and verify() work on the given data alone, while the feed
 * tests use a real curl client, mostly against a loopback server. The small builders at the top
 * supply an install at version 2.4.0 and minimal records, which the cases then vary.
 */
#include "app/updates/Updater.h"

#include <gtest/gtest.h>

#include "app/updates/Check.h"
#include "app/updates/Keep.h"
#include "app/updates/tests/Loopback.h"
#include "app/updates/tests/Signer.h"

using namespace app::updates;
using namespace app::updates::testing;
using platform::Json;

namespace {

// The versions in the cases are judged against 2.4.0. No public key is set here, so a test that
// verifies packages has to add one.
UpdaterSettings settings_for(const std::string& endpoint, InstallerKind kind = InstallerKind::None)
{
    UpdaterSettings s;
    s.endpoints = { endpoint };
    s.current_version = "2.4.0";
    s.installer = kind;
    s.headers = { { "User-Agent", "ZolvaZerez" } };
    return s;
}

Json record(const char* version, Json platforms)
{
    return { { "version", version }, { "platforms", std::move(platforms) } };
}

// The signature is only a placeholder text: judging a record needs it to be present but does not
// decode it.
Json entry(const char* url = "https://updates.example/zerez/p.bin") { return { { "url", url }, { "signature", "sig" } }; }

} // namespace

// There are three outcomes: an error for an unusable record, an empty value for a version that is
// not newer, and a release otherwise.
TEST(Updater, JudgesReleaseRecords)
{
    struct Case {
        const char* name;
        Json record;
        InstallerKind kind;
        std::optional<UpdaterErrorKind> error;
        bool newer;
    };
    // With no installer kind a single target is looked up, hence TargetNotFound. Deb tries
    // linux-x86_64-deb as well as a fallback, hence TargetsNotFound when none is there. A missing
    // signature or an address that is not http or https spoils the record even though 2.5.0 is
    // newer.
    const Case cases[] = {
        { "newer", record("2.5.0", { { "linux-x86_64", entry() } }), InstallerKind::None, std::nullopt, true },
        { "v prefix", record("v2.4.1", { { "linux-x86_64", entry() } }), InstallerKind::None, std::nullopt, true },
        { "same", record("2.4.0", { { "linux-x86_64", entry() } }), InstallerKind::None, std::nullopt, false },
        { "older", record("2.3.9", { { "linux-x86_64", entry() } }), InstallerKind::None, std::nullopt, false },
        { "installer target first", record("2.5.0", { { "linux-x86_64-deb", entry() } }), InstallerKind::Deb, std::nullopt, true },
        { "one target missing", record("2.5.0", { { "windows-x86_64", entry() } }), InstallerKind::None,
            UpdaterErrorKind::TargetNotFound, false },
        { "fallback targets missing", record("2.5.0", { { "windows-x86_64", entry() } }), InstallerKind::Deb,
            UpdaterErrorKind::TargetsNotFound, false },
        { "not an object", Json::array(), InstallerKind::None, UpdaterErrorKind::InvalidRecord, false },
        { "bad version", record("latest", { { "linux-x86_64", entry() } }), InstallerKind::None,
            UpdaterErrorKind::InvalidRecord, false },
        { "no signature", record("2.5.0", { { "linux-x86_64", { { "url", "https://u.example/a" } } } }),
            InstallerKind::None, UpdaterErrorKind::InvalidRecord, false },
        { "url not a url", record("2.5.0", { { "linux-x86_64", entry("not a url") } }), InstallerKind::None,
            UpdaterErrorKind::InvalidRecord, false },
        { "ftp url", record("2.5.0", { { "linux-x86_64", entry("ftp://u.example/a") } }), InstallerKind::None,
            UpdaterErrorKind::InvalidRecord, false },
    };
    for (const auto& c : cases) {
        Updater u(settings_for("https://updates.example/zerez/latest.json", c.kind), nullptr, nullptr);
        auto r = u.judge(c.record);
        if (c.error) {
            ASSERT_FALSE(r.ok()) << c.name;
            EXPECT_EQ(r.error().kind, *c.error) << c.name;
            // Only the two missing-target kinds may answer true here, since callers use it to tell
            // a release for other platforms from a broken record.
            EXPECT_EQ(r.error().no_platform_entry(),
                *c.error == UpdaterErrorKind::TargetNotFound || *c.error == UpdaterErrorKind::TargetsNotFound);
        } else {
            // The text after << is evaluated only when the assertion fails, so error() is not
            // called on a good result.
            ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().message;
            EXPECT_EQ(r.value().has_value(), c.newer) << c.name;
        }
    }
}

TEST(Updater, AsksTheFeedOverHttpWithoutFollowingRedirects)
{
    LoopbackServer feed;
    auto endpoint = feed.base() + "/zerez/{{target}}-{{arch}}/latest.json";
    auto http = make_curl_client({ .allow_plain_http = true });
    Updater u(settings_for(endpoint), http, nullptr);

    feed.route("/zerez/linux-x86_64/latest.json",
        { 200, record("2.5.0", { { "linux-x86_64", entry("https://updates.example/zerez/a.bin") } }).dump(), {} });
    auto found = u.check();
    ASSERT_TRUE(found.ok()) << found.error().message;
    ASSERT_TRUE(found.value().has_value());
    EXPECT_EQ(found.value()->version, "2.5.0");
    EXPECT_EQ(feed.last_user_agent(), "ZolvaZerez");

    struct Case {
        const char* name;
        LoopbackServer::Response answer;
        UpdaterErrorKind kind;
    };
    // An unexpected status code, a redirect included, is a Status error, and a body that does not
    // parse strictly is InvalidRecord. A body 10 bytes over kMaxFeedBytes counts as Network,
    // although the server did answer.
    const Case cases[] = {
        { "redirect", { 302, "", { { "Location", "/elsewhere" } } }, UpdaterErrorKind::Status },
        { "not found", { 404, "no", {} }, UpdaterErrorKind::Status },
        { "duplicate key", { 200, R"({"version":"2.5.0","version":"2.6.0","platforms":{}})", {} }, UpdaterErrorKind::InvalidRecord },
        { "trailing text", { 200, R"({"version":"2.5.0","platforms":{}} x)", {} }, UpdaterErrorKind::InvalidRecord },
        { "too large", { 200, std::string(kMaxFeedBytes + 10, ' '), {} }, UpdaterErrorKind::Network },
    };
    for (const auto& c : cases) {
        // Replaces the answer on the same path, so one Updater is asked again for each case.
        feed.route("/zerez/linux-x86_64/latest.json", c.answer);
        auto r = u.check();
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(r.error().kind, c.kind) << c.name << ": " << r.error().message;
    }
    // The redirect named this path, so a hit here would mean that it was followed.
    EXPECT_EQ(feed.hits("/elsewhere"), 0);

    // Plain HTTP is refused outside tests.
    Updater strict(settings_for(endpoint), make_curl_client(), nullptr);
    auto refused = strict.check();
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind, UpdaterErrorKind::Config);
}

TEST(Updater, OfflineIsANetworkError)
{
    int port;
    {
        // Borrows a port the system has just handed out. The server is gone at the end of the
        // block, so the connection has nobody to answer it.
        LoopbackServer gone;
        port = std::stoi(gone.base().substr(gone.base().rfind(':') + 1));
    }
    Updater u(settings_for("http://127.0.0.1:" + std::to_string(port) + "/zerez/latest.json"),
        make_curl_client({ .allow_plain_http = true }), nullptr);
    auto r = u.check();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, UpdaterErrorKind::Network);
}

TEST(Updater, VerifiesPackagesBeforeHandingThemBack)
{
    TestKey key, other;
    UpdaterSettings s = settings_for("https://u.example/zerez/latest.json");
    // Set before the Updater is built from these settings.
    s.pubkey = key.config_pubkey();
    Updater u(s, nullptr, nullptr);
    Release r;
    r.version = "2.5.0";
    const std::string pkg = "the package";
    struct Case {
        const char* name;
        std::string signature;
        std::optional<UpdaterErrorKind> error;
    };
    // The version case is signed with the right key over the right bytes and still fails: the
    // comment says 2.4.9 and the release 2.5.0, so an older package cannot pass for a newer one. A
    // missing version has an error kind of its own.
    const Case cases[] = {
        { "good", key.sign(pkg, "file:a\tversion:2.5.0"), std::nullopt },
        { "another key", other.sign(pkg, "file:a\tversion:2.5.0"), UpdaterErrorKind::SignatureInvalid },
        { "another package", key.sign(pkg + "x", "file:a\tversion:2.5.0"), UpdaterErrorKind::SignatureInvalid },
        { "another version", key.sign(pkg, "file:a\tversion:2.4.9"), UpdaterErrorKind::SignedVersionMismatch },
        { "no version", key.sign(pkg, "file:a"), UpdaterErrorKind::SignedVersionMissing },
        { "not base64", "%%%", UpdaterErrorKind::SignatureDecode },
    };
    for (const auto& c : cases) {
        r.signature = c.signature;
        auto v = u.verify(pkg, r);
        if (!c.error) {
            EXPECT_TRUE(v.ok()) << c.name << ": " << v.error().message;
        } else {
            ASSERT_FALSE(v.ok()) << c.name;
            EXPECT_EQ(v.error().kind, *c.error) << c.name;
            // Each of these kinds has to count as a signature fault, the two version errors
            // included.
            EXPECT_TRUE(v.error().signature_fault()) << c.name;
        }
    }
    // With the requirement off, the comment without a version that was refused above is accepted.
    s.require_signed_version = false;
    r.signature = key.sign(pkg, "file:a");
    EXPECT_TRUE(Updater(s, nullptr, nullptr).verify(pkg, r).ok());
}

TEST(UpdateFolder, DerivedFromTheEndpoint)
{
    struct Case {
        const char* endpoint;
        const char* folder;
    };
    // The folder ends at the last slash before the first placeholder, or at the last slash of all
    // when there is none. Text without a slash gives an empty folder.
    const Case cases[] = {
        { "https://updates.example/zerez/{{target}}-{{arch}}/latest.json", "https://updates.example/zerez/" },
        { "https://updates.example/zerez/latest.json", "https://updates.example/zerez/" },
        { "latest.json", "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(update_folder(c.endpoint), c.folder) << c.endpoint;
    // A prefix match that respects case. The slash after the host is part of the prefix, which is
    // why updates.example.evil does not match.
    EXPECT_TRUE(in_update_folder("https://updates.example/zerez/p.bin", "https://updates.example/zerez/"));
    EXPECT_FALSE(in_update_folder("https://updates.example/other/p.bin", "https://updates.example/zerez/"));
    EXPECT_FALSE(in_update_folder("https://updates.example.evil/zerez/p.bin", "https://updates.example/zerez/"));
    EXPECT_FALSE(in_update_folder("https://updates.example/ZEREZ/p.bin", "https://updates.example/zerez/"));
    EXPECT_FALSE(in_update_folder("https://a/b", "https://a/")); // a folder needs four slashes
    // Every text starts with an empty one, so an empty folder has to be refused on its own
    // account.
    EXPECT_FALSE(in_update_folder("anything", ""));
}

TEST(UpdateThread, ChecksOnTheFirstPassThenDaily)
{
    const std::uint64_t now = 1'000'000;
    struct Case {
        bool first, wanted;
        std::uint64_t asked;
        bool checks;
    };
    // The first pass ignores the last time, so 60 seconds ago still checks. Later passes need a
    // full day: 86399 seconds is too early and 86400 is enough. Without wanted nothing checks, not
    // even the first pass.
    const Case cases[] = {
        { true, true, now - 60, true },
        { false, true, now - 86399, false },
        { false, true, now - 86400, true },
        { false, true, now + 10, false }, // the clock went back
        { true, false, 0, false },
        { false, false, 0, false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(pass_checks(c.first, c.wanted, now, c.asked), c.checks) << c.asked;
}

TEST(ReleaseExtras, NotesAndSize)
{
    // Puts the product's part into the raw record and the general notes beside it, so a case can
    // supply either one or both.
    auto extras = [](Json product, std::optional<std::string> notes = std::nullopt) {
        Release r;
        r.raw = { { "version", "2.5.0" }, { "zolvabooks", std::move(product) } };
        r.notes = std::move(notes);
        return read_release_extras(r);
    };
    auto a = extras({ { "notes", { { "en", { "One" } }, { "de", { "Eins" } } } }, { "size", 1234 } });
    // Languages come out in sorted order, although en was written first.
    EXPECT_EQ(a.notes.begin()->first, "de");
    EXPECT_EQ(a.size, 1234);
    auto b = extras({ { "notes", { { "en", "One" } } } }, "* Faster import\n\n--  New themes\r\n\xE2\x80\xA2");
    // The language entry is a text where a list is expected, so the general notes are used as en.
    // Leading marks and line ends are stripped, and lines with nothing else on them are dropped.
    EXPECT_EQ(b.notes, (ReleaseNotes { { "en", { "Faster import", "New themes" } } }));
    EXPECT_TRUE(extras(Json::object(), "\n\xE2\x80\xA2\n * \n").notes.empty());
    // A fraction, a text and null all read as 0, the same as no size at all.
    for (Json size : { Json(12.5), Json("12"), Json(nullptr) })
        EXPECT_EQ(extras({ { "size", size } }).size, 0) << size.dump();
    // A negative whole number is passed through as it is, so users of the size have to expect one.
    EXPECT_EQ(extras({ { "size", -5 } }).size, -5);
    // This is 2^64 - 1, too large for a signed 64-bit number, and it reads as 0 instead of
    // wrapping to -1.
    EXPECT_EQ(extras({ { "size", 18446744073709551615ull } }).size, 0);
}

TEST(ReleaseExtras, ProgressIsThrottled)
{
    // Uses made-up times, so the result does not depend on how fast the test runs.
    auto t0 = std::chrono::steady_clock::time_point {};
    ProgressThrottle th(t0);
    int due = 0;
    // None of the first 100 ms is due, not even the first call: the wait counts from the time
    // given to the constructor.
    for (int i = 1; i <= 100; ++i)
        due += th.due(t0 + std::chrono::milliseconds(i));
    EXPECT_EQ(due, 0);
    EXPECT_TRUE(th.due(t0 + std::chrono::milliseconds(150)));
    // The wait starts anew at each due time. 299 is 149 ms after 150 and too early, while 300 is
    // exactly 150 ms after it and due.
    EXPECT_FALSE(th.due(t0 + std::chrono::milliseconds(299)));
    EXPECT_TRUE(th.due(t0 + std::chrono::milliseconds(300)));
}
