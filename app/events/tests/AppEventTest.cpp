/*
 * Checks how application events become JSON and how they are delivered to windows. One list with
 * an event of every variant drives the broad tests of tags, envelopes and delivery order, and
 * small case tables pin exact texts, null payloads and failing windows. Delivery runs against a
 * FakeApp, which records successful emits in order and can be told which window labels fail.
 * Failure reports are read from captured stderr.
 */
#include "app/events/AppEvent.h"

#include <gtest/gtest.h>

#include "app/events/tests/FakeApp.h"

using namespace app::events;
using app::events::testing::FakeApp;
using platform::Json;

namespace {

// One event of every variant, in declaration order, with the tag it must carry.
std::vector<std::pair<AppEvent, std::string_view>> every_event()
{
    // The position matters: the tag test compares each entry's variant index with its place in
    // this list. Events whose payload is optional get a value here, so that the nested records are
    // written too; their empty forms are tested separately.
    return {
        { LibraryStatusEvent {}, "library-status" },
        { LibraryInvalidatedEvent { { 1 } }, "library-invalidated" },
        { LibraryImportEvent {}, "library-import" },
        { ZerezChangedEvent {}, "zerez-changed" },
        { WindowCaptionEvent {}, "window-caption" },
        { SettingsChangedEvent { Json { { "theme", "dark" } } }, "settings-changed" },
        { LibraryMoveEvent {}, "library-move" },
        { LibraryAdoptEvent {}, "library-adopt" },
        { CalibreMigrationEvent {}, "calibre-migration" },
        { ConversionEvent {}, "conversion" },
        { ExportEvent { ExportStatus {} }, "export" },
        { EmbedMetadataEvent { EmbedMetaStatus {} }, "embed-metadata" },
        { ComicOptimizeEvent { ComicOptimizeStatus {} }, "comic-optimize" },
        { DevicesEvent {}, "devices" },
        { SendEvent {}, "send" },
        { ReadingEvent {}, "reading" },
        { ReadingTakenEvent {}, "reading-taken" },
        { ReaderZerezEvent {}, "reader-zerez" },
        { SendQuitAskedEvent {}, "send-quit-asked" },
        { KindleEvent { KindleJobView {} }, "kindle" },
        { SyncEvent {}, "sync" },
        { SyncLinkEvent {}, "sync-link" },
        { AddonsUpdatesEvent {}, "addons-updates" },
        { CatalogueTakeEvent { CatalogueTakeView {} }, "catalogue-take" },
        { InfoRunEvent { InfoRunView {} }, "info-run" },
        { VoiceDownloadEvent {}, "voice-download" },
        { UpdateEvent { Json { { "state", "checking" } } }, "update" },
        { OpdsStatusChangedEvent {}, "opds-status-changed" },
        { RecapSettingsChangedEvent {}, "recap-settings-changed" },
    };
}

// Keys of every object, at every depth, in ascending byte order.
bool keys_ascend(const Json& v)
{
    // Arrays have no keys of their own, but objects inside them must be sorted as well. Scalars
    // and null fall through to the next check and pass.
    if (v.is_array()) {
        for (const auto& e : v)
            if (!keys_ascend(e))
                return false;
    }
    if (!v.is_object())
        return true;
    // The flag is needed beside the empty string: an empty first key is not greater than an empty
    // previous one and would be refused without it.
    std::string previous;
    bool first = true;
    for (auto it = v.begin(); it != v.end(); ++it) {
        // Strictly less, so a repeated key fails too. For keys a, c, b the third step compares c
        // with b and returns false.
        if (!first && !(previous < it.key()))
            return false;
        previous = it.key();
        first = false;
        if (!keys_ascend(it.value()))
            return false;
    }
    return true;
}

// Counts occurrences of the report prefix anywhere in the text, not line starts; the newline count
// in the failure test covers the line structure.
std::size_t event_lines(const std::string& err)
{
    std::size_t n = 0;
    for (std::size_t at = err.find("event: "); at != std::string::npos; at = err.find("event: ", at + 1))
        ++n;
    return n;
}

} // namespace

TEST(AppEvent, EveryVariantHasItsTagAndEnvelope)
{
    auto events = every_event();
    // A variant added to AppEvent without an entry in the list stops the test here.
    ASSERT_EQ(events.size(), std::variant_size_v<AppEvent>);
    for (std::size_t i = 0; i < events.size(); ++i) {
        const auto& [event, tag] = events[i];
        EXPECT_EQ(event.index(), i) << tag;
        EXPECT_EQ(app_event_tag(event), tag);
        auto value = app_event_value(event);
        ASSERT_TRUE(value.ok()) << tag;
        EXPECT_EQ((*value)["event"], tag);
        // addons-updates is the one event whose envelope has no payload member, hence one member
        // instead of two. Other events keep the key even when the payload is null.
        EXPECT_EQ(value->contains("payload"), tag != "addons-updates") << tag;
        EXPECT_EQ(value->size(), tag == "addons-updates" ? 1u : 2u) << tag;
        EXPECT_TRUE(keys_ascend(*value)) << tag;
    }
}

TEST(AppEvent, EnvelopeText)
{
    struct Case {
        AppEvent event;
        const char* want;
    };
    // The cases tell apart a missing payload, a null one and an empty list. The settings case
    // passes theme before language and expects them swapped, because platform::Json sorts its
    // keys.
    const Case cases[] = {
        { LibraryInvalidatedEvent { { 7 } }, R"({"event":"library-invalidated","payload":{"generation":7}})" },
        { AddonsUpdatesEvent {}, R"({"event":"addons-updates"})" },
        { ExportEvent {}, R"({"event":"export","payload":null})" },
        { SendEvent {}, R"({"event":"send","payload":[]})" },
        { SettingsChangedEvent { Json { { "theme", "dark" }, { "language", "de" } } },
            R"({"event":"settings-changed","payload":{"language":"de","theme":"dark"}})" },
    };
    for (const auto& c : cases) {
        auto value = app_event_value(c.event);
        ASSERT_TRUE(value.ok());
        EXPECT_EQ(platform::json_write(*value), c.want);
    }
}

// An event without a value must still be sent, as null, to each window. This includes
// addons-updates, whose envelope leaves the payload out.
TEST(AppEvent, NullPayloadsReachBothWindows)
{
    struct Case {
        AppEvent event;
        const char* tag;
    };
    const Case cases[] = {
        { AddonsUpdatesEvent {}, "addons-updates" },
        { ExportEvent {}, "export" },
        { EmbedMetadataEvent {}, "embed-metadata" },
        { ComicOptimizeEvent {}, "comic-optimize" },
        { KindleEvent {}, "kindle" },
        { CatalogueTakeEvent {}, "catalogue-take" },
        { InfoRunEvent {}, "info-run" },
    };
    for (const auto& c : cases) {
        FakeApp app;
        ::testing::internal::CaptureStderr();
        // The capture starts just before the emit and is read right after it, since GoogleTest
        // allows only one stderr capture at a time. Empty text shows that nothing was reported as
        // a failure.
        emit_app_event(app, c.event);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << c.tag;
        // Asserted, not expected, because the lines below index both entries.
        ASSERT_EQ(app.emits.size(), 2u) << c.tag;
        EXPECT_EQ(app.emits[0].label, "main");
        EXPECT_EQ(app.emits[1].label, "settings");
        for (const auto& e : app.emits) {
            EXPECT_EQ(e.event, c.tag);
            EXPECT_TRUE(e.payload.is_null()) << c.tag;
        }
    }
}

TEST(AppEvent, OnlyTheTwoApplicationWindowsAreTried)
{
    FakeApp app;
    for (auto& [event, tag] : every_event())
        emit_app_event(app, event);
    // Event k must produce entries 2k and 2k + 1, main first and then settings, so even positions
    // belong to main. An emit to a third window would break the total.
    ASSERT_EQ(app.emits.size(), 2 * std::variant_size_v<AppEvent>);
    for (std::size_t i = 0; i < app.emits.size(); ++i) {
        EXPECT_EQ(app.emits[i].label, i % 2 == 0 ? "main" : "settings");
        EXPECT_TRUE(keys_ascend(app.emits[i].payload)) << app.emits[i].event;
    }
}

TEST(AppEvent, FailingWindowIsReportedAndTheOtherStillTried)
{
    struct Case {
        std::set<std::string> failing;
        std::vector<std::string> received;
        std::size_t lines;
    };
    // Failing labels, then the windows that still receive the event, then the number of reports.
    // With main failing, settings must still get it and one line is expected; with both failing,
    // nothing arrives and there are two.
    const Case cases[] = {
        { {}, { "main", "settings" }, 0 },
        { { "main" }, { "settings" }, 1 },
        { { "settings" }, { "main" }, 1 },
        { { "main", "settings" }, {}, 2 },
    };
    for (const auto& c : cases) {
        FakeApp app;
        app.failing = c.failing;
        ::testing::internal::CaptureStderr();
        // One fake and one fixed event per case, so the recorded emits and the captured text
        // belong to this case alone.
        emit_app_event(app, LibraryInvalidatedEvent { { 3 } });
        const std::string err = ::testing::internal::GetCapturedStderr();
        std::vector<std::string> got;
        for (const auto& e : app.emits) {
            got.push_back(e.label);
            EXPECT_EQ(e.payload, (Json { { "generation", 3 } }));
        }
        EXPECT_EQ(got, c.received);
        EXPECT_EQ(event_lines(err), c.lines);
        // Each failure is one whole line, even when the shell's text has a break in it.
        std::size_t newlines = 0;
        // The comparison adds 1 for a line break and 0 for other characters.
        for (char ch : err)
            newlines += ch == '\n';
        EXPECT_EQ(newlines, c.lines);
        if (c.lines == 1) {
            // Searching backwards from position 0 can match only at the very start, so this is a
            // prefix test.
            EXPECT_EQ(err.rfind("event: window ", 0), 0u) << err;
        }
    }
}

// Here the name and the payload come back as separate fields, without the envelope object.
TEST(AppEvent, SerializeTakesNameAndPayloadApart)
{
    // The values are hover, pressed, maximized and active in that order. The absent hover must
    // appear as null, not be left out as put_opt_text would do, and the text lists the keys
    // sorted.
    auto caption = serialize_app_event(WindowCaptionEvent { { std::nullopt, CaptionButton::Close, true, false } });
    ASSERT_TRUE(caption.ok());
    EXPECT_EQ(caption->name, "window-caption");
    EXPECT_EQ(platform::json_write(caption->payload), R"({"active":false,"hover":null,"maximized":true,"pressed":"close"})");

    auto updates = serialize_app_event(AddonsUpdatesEvent {});
    ASSERT_TRUE(updates.ok());
    EXPECT_EQ(updates->name, "addons-updates");
    // With no envelope to leave the member out of, the missing payload shows up as null.
    EXPECT_TRUE(updates->payload.is_null());
}
