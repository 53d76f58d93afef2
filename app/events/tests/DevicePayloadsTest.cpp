/*
 * Pins the exact JSON text that device, send, reading, reader and Kindle events turn into. Small
 * builders make filled view structs, a table pairs each wrapped event with its wanted text, and
 * one loop sends every row through serialize_app_event and json_write. A second test writes a send
 * job straight through to_value with OrderedJson, where keys keep their declared order instead of
 * the alphabetical order of event payloads. Builders return fresh values, so a test can alter its
 * copy without touching another case.
 */
#include "app/events/AppEvent.h"

#include <cmath>

#include <gtest/gtest.h>

using namespace app::events;
using platform::OrderedJson;

namespace {

// A failed serialization becomes ordinary text starting with "error: ", so it shows up as a
// mismatch in the row that caused it and the loop can go on to the next row.
std::string payload_text(const AppEvent& event)
{
    auto s = serialize_app_event(event);
    return s.ok() ? platform::json_write(s->payload) : "error: " + s.error();
}

// The wanted text is compared character by character, so key order and number form both count: 0
// and 0.0 are different results. The name is only printed when a row fails.
struct Case {
    const char* name;
    AppEvent event;
    const char* want;
};

// Leaves vendor, free, total, held, suggest, storages and profile unset, and none of these keys
// may appear in the wanted text. Counters and lists left at their defaults are still written, as 0
// or []. bound_device starts from this value, so a change here alters the wanted text of two rows.
DeviceView plain_device()
{
    DeviceView d;
    d.key = "k1";
    d.name = "Kobo";
    d.label = "KOBOeReader";
    d.root = "/media/kobo";
    d.filesystem = "vfat";
    d.connected = true;
    d.folder = "books";
    d.formats = { "kepub", "epub" };
    d.pattern = "{author}/{title}";
    return d;
}

// Fills in the members that plain_device leaves out, so the two rows together show each key both
// absent and present.
DeviceView bound_device()
{
    DeviceView d = plain_device();
    d.vendor = "kobo";
    d.free = 1048575; // just under one MiB: written as zero
    d.total = 1048575; // sizes are not rounded
    d.held = true;
    d.suggest = DeviceSuggest { "kobo", { "kepub" } };
    // Free space on a storage is cut down to whole MiB like that of the device: 3 * 1048576 + 17
    // is 3145745, and the 17 spare bytes are dropped to give 3145728.0.
    d.storages = std::vector<StorageView> { { "s1", "Internal", 3 * 1048576 + 17, std::nullopt } };
    // The names go in as fr, de and come out as de, fr, because event payloads sort the keys of
    // nested objects too. The empty last member adds no key.
    d.profile = DeviceProfileView { "app.zolva.x", "X", { { "fr", "Liseuse" }, { "de", "Leser" } }, "x1", std::nullopt };
    return d;
}

// One job that covers settled, running and unknown item states. The counts of done and failed
// items stay at zero although the list holds one of each, which shows that the writer copies the
// counters and does not work them out from the items.
SendJobView send_job()
{
    SendJobView j;
    j.id = "j1";
    j.device = "k1";
    j.deviceName = "Kobo";
    j.vendor = "kobo";
    j.state = static_cast<SendJobState>(9); // outside the table
    j.total = 4;
    j.createdAt = "2024-05-01T09:30:00.000Z";
    // Settled items lose their stored progress: the Done item holds 0.3 but is written as 1.0, and
    // the Failed one holds 0.8 but is written as 0.0. Unsettled items keep theirs, so 0.25 stays
    // and NaN becomes null. State 7 matches no known name and is written as waiting.
    j.items = {
        { 1, "A", 1000.0, false, SendItemState::Done, 0.3, std::nullopt },
        { 2, "B", 2000.0, true, SendItemState::Failed, 0.8, "device.no_room" },
        { 3, "C", 3000.0, false, SendItemState::Copying, std::nan(""), std::nullopt },
        { 4, "D", 0.0, false, static_cast<SendItemState>(7), 0.25, std::nullopt },
    };
    return j;
}

// One move with a stray starting status, which is written as unread, and a starting progress that
// is not a number.
DeviceReadingLook reading_look()
{
    ReadingMove m;
    m.book = 7;
    m.title = "Emma";
    m.authors = { "Jane Austen" };
    m.fromStatus = static_cast<ReadingStatus>(5); // outside the table
    // JSON has no NaN, so the key stays in the payload with the value null.
    m.fromProgress = std::nan("");
    m.toStatus = ReadingStatus::Finished;
    m.readAt = "2024-05-01T09:30:00.000Z";
    // The true is written as the always flag. The empty last member leaves no key behind.
    return { "k1", "Kobo", "2024-05-02T10:00:00.000Z", { m }, true, std::nullopt };
}

// The room argument has three forms that must stay apart in the output: monostate leaves the key
// out, nullptr writes null, and a ReaderRoom writes an object with free, keep and need.
ReaderZerezView reader(RoomFigure room)
{
    ReaderZerezView r;
    r.device = "k1";
    r.newZerez = 3;
    r.bytes = 1.5e6;
    r.room = room;
    return r;
}

} // namespace

// Each row fixes one written form, mostly in pairs that differ in a single optional member or
// state.
TEST(DevicePayloads, WrittenForms)
{
    // Room is left out here so that the row shows only the fetch and problem keys. The infinite
    // count is written as null, while its finite neighbour 100.0 is written as it is.
    ReaderZerezView fetching = reader(std::monostate {});
    fetching.fetch = ReaderFetch { 2, 100.0, std::numeric_limits<double>::infinity(), true };
    fetching.problem = "device.gone";

    // Both enum values lie outside the named ones and still give valid text: the method is written
    // as smtp and the state as running.
    KindleJobView kindle;
    kindle.method = static_cast<KindleMethod>(4); // every value but the app method is mail
    kindle.state = static_cast<KindleJobState>(8);
    kindle.total = 1;
    kindle.failed = { { 5, "Dune", "kindle.too_large" } };
    kindle.failedCount = 1;
    // Only the method, state and stop code are set, so the row also shows that the zero counters
    // and the empty failure list are written for a job without items.
    KindleJobView by_app;
    by_app.method = KindleMethod::App;
    by_app.state = KindleJobState::Stopped;
    by_app.stopCode = "kindle.app_missing";

    // An empty event does not look the same everywhere: no send jobs give [], no Kindle job gives
    // null. Long texts are built from adjacent raw strings that the compiler joins with nothing
    // between them, so each comma between keys has to stand inside one of the pieces.
    const Case cases[] = {
        { "no devices, vendors still listed",
            DevicesEvent { { {}, { { "kobo", "Kobo", "books", { "kepub" }, {}, true, false, std::nullopt, std::nullopt } } } },
            R"({"devices":[],"vendors":[{"converts":[],"folder":"books","formats":["kepub"],"id":"kobo","mtp":false,"name":"Kobo","tested":true}]})" },
        { "unbound device: no held, no free, no storages", DevicesEvent { { { plain_device() }, {} } },
            R"({"devices":[{"connected":true,"converts":[],"filesystem":"vfat","folder":"books","formats":["kepub","epub"],)"
            R"("found":0,"key":"k1","label":"KOBOeReader","mtp":false,"name":"Kobo","pattern":"{author}/{title}",)"
            R"("root":"/media/kobo","sent":0,"tested":false,"waiting":0}],"vendors":[]})" },
        { "held device, free space in whole MiB", DevicesEvent { { { bound_device() }, {} } },
            R"({"devices":[{"connected":true,"converts":[],"filesystem":"vfat","folder":"books","formats":["kepub","epub"],)"
            R"("found":0,"free":0.0,"held":true,"key":"k1","label":"KOBOeReader","mtp":false,"name":"Kobo","pattern":"{author}/{title}",)"
            R"("profile":{"addon":"app.zolva.x","name":"X","names":{"de":"Leser","fr":"Liseuse"},"profile":"x1"},)"
            R"("root":"/media/kobo","sent":0,"storages":[{"description":"Internal","free":3145728.0,"id":"s1"}],)"
            R"("suggest":{"formats":["kepub"],"vendor":"kobo"},"tested":false,"total":1048575.0,"vendor":"kobo","waiting":0}],"vendors":[]})" },
        { "no send jobs", SendEvent {}, "[]" },
        { "settled items show their end, stray states are waiting", SendEvent { { send_job() } },
            R"([{"back":false,"converted":0,"createdAt":"2024-05-01T09:30:00.000Z","device":"k1","deviceName":"Kobo","done":0,)"
            R"("failed":0,"id":"j1","items":[)"
            R"({"book":1,"converts":false,"progress":1.0,"size":1000.0,"state":"done","title":"A"},)"
            R"({"book":2,"code":"device.no_room","converts":true,"progress":0.0,"size":2000.0,"state":"failed","title":"B"},)"
            R"({"book":3,"converts":false,"progress":null,"size":3000.0,"state":"copying","title":"C"},)"
            R"({"book":4,"converts":false,"progress":0.25,"size":0.0,"state":"waiting","title":"D"}],)"
            R"("state":"waiting","toConvert":0,"total":4,"vendor":"kobo","waiting":false}])" },
        { "reading look", ReadingEvent { { reading_look() } },
            R"([{"always":true,"checkedAt":"2024-05-02T10:00:00.000Z","device":"k1","moves":[{"authors":["Jane Austen"],)"
            R"("backward":false,"book":7,"fromProgress":null,"fromStatus":"unread","readAt":"2024-05-01T09:30:00.000Z",)"
            R"("title":"Emma","toStatus":"finished"}],"name":"Kobo"}])" },
        { "taken without undo step", ReadingTakenEvent { { "k1", "Kobo", 4, std::nullopt } },
            R"({"count":4,"device":"k1","name":"Kobo"})" },
        { "taken with undo step", ReadingTakenEvent { { "k1", "Kobo", 4, 12 } },
            R"({"command":12,"count":4,"device":"k1","name":"Kobo"})" },
        { "room: none, null, value",
            ReaderZerezEvent { { reader(std::monostate {}), reader(nullptr), reader(ReaderRoom { 10.0, 5.0, 1.0 }) } },
            R"([{"alike":0,"alikeBytes":0.0,"bytes":1500000.0,"counted":false,"declined":0,"device":"k1","drm":0,"looking":false,)"
            R"("new":3,"report":false,"store":0,"unread":0,"unreadKinds":[]},)"
            R"({"alike":0,"alikeBytes":0.0,"bytes":1500000.0,"counted":false,"declined":0,"device":"k1","drm":0,"looking":false,)"
            R"("new":3,"report":false,"room":null,"store":0,"unread":0,"unreadKinds":[]},)"
            R"({"alike":0,"alikeBytes":0.0,"bytes":1500000.0,"counted":false,"declined":0,"device":"k1","drm":0,"looking":false,)"
            R"("new":3,"report":false,"room":{"free":5.0,"keep":1.0,"need":10.0},"store":0,"unread":0,"unreadKinds":[]}])" },
        { "fetch with a non-finite count", ReaderZerezEvent { { fetching } },
            R"([{"alike":0,"alikeBytes":0.0,"bytes":1500000.0,"counted":false,"declined":0,"device":"k1","drm":0,)"
            R"("fetch":{"adding":true,"bytes":100.0,"done":null,"zerez":2},"looking":false,"new":3,"problem":"device.gone",)"
            R"("report":false,"store":0,"unread":0,"unreadKinds":[]}])" },
        { "quit asked", SendQuitAskedEvent { { "j1", "Kobo", 3, 2 } },
            R"({"deviceName":"Kobo","done":2,"id":"j1","left":3})" },
        { "no kindle job", KindleEvent {}, "null" },
        { "mail job, stray state", KindleEvent { kindle },
            R"({"converted":0,"failed":[{"book":5,"code":"kindle.too_large","title":"Dune"}],"failedCount":1,"hasFiles":false,)"
            R"("messages":0,"method":"smtp","sent":0,"settled":0,"state":"running","toConvert":0,"total":1})" },
        { "app job stopped", KindleEvent { by_app },
            R"({"converted":0,"failed":[],"failedCount":0,"hasFiles":false,"messages":0,"method":"app","sent":0,"settled":0,)"
            R"("state":"stopped","stopCode":"kindle.app_missing","toConvert":0,"total":0})" },
    };
    // EXPECT_EQ lets the loop run on after a mismatch, so one run reports all the rows that
    // differ.
    for (const auto& c : cases)
        EXPECT_EQ(payload_text(c.event), c.want) << c.name;
}

// Guards the key order of replies built with OrderedJson, which the sorted event payloads cannot
// show.
TEST(DevicePayloads, StatusRepliesKeepDeclaredOrder)
{
    SendJobView j = send_job();
    // Keeps just the first, Done item to shorten the text. The total still reads 4, since it is a
    // stored member and not the length of the list.
    j.items.resize(1);
    // Once set, the end time is written as the last key; the table row for the same job leaves it
    // unset and has no such key.
    j.endedAt = "2024-05-01T10:00:00.000Z";
    EXPECT_EQ(platform::json_write(to_value<OrderedJson>(j)),
        R"({"id":"j1","device":"k1","deviceName":"Kobo","vendor":"kobo","state":"waiting","back":false,"total":4,"done":0,)"
        R"("failed":0,"toConvert":0,"converted":0,)"
        R"("items":[{"book":1,"title":"A","size":1000.0,"converts":false,"state":"done","progress":1.0}],)"
        R"("waiting":false,"createdAt":"2024-05-01T09:30:00.000Z","endedAt":"2024-05-01T10:00:00.000Z"})");
}
