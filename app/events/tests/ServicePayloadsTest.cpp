/*
 * Pins the JSON text of sync, catalogue, batch run, voice download, catalogue server, allowance
 * and update events. Two builders give a base state, the test derives fuller variants from them,
 * and a table compares both with complete texts. The last test writes a voice download through
 * OrderedJson, where keys keep their declared order.
 */
#include "app/events/AppEvent.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

using namespace app::events;
using app::ipc::AppErrorCode;
using app::ipc::IpcErrorKind;
using platform::OrderedJson;

namespace {

// An error is returned as text, so the comparison shows the reason in place of a payload.
std::string payload_text(const AppEvent& event)
{
    auto s = serialize_app_event(event);
    return s.ok() ? platform::json_write(s->payload) : "error: " + s.error();
}

// Whole payloads are compared, so a key that should be left out is caught just like a wrong value.
struct Case {
    const char* name;
    AppEvent event;
    const char* want;
};

// Speed, unpacked bytes, removal, update and error stay unset, and the matching row expects none
// of these keys.
VoiceDownloadView voice()
{
    VoiceDownloadView v;
    v.model = VoiceModel::MorvelTts;
    v.phase = VoicePhase::Slow;
    v.got = 5;
    v.total = 10;
    v.supported = true;
    // 1.5 can be held exactly as a float, so it is written as 1.5 without extra digits.
    v.needed = 1.5f;
    return v;
}

// A server that is switched on but has no library to serve. It has no bound port, and its empty
// interface list is still written as [].
CatalogServerStatus server()
{
    CatalogServerStatus s;
    s.state = CatalogServerState::NoLibrary;
    s.enabled = true;
    s.port = 8080;
    s.username = "reader";
    s.scope = ContentScope::Comics;
    return s;
}

} // namespace

TEST(ServicePayloads, WrittenForms)
{
    VoiceDownloadView checked = voice();
    // A speed that was set but is not finite is written as null, which differs from an unset
    // speed, whose key is missing. The infinite need below is written as null too.
    checked.speed = std::numeric_limits<float>::quiet_NaN();
    checked.needed = std::numeric_limits<float>::infinity();
    checked.unpackedBytes = 3;
    checked.removal = 7;
    // The total comes first and the amount received second: 9 and 4 are written as total 9 and got
    // 4.
    checked.update = VoiceUpdateProgress { 9, 4, false };
    // The kind is written under code and the app code under detail.
    checked.error = app::ipc::ipc_error_with(IpcErrorKind::Internal, "bad archive", AppErrorCode::DataDirUnavailable);

    CatalogServerStatus listening = server();
    listening.state = CatalogServerState::Running;
    // The port in use is separate from the configured one: the text shows port 8080 and boundPort
    // 8081 side by side.
    listening.boundPort = 8081;
    listening.hasPassword = true;
    // The two flags are written as isVirtual and isWifi, both false here, after the interface name
    // and its address.
    listening.interfaces = { { "eth0", "10.0.0.2", false, false } };
    listening.errorCode = "opds.port_in_use";

    // Most rows come in pairs, with an optional part absent and then present. An absent catalogue
    // download or batch run makes the whole payload null, whereas an absent progress, allowance or
    // reset time only drops its key. The update event holds ready-made JSON, which is passed on
    // with the same content.
    const Case cases[] = {
        { "sync without progress", SyncEvent { { "app.zolva.koreader", std::nullopt } },
            R"({"addon":"app.zolva.koreader"})" },
        { "sync with progress", SyncEvent { { "app.zolva.koreader", SyncStep { "push", 2.0, 5.0 } } },
            R"({"addon":"app.zolva.koreader","progress":{"done":2.0,"phase":"push","total":5.0}})" },
        { "sign-in link", SyncLinkEvent { { "app.zolva.hardcover", "https://example.org/auth" } },
            R"({"addon":"app.zolva.hardcover","url":"https://example.org/auth"})" },
        { "no catalogue download", CatalogueTakeEvent {}, "null" },
        { "catalogue download", CatalogueTakeEvent { CatalogueTakeView { "t1", "gutenberg", "running",
                                  { { "Emma", "epub", "getting", 10, std::nullopt, std::nullopt },
                                      { "Dune", "epub", "failed", 0, 2000, "catalogue.gone" } } } },
            R"({"catalogue":"gutenberg","id":"t1","items":[{"format":"epub","got":10,"state":"getting","title":"Emma"},)"
            R"({"code":"catalogue.gone","format":"epub","got":0,"state":"failed","title":"Dune","total":2000}],"state":"running"})" },
        { "no batch run", InfoRunEvent {}, "null" },
        { "batch run", InfoRunEvent { InfoRunView { "r1", 5, 2, 1, 0, 1, 0, 0, true, false, "addon.offline" } },
            R"({"cancelled":false,"done":2,"failed":0,"id":"r1","likely":0,"notFound":0,"running":true,"sure":1,"total":5,)"
            R"("unsure":1,"why":"addon.offline"})" },
        { "no speed check: speed left out", VoiceDownloadEvent { voice() },
            R"({"built":false,"configured":false,"got":5,"model":"morvel-tts","needed":1.5,"phase":"slow","renewing":false,)"
            R"("supported":true,"timedOut":false,"total":10,"unpacking":false})" },
        { "non-finite speed and need are null", VoiceDownloadEvent { checked },
            R"({"built":false,"configured":false,"error":{"code":"internal","detail":"data_dir_unavailable","message":"bad archive"},)"
            R"("got":5,"model":"morvel-tts","needed":null,"phase":"slow","removal":7,"renewing":false,"speed":null,)"
            R"("supported":true,"timedOut":false,"total":10,"unpackedBytes":3,"unpacking":false,)"
            R"("update":{"got":4,"rejected":false,"total":9}})" },
        { "server not listening: no boundPort, interfaces written", OpdsStatusChangedEvent { server() },
            R"({"authEnabled":false,"enabled":true,"hasPassword":false,"interfaces":[],"port":8080,"scope":"comics",)"
            R"("state":"no_library","username":"reader"})" },
        { "server listening", OpdsStatusChangedEvent { listening },
            R"({"authEnabled":false,"boundPort":8081,"enabled":true,"errorCode":"opds.port_in_use","hasPassword":true,)"
            R"("interfaces":[{"ip":"10.0.0.2","isVirtual":false,"isWifi":false,"name":"eth0"}],"port":8080,"scope":"comics",)"
            R"("state":"running","username":"reader"})" },
        { "no allowance seen", RecapSettingsChangedEvent { { true, std::nullopt, false } },
            R"({"available":false,"consent":true})" },
        { "allowance without reset time", RecapSettingsChangedEvent { { false, AllowanceView { 250, 3, std::nullopt }, true } },
            R"({"allowance":{"aboutLeft":3,"usedPerMille":250},"available":true,"consent":false})" },
        { "allowance with reset time",
            RecapSettingsChangedEvent { { false, AllowanceView { 1000, 0, "2024-06-01T00:00:00.000Z" }, true } },
            R"({"allowance":{"aboutLeft":0,"resetsAt":"2024-06-01T00:00:00.000Z","usedPerMille":1000},"available":true,"consent":false})" },
        { "update payload passes through", UpdateEvent { platform::Json { { "state", "installing" }, { "version", "1.2.0" } } },
            R"({"state":"installing","version":"1.2.0"})" },
    };
    // A mismatch does not end the loop, so the remaining rows are still checked.
    for (const auto& c : cases)
        EXPECT_EQ(payload_text(c.event), c.want) << c.name;
}

// Covers the reply form, in which model and phase come first instead of the alphabetical built and
// configured.
TEST(ServicePayloads, StatusRepliesKeepDeclaredOrder)
{
    VoiceDownloadView v = voice();
    // Setting the speed shows its place in the declared order, between unpacking and timedOut. The
    // members still unset leave no gap or null in the text.
    v.speed = 2.0f;
    EXPECT_EQ(platform::json_write(to_value<OrderedJson>(v)),
        R"({"model":"morvel-tts","phase":"slow","got":5,"total":10,"supported":true,"built":false,"configured":false,)"
        R"("unpacking":false,"speed":2.0,"timedOut":false,"needed":1.5,"renewing":false})");
}
