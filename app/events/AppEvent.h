#pragma once
// Events pushed unasked to the two application windows: one variant per
// event name, each holding its payload. Senders build an AppEvent and hand it
// to emit_app_event from any thread.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "app/events/DevicePayloads.h"
#include "app/events/LibraryPayloads.h"
#include "app/events/ServicePayloads.h"
#include "app/ipc/AppHandle.h"
#include "platform/Json.h"
#include "platform/Result.h"

namespace app::events {

struct LibraryStatusEvent {
    static constexpr std::string_view tag = "library-status";
    LibraryStatus payload;
};
struct LibraryInvalidatedEvent {
    static constexpr std::string_view tag = "library-invalidated";
    LibraryInvalidated payload;
};
struct LibraryImportEvent {
    static constexpr std::string_view tag = "library-import";
    ImportProgress payload;
};
struct ZerezChangedEvent {
    static constexpr std::string_view tag = "zerez-changed";
    ZerezChanged payload;
};
struct WindowCaptionEvent {
    static constexpr std::string_view tag = "window-caption";
    CaptionState payload;
};
// The preferences' own writer builds this payload (app/settings).
struct SettingsChangedEvent {
    static constexpr std::string_view tag = "settings-changed";
    platform::Json payload;
};
struct LibraryMoveEvent {
    static constexpr std::string_view tag = "library-move";
    MoveStatus payload;
};
struct LibraryAdoptEvent {
    static constexpr std::string_view tag = "library-adopt";
    AdoptStatus payload;
};
struct CalibreMigrationEvent {
    static constexpr std::string_view tag = "calibre-migration";
    CalibreMigrationProgress payload;
};
struct ConversionEvent {
    static constexpr std::string_view tag = "conversion";
    ConvertStatus payload;
};
// Empty: no job to show, sent as null.
struct ExportEvent {
    static constexpr std::string_view tag = "export";
    std::optional<ExportStatus> payload;
};
struct EmbedMetadataEvent {
    static constexpr std::string_view tag = "embed-metadata";
    std::optional<EmbedMetaStatus> payload;
};
struct ComicOptimizeEvent {
    static constexpr std::string_view tag = "comic-optimize";
    std::optional<ComicOptimizeStatus> payload;
};
struct DevicesEvent {
    static constexpr std::string_view tag = "devices";
    DevicesView payload;
};
struct SendEvent {
    static constexpr std::string_view tag = "send";
    std::vector<SendJobView> payload;
};
struct ReadingEvent {
    static constexpr std::string_view tag = "reading";
    std::vector<DeviceReadingLook> payload;
};
struct ReadingTakenEvent {
    static constexpr std::string_view tag = "reading-taken";
    ReadingTaken payload;
};
struct ReaderZerezEvent {
    static constexpr std::string_view tag = "reader-zerez";
    std::vector<ReaderZerezView> payload;
};
struct SendQuitAskedEvent {
    static constexpr std::string_view tag = "send-quit-asked";
    SendQuitAsked payload;
};
struct KindleEvent {
    static constexpr std::string_view tag = "kindle";
    std::optional<KindleJobView> payload;
};
struct SyncEvent {
    static constexpr std::string_view tag = "sync";
    SyncProgress payload;
};
struct SyncLinkEvent {
    static constexpr std::string_view tag = "sync-link";
    SyncLink payload;
};
// The tag alone: the add-on update list is to be read again.
struct AddonsUpdatesEvent {
    static constexpr std::string_view tag = "addons-updates";
};
struct CatalogueTakeEvent {
    static constexpr std::string_view tag = "catalogue-take";
    std::optional<CatalogueTakeView> payload;
};
struct InfoRunEvent {
    static constexpr std::string_view tag = "info-run";
    std::optional<InfoRunView> payload;
};
struct VoiceDownloadEvent {
    static constexpr std::string_view tag = "voice-download";
    VoiceDownloadView payload;
};
// The updates code builds this payload (app/updates).
struct UpdateEvent {
    static constexpr std::string_view tag = "update";
    platform::Json payload;
};
struct OpdsStatusChangedEvent {
    static constexpr std::string_view tag = "opds-status-changed";
    CatalogServerStatus payload;
};
struct RecapSettingsChangedEvent {
    static constexpr std::string_view tag = "recap-settings-changed";
    RecapSettings payload;
};

using AppEvent = std::variant<LibraryStatusEvent, LibraryInvalidatedEvent, LibraryImportEvent, ZerezChangedEvent,
    WindowCaptionEvent, SettingsChangedEvent, LibraryMoveEvent, LibraryAdoptEvent, CalibreMigrationEvent,
    ConversionEvent, ExportEvent, EmbedMetadataEvent, ComicOptimizeEvent, DevicesEvent, SendEvent, ReadingEvent,
    ReadingTakenEvent, ReaderZerezEvent, SendQuitAskedEvent, KindleEvent, SyncEvent, SyncLinkEvent,
    AddonsUpdatesEvent, CatalogueTakeEvent, InfoRunEvent, VoiceDownloadEvent, UpdateEvent, OpdsStatusChangedEvent,
    RecapSettingsChangedEvent>;

// The two windows that receive every AppEvent, in the order they are tried.
inline constexpr std::string_view kEventWindows[] = { "main", "settings" };

std::string_view app_event_tag(const AppEvent& event);

// The event's JSON form {"event": tag, "payload": value}; `payload` is left
// out for addons-updates. Fails only when the JSON value cannot be built.
[[nodiscard]] platform::Result<platform::Json, std::string> app_event_value(const AppEvent& event);

struct SerializedEvent {
    std::string name;
    platform::Json payload; // null where the event has no payload
};

[[nodiscard]] platform::Result<SerializedEvent, std::string> serialize_app_event(const AppEvent& event);

// Sends the event to "main", then "settings". Never fails towards the
// caller and never waits for the pages: a failure is one "event: " line on
// standard error, and the next window is still tried.
void emit_app_event(ipc::AppHandle& app, AppEvent event);

} // namespace app::events
