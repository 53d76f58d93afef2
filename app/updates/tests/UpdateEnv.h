/*
 * Builds in one object what an update test needs. UpdateEnv registers the update state and
 * services with the fake app, points the updater settings at its own loopback server and plugs in
 * fakes for the platform and the app's work. A test adjusts the fakes or settings, serves a signed
 * release with publish() and runs the start-up step with prepare(); checks and commands come after
 * that. The environment and the services share the fakes, so their answers can still be changed
 * after set-up.
 */
#pragma once
// The update feature on a fake shell, a feed on 127.0.0.1 and a test key.

#include <atomic>
#include <fstream>
#include <memory>
#include <string>

#include "app/settings/tests/Fakes.h"
#include "app/settings/tests/TempDir.h"
#include "app/updates/Http.h"
#include "app/updates/UpdatesState.h"
#include "app/updates/tests/Loopback.h"
#include "app/updates/tests/Signer.h"

namespace app::updates::testing {

// Answers from its public fields and counts the calls that act. An install fails by default: a
// test that wants it to succeed has to reset install_error.
struct FakePlatform : UpdatePlatform {
    InstallerKind installer = InstallerKind::Nsis;
    std::optional<std::string> install_error = std::string("this installation kind is not available");
    std::atomic<int> installs { 0 };
    std::atomic<int> restarts { 0 };
    bool shutdown = false;
    bool costly = false;

    InstallerKind kind() override { return installer; }
    platform::Result<void, std::string> run(std::string_view, const Release&) override
    {
        // Counted before the outcome is chosen, so failed attempts count too.
        ++installs;
        if (install_error)
            return platform::err(*install_error);
        return {};
    }
    void restart() override { ++restarts; }
    bool shutting_down() override { return shutdown; }
    bool connection_costly() override { return costly; }
};

// Logs the calls that change something, in order, so a test can compare the whole sequence. Plain
// questions are answered from the fields and leave no entry, and neither does taking the gate.
struct FakeWork : AppWork {
    std::mutex m;
    std::vector<std::string> log;
    bool open = true;
    std::optional<std::string> backup_error;
    GateTry gate = GateTry::Taken;
    std::optional<DeviceRecords> devices;
    bool addon = false, import = false, calibre = false;
    std::optional<GateHolder> holder;
    std::function<void()> hanging_job; // the join of a job that does not stop

    void note(std::string s)
    {
        // A test that reads log while calls may still arrive has to take m as well.
        std::lock_guard lock(m);
        log.push_back(std::move(s));
    }
    void set_gate_stop_request() override { note("gate stop"); }
    std::function<void()> stop_job(StoppableJob job) override
    {
        // The job is logged as its enum number, so reordering StoppableJob changes the text.
        note("stop " + std::to_string(static_cast<int>(job)));
        // Only the export job can be made to hang; the other jobs get an empty function, as does
        // export while hanging_job is unset.
        if (job == StoppableJob::Export && hanging_job)
            return hanging_job;
        return {};
    }
    void close_library() override
    {
        note("close library");
        open = false;
    }
    bool library_open() override { return open; }
    platform::Result<void, std::string> backup_before_update() override
    {
        note("backup");
        if (backup_error)
            return platform::err(*backup_error);
        return {};
    }
    GateTry take_gate_for_reopen() override { return gate; }
    bool gate_stop_requested() override { return false; }
    void reopen_library_releasing_gate() override
    {
        note("reopen");
        open = true;
    }
    std::optional<DeviceRecords> device_records() override { return devices; }
    bool addon_job_running() override { return addon; }
    bool import_running() override { return import; }
    bool calibre_running() override { return calibre; }
    std::optional<GateHolder> gate_holder() override { return holder; }
};

// The clock callback captures this, so the object must stay where it was built; the atomic member
// already rules out copying and moving.
struct UpdateEnv {
    settings::testing::TempDir tmp;
    settings::testing::FakeApp app;
    LoopbackServer feed;
    TestKey key;
    std::shared_ptr<FakePlatform> platform = std::make_shared<FakePlatform>();
    std::shared_ptr<FakeWork> work = std::make_shared<FakeWork>();
    UpdatesState* state = nullptr;
    UpdateServices* services = nullptr;
    std::atomic<std::uint64_t> clock { 1'700'000'000 };

    UpdateEnv()
    {
        auto st = std::make_shared<UpdatesState>();
        state = st.get();
        app.registry.manage(st);
        auto sv = std::make_shared<UpdateServices>();
        services = sv.get();
        sv->plugins = { { "updater",
            { { "endpoints", { feed.base() + "/zerez/{{target}}-{{arch}}/latest.json" } }, { "pubkey", key.config_pubkey() },
                { "requireSignedVersion", true }, { "windows", { { "installMode", "passive" } } } } } };
        // The loopback feed speaks plain HTTP, which the client refuses by default.
        sv->http = make_curl_client({ .allow_plain_http = true });
        sv->platform = platform;
        sv->work = work;
        // Reads the clock at each call, so a test moves time by assigning to clock.
        sv->now = [this] { return clock.load(); };
        sv->job_stop_wait = std::chrono::milliseconds(200);
        app.registry.manage(sv);
    }

    Path data_dir() const { return tmp.path() / "data"; }
    Path cache_dir() const { return tmp.path() / "cache"; }
    Path updates_dir() const { return cache_dir() / "updates"; }
    // The endpoint's placeholders filled in for the platform these tests run on.
    std::string feed_path() const { return "/zerez/linux-x86_64/latest.json"; }

    // Serves a release of version with a package signed for signed_for.
    platform::Json publish(const std::string& version, const std::string& package, std::string signed_for = {},
        std::string package_path = {}, const TestKey* signer = nullptr)
    {
        // By default the signature names the released version; passing another one gives a valid
        // signature for the wrong version.
        if (signed_for.empty())
            signed_for = version;
        if (package_path.empty())
            package_path = "/zerez/pkg/zolva-" + version + ".bin";
        const TestKey& k = signer ? *signer : key;
        // The announced size stays 1234 whatever the package's length, so a test can tell it from
        // the real size.
        platform::Json record = { { "version", version }, { "notes", "* Faster import\n\n--  New themes\n\xE2\x80\xA2" },
            { "pub_date", "2026-01-01T00:00:00Z" },
            { "platforms",
                { { "linux-x86_64",
                    { { "url", feed.url(package_path) },
                        { "signature", k.sign(package, "timestamp:1\tfile:zolva.bin\tversion:" + signed_for) } } } } },
            { "zolvabooks", { { "notes", { { "en", { "Faster import" } }, { "de", { "Schneller" } } } }, { "size", 1234 } } } };
        feed.route(feed_path(), { 200, record.dump(), {} });
        feed.route(package_path, { 200, package, {} });
        return record;
    }

    // Tests change settings, installer kind and stored files before this call, because the
    // start-up state is worked out here. With data_ok false the data folder is not created either.
    void prepare(bool data_ok = true)
    {
        if (data_ok)
            std::filesystem::create_directories(data_dir());
        prepare_update_state(app, data_ok, data_dir(), cache_dir());
    }
};

} // namespace app::updates::testing
