/*
 * Plain value records for the device side, with the enumerations and writers that carry them into
 * JSON. A subsystem fills a record by assigning its fields, a write overload then puts it into a
 * JSON object, and the text_of overloads supply the texts of the enumerations. Smaller records
 * nest in larger ones: devices and vendors in the devices view, items in a send job, fetch and
 * room in the view of a reader. The records hold no locks and derive nothing, so counts, flags and
 * lists that belong together agree only when the filler sets them together.
 */
#pragma once
// Payload records of e-reader devices, sends, reading states found on
// devices, the books on readers and Send-to-Kindle jobs. The device
// subsystems fill them from snapshots taken under their own locks; the same
// records are the replies of their status commands.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/events/Enums.h"
#include "app/events/SharedRecords.h"

namespace app::events {

// Free space is written in whole MiB so small changes do not count as a
// change of the devices view.
inline constexpr std::uint64_t kFreeSpaceStep = 1048576;

struct StorageView {
    std::string id;
    std::string description;
    // Empty keeps a figure that is not known apart from 0, which says the storage is full.
    std::optional<std::uint64_t> free;
    std::optional<std::uint64_t> total;
};

struct DeviceSuggest {
    std::string vendor;
    std::vector<std::string> formats;
};

struct AddonDeviceView {
    std::string addon;
    std::string target;
    std::string address;
    std::optional<std::string> glyph;
    bool unnamed = false;
};

struct DeviceProfileView {
    std::string addon;
    std::string name;
    // std::map iterates in key order, so the languages come out in the same order however they
    // were inserted.
    std::map<std::string, std::string> names; // by language code
    std::string profile;
    std::optional<std::string> gone;
};

struct DeviceView {
    std::string key;
    std::optional<std::string> vendor;
    std::string name;
    std::string label;
    std::string root;
    std::string filesystem;
    std::optional<std::uint64_t> free;
    std::optional<std::uint64_t> total;
    bool connected = false;
    bool tested = false;
    std::string folder;
    std::vector<std::string> formats;
    std::vector<std::string> converts;
    std::string pattern;
    // Counters start at 0 and flags at false, so a record filled only in part still holds defined
    // values.
    std::uint32_t sent = 0;
    std::uint32_t found = 0;
    std::uint32_t waiting = 0;
    std::optional<DeviceSuggest> suggest;
    std::optional<std::uint32_t> resume;
    bool mtp = false;
    bool held = false; // written only once true
    // No list and an empty list are different values here, so assign a list only when there is one
    // to report, even if it has no entries.
    std::optional<std::vector<StorageView>> storages;
    std::optional<std::string> storage;
    std::optional<AddonDeviceView> addon;
    std::optional<DeviceProfileView> profile;
};

struct VendorView {
    std::string id;
    std::string name;
    std::string folder;
    std::vector<std::string> formats;
    std::vector<std::string> converts;
    bool tested = false;
    bool mtp = false;
    std::optional<std::string> addon;
    std::optional<std::string> pattern;
};

struct DevicesView {
    std::vector<DeviceView> devices;
    std::vector<VendorView> vendors;
};

// The states of a whole job. There is no failed state: items fail one by one, and the job shows
// that in its failed count.
enum class SendJobState : std::uint8_t { Waiting, Running, Paused, Interrupted, Done, Cancelled, Stopped };
enum class SendItemState : std::uint8_t { Waiting, Converting, Copying, Checking, Done, Failed };

struct SendItemView {
    std::int64_t book = 0;
    std::string title;
    // A double holds whole byte counts exactly up to 2^53; larger ones are rounded.
    double size = 0; // bytes
    bool converts = false;
    SendItemState state = SendItemState::Waiting;
    double progress = 0; // a fraction; done items are 1, failed ones 0
    std::optional<std::string> code;
};

struct SendJobView {
    std::string id;
    std::string device;
    std::string deviceName;
    std::string vendor;
    SendJobState state = SendJobState::Waiting;
    bool back = false;
    std::uint32_t total = 0;
    std::uint32_t done = 0;
    std::uint32_t failed = 0;
    std::uint32_t toConvert = 0;
    std::uint32_t converted = 0;
    std::vector<SendItemView> items;
    // Separate from SendJobState::Waiting: setting one does not set the other.
    bool waiting = false;
    std::optional<std::string> stopCode;
    std::string createdAt;
    std::optional<std::string> endedAt;
};

struct ReadingMove {
    std::int64_t book = 0;
    std::string title;
    std::vector<std::string> authors;
    std::optional<std::string> cover;
    // Both sides start as Unread, so a filler that forgets one yields a move that seems to begin
    // or end at unread.
    ReadingStatus fromStatus = ReadingStatus::Unread;
    // Empty means no progress is known for this side, which differs from a progress of 0.
    std::optional<double> fromProgress;
    ReadingStatus toStatus = ReadingStatus::Unread;
    std::optional<double> toProgress;
    std::optional<std::string> readAt;
    // Not worked out from the two sides here; whoever fills the move decides it.
    bool backward = false;
};

struct DeviceReadingLook {
    std::string device;
    std::string name;
    std::string checkedAt;
    std::vector<ReadingMove> moves;
    bool always = false;
    std::optional<std::string> problem;
};

struct ReadingTaken {
    std::string device;
    std::string name;
    std::uint64_t count = 0;
    std::optional<std::uint64_t> command; // the undo step, when one was recorded
};

struct ReaderFetch {
    std::uint32_t zerez = 0;
    double bytes = 0;
    double done = 0;
    bool adding = false;
};

// Three zeros are still a real figure, unlike the null that RoomFigure can hold in place of this
// record.
struct ReaderRoom {
    double need = 0;
    double free = 0;
    double keep = 0;
};

// No room figure (left out), a figure without value (null), or a value.
using RoomFigure = std::variant<std::monostate, std::nullptr_t, ReaderRoom>;

struct ReaderZerezView {
    std::string device;
    bool looking = false;
    bool counted = false;
    // The key is a C++ keyword, so the member needs another name.
    std::uint32_t newZerez = 0; // written as "new"
    std::uint32_t drm = 0;
    std::uint32_t alike = 0;
    std::uint32_t declined = 0;
    std::uint32_t store = 0;
    std::uint32_t unread = 0;
    std::vector<std::string> unreadKinds;
    double bytes = 0;
    double alikeBytes = 0;
    bool report = false;
    std::optional<std::string> problem;
    std::optional<std::string> storeProblem;
    std::optional<ReaderFetch> fetch;
    // A fresh view holds the first alternative, monostate, so the figure counts as left out until
    // null or a ReaderRoom is assigned.
    RoomFigure room;
};

struct SendQuitAsked {
    std::string id;
    std::string deviceName;
    std::uint32_t left = 0;
    std::uint32_t done = 0;
};

enum class KindleJobState : std::uint8_t { Running, Done, Cancelled, Stopped };
enum class KindleMethod : std::uint8_t { Smtp, App };

struct KindleJobView {
    // There is no waiting state, so a fresh record already reads as running.
    KindleJobState state = KindleJobState::Running;
    KindleMethod method = KindleMethod::Smtp;
    std::uint32_t total = 0;
    std::uint32_t settled = 0;
    std::uint32_t sent = 0;
    std::uint32_t toConvert = 0;
    std::uint32_t converted = 0;
    std::uint32_t messages = 0;
    bool hasFiles = false;
    std::vector<ExportFailure> failed;
    // Held apart from the list above and not taken from its size; a filler has to set both.
    std::uint32_t failedCount = 0;
    std::optional<std::string> stopCode;
    std::optional<std::string> endedAt;
};

// put_enum calls text_of unqualified and finds these overloads through the namespace of the
// enumeration. A new enumeration needs its own overload declared here, or writing it will not
// compile.
std::string_view text_of(SendJobState v);
std::string_view text_of(SendItemState v);
std::string_view text_of(KindleJobState v);
std::string_view text_of(KindleMethod v);

// The writers are only declared here. A call compiles for any J that meets JsonObject, but links
// only if a source file instantiates that writer for that J.
template <JsonObject J>
void write(J& o, const StorageView& r);
template <JsonObject J>
void write(J& o, const DeviceSuggest& r);
template <JsonObject J>
void write(J& o, const AddonDeviceView& r);
template <JsonObject J>
void write(J& o, const DeviceProfileView& r);
template <JsonObject J>
void write(J& o, const DeviceView& r);
template <JsonObject J>
void write(J& o, const VendorView& r);
template <JsonObject J>
void write(J& o, const DevicesView& r);
template <JsonObject J>
void write(J& o, const SendItemView& r);
template <JsonObject J>
void write(J& o, const SendJobView& r);
template <JsonObject J>
void write(J& o, const ReadingMove& r);
template <JsonObject J>
void write(J& o, const DeviceReadingLook& r);
template <JsonObject J>
void write(J& o, const ReadingTaken& r);
template <JsonObject J>
void write(J& o, const ReaderFetch& r);
template <JsonObject J>
void write(J& o, const ReaderRoom& r);
template <JsonObject J>
void write(J& o, const ReaderZerezView& r);
template <JsonObject J>
void write(J& o, const SendQuitAsked& r);
template <JsonObject J>
void write(J& o, const KindleJobView& r);

} // namespace app::events
