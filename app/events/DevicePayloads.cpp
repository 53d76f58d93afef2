/*
 * Writes the records about devices, sending, reading positions and Kindle jobs as JSON objects,
 * field by field under the names the pages read. The writers are templates over the kind of JSON
 * object, and records that hold other records, such as a device with its storages, pass them on to
 * the put_record helpers. Nearly everything is copied as held; the exceptions are free space,
 * which is rounded, and the progress of settled items, which is fixed. The list of macros at the
 * end names each record that has a writer here.
 */
#include "app/events/DevicePayloads.h"

namespace app::events {

namespace {

// text_in is given only an array and a value, so the place of a word is what ties it to its
// enumerator. A state added to or moved in an enum needs the same change in its array.
constexpr std::array<std::string_view, 7> kJob { "waiting", "running", "paused", "interrupted", "done", "cancelled",
    "stopped" };
constexpr std::array<std::string_view, 6> kItem { "waiting", "converting", "copying", "checking", "done", "failed" };
constexpr std::array<std::string_view, 4> kKindle { "running", "done", "cancelled", "stopped" };

// The integer division rounds down to a whole number of steps: two and a half steps are written as
// two, and less than one step as 0. Small changes in free space therefore give the same JSON. An
// unknown value writes no field, which keeps it apart from a full device.
template <JsonObject J>
void put_free(J& o, std::string_view key, const std::optional<std::uint64_t>& bytes)
{
    if (bytes)
        put_number(o, key, static_cast<double>(*bytes / kFreeSpaceStep * kFreeSpaceStep));
}

// Written exactly, unlike free space. A double holds whole numbers without loss up to 2^53, far
// above the size of a storage.
template <JsonObject J>
void put_size(J& o, std::string_view key, const std::optional<std::uint64_t>& bytes)
{
    if (bytes)
        put_number(o, key, static_cast<double>(*bytes));
}

} // namespace

std::string_view text_of(SendJobState v) { return text_in(kJob, v); }
std::string_view text_of(SendItemState v) { return text_in(kItem, v); }
std::string_view text_of(KindleJobState v) { return text_in(kKindle, v); }
// Every method other than App reads as "smtp", so a third method would need its own case here.
std::string_view text_of(KindleMethod v) { return v == KindleMethod::App ? "app" : "smtp"; }

// The free space is rounded down and the total is not, so the difference of the two can overstate
// the space in use by almost one step.
template <JsonObject J>
void write(J& o, const StorageView& r)
{
    put_text(o, "id", r.id);
    put_text(o, "description", r.description);
    put_free(o, "free", r.free);
    put_size(o, "total", r.total);
}

template <JsonObject J>
void write(J& o, const DeviceSuggest& r)
{
    put_text(o, "vendor", r.vendor);
    put_texts(o, "formats", r.formats);
}

template <JsonObject J>
void write(J& o, const AddonDeviceView& r)
{
    put_text(o, "addon", r.addon);
    put_text(o, "target", r.target);
    put_text(o, "address", r.address);
    put_opt_text(o, "glyph", r.glyph);
    put_bool(o, "unnamed", r.unnamed);
}

template <JsonObject J>
void write(J& o, const DeviceProfileView& r)
{
    put_text(o, "addon", r.addon);
    put_text(o, "name", r.name);
    put_text_map(o, "names", r.names);
    put_text(o, "profile", r.profile);
    put_opt_text(o, "gone", r.gone);
}

// The optional fields follow different rules, so a change to one of them should keep its rule. The
// root, folder and name texts are written even when empty.
template <JsonObject J>
void write(J& o, const DeviceView& r)
{
    put_text(o, "key", r.key);
    put_opt_text(o, "vendor", r.vendor);
    put_text(o, "name", r.name);
    put_text(o, "label", r.label);
    put_text(o, "root", r.root);
    put_text(o, "filesystem", r.filesystem);
    put_free(o, "free", r.free);
    put_size(o, "total", r.total);
    put_bool(o, "connected", r.connected);
    put_bool(o, "tested", r.tested);
    put_text(o, "folder", r.folder);
    put_texts(o, "formats", r.formats);
    put_texts(o, "converts", r.converts);
    put_text(o, "pattern", r.pattern);
    put_int(o, "sent", r.sent);
    put_int(o, "found", r.found);
    put_int(o, "waiting", r.waiting);
    put_opt_record(o, "suggest", r.suggest);
    put_opt_int(o, "resume", r.resume);
    put_bool(o, "mtp", r.mtp);
    // Written only when true; a reader of the JSON must take a missing field as false.
    if (r.held)
        put_bool(o, "held", true);
    // An unset list leaves the field out, while a list that is set but empty is still passed on,
    // so the two stay distinct.
    if (r.storages)
        put_records(o, "storages", *r.storages);
    put_opt_text(o, "storage", r.storage);
    put_opt_record(o, "addon", r.addon);
    put_opt_record(o, "profile", r.profile);
}

template <JsonObject J>
void write(J& o, const VendorView& r)
{
    put_text(o, "id", r.id);
    put_text(o, "name", r.name);
    put_text(o, "folder", r.folder);
    put_texts(o, "formats", r.formats);
    put_texts(o, "converts", r.converts);
    put_bool(o, "tested", r.tested);
    put_bool(o, "mtp", r.mtp);
    put_opt_text(o, "addon", r.addon);
    put_opt_text(o, "pattern", r.pattern);
}

template <JsonObject J>
void write(J& o, const DevicesView& r)
{
    put_records(o, "devices", r.devices);
    put_records(o, "vendors", r.vendors);
}

// The progress written depends on the state: an item that failed at 0.6 is sent with 0, and one
// that is done is sent with 1 even if 0.98 was the last report. In the other states the stored
// progress goes out unchanged.
template <JsonObject J>
void write(J& o, const SendItemView& r)
{
    put_int(o, "book", r.book);
    put_text(o, "title", r.title);
    put_number(o, "size", r.size);
    put_bool(o, "converts", r.converts);
    put_enum(o, "state", r.state);
    // A settled item shows its end, whatever progress was last reported.
    if (r.state == SendItemState::Done)
        put_number(o, "progress", 1.0);
    else if (r.state == SendItemState::Failed)
        put_number(o, "progress", 0.0);
    else
        put_number(o, "progress", r.progress);
    put_opt_text(o, "code", r.code);
}

// The counters are written as the record holds them and are not worked out from the items, so
// whoever fills the record has to keep both in step.
template <JsonObject J>
void write(J& o, const SendJobView& r)
{
    put_text(o, "id", r.id);
    put_text(o, "device", r.device);
    put_text(o, "deviceName", r.deviceName);
    put_text(o, "vendor", r.vendor);
    put_enum(o, "state", r.state);
    put_bool(o, "back", r.back);
    put_int(o, "total", r.total);
    put_int(o, "done", r.done);
    put_int(o, "failed", r.failed);
    put_int(o, "toConvert", r.toConvert);
    put_int(o, "converted", r.converted);
    put_records(o, "items", r.items);
    put_bool(o, "waiting", r.waiting);
    put_opt_text(o, "stopCode", r.stopCode);
    put_text(o, "createdAt", r.createdAt);
    put_opt_text(o, "endedAt", r.endedAt);
}

// Both statuses are written for each move, while either progress may be unknown. The backward flag
// comes from the record and is not derived here from the two progresses.
template <JsonObject J>
void write(J& o, const ReadingMove& r)
{
    put_int(o, "book", r.book);
    put_text(o, "title", r.title);
    put_texts(o, "authors", r.authors);
    put_opt_text(o, "cover", r.cover);
    put_enum(o, "fromStatus", r.fromStatus);
    put_opt_number(o, "fromProgress", r.fromProgress);
    put_enum(o, "toStatus", r.toStatus);
    put_opt_number(o, "toProgress", r.toProgress);
    put_opt_text(o, "readAt", r.readAt);
    put_bool(o, "backward", r.backward);
}

template <JsonObject J>
void write(J& o, const DeviceReadingLook& r)
{
    put_text(o, "device", r.device);
    put_text(o, "name", r.name);
    put_text(o, "checkedAt", r.checkedAt);
    put_records(o, "moves", r.moves);
    put_bool(o, "always", r.always);
    put_opt_text(o, "problem", r.problem);
}

template <JsonObject J>
void write(J& o, const ReadingTaken& r)
{
    put_text(o, "device", r.device);
    put_text(o, "name", r.name);
    put_int(o, "count", r.count);
    put_opt_int(o, "command", r.command);
}

// The count goes out through put_int, but the byte amounts through put_number, as in the other
// records that carry sizes.
template <JsonObject J>
void write(J& o, const ReaderFetch& r)
{
    put_int(o, "zerez", r.zerez);
    put_number(o, "bytes", r.bytes);
    put_number(o, "done", r.done);
    put_bool(o, "adding", r.adding);
}

template <JsonObject J>
void write(J& o, const ReaderRoom& r)
{
    put_number(o, "need", r.need);
    put_number(o, "free", r.free);
    put_number(o, "keep", r.keep);
}

template <JsonObject J>
void write(J& o, const ReaderZerezView& r)
{
    put_text(o, "device", r.device);
    put_bool(o, "looking", r.looking);
    put_bool(o, "counted", r.counted);
    // The JSON name is a reserved word in C++, hence the different name of the member.
    put_int(o, "new", r.newZerez);
    put_int(o, "drm", r.drm);
    put_int(o, "alike", r.alike);
    put_int(o, "declined", r.declined);
    put_int(o, "store", r.store);
    put_int(o, "unread", r.unread);
    put_texts(o, "unreadKinds", r.unreadKinds);
    put_number(o, "bytes", r.bytes);
    put_number(o, "alikeBytes", r.alikeBytes);
    put_bool(o, "report", r.report);
    put_opt_text(o, "problem", r.problem);
    put_opt_text(o, "storeProblem", r.storeProblem);
    put_opt_record(o, "fetch", r.fetch);
    // The room has three forms: null is written as an explicit JSON null, a ReaderRoom as an
    // object, and for anything else the field is left out. The page can thus tell null from no
    // statement at all.
    if (std::holds_alternative<std::nullptr_t>(r.room))
        o["room"] = nullptr;
    else if (const auto* room = std::get_if<ReaderRoom>(&r.room))
        put_record(o, "room", *room);
}

template <JsonObject J>
void write(J& o, const SendQuitAsked& r)
{
    put_text(o, "id", r.id);
    put_text(o, "deviceName", r.deviceName);
    put_int(o, "left", r.left);
    put_int(o, "done", r.done);
}

// failedCount is written beside the failed list and not taken from its length, so the two may
// differ if the record holds them so.
template <JsonObject J>
void write(J& o, const KindleJobView& r)
{
    put_enum(o, "state", r.state);
    put_enum(o, "method", r.method);
    put_int(o, "total", r.total);
    put_int(o, "settled", r.settled);
    put_int(o, "sent", r.sent);
    put_int(o, "toConvert", r.toConvert);
    put_int(o, "converted", r.converted);
    put_int(o, "messages", r.messages);
    put_bool(o, "hasFiles", r.hasFiles);
    put_records(o, "failed", r.failed);
    put_int(o, "failedCount", r.failedCount);
    put_opt_text(o, "stopCode", r.stopCode);
    put_opt_text(o, "endedAt", r.endedAt);
}

// The bodies of the writers are in this source file and not in the header, so a new record needs a
// line here as well as its template above.
ZB_EVENTS_WRITE_BOTH(StorageView);
ZB_EVENTS_WRITE_BOTH(DeviceSuggest);
ZB_EVENTS_WRITE_BOTH(AddonDeviceView);
ZB_EVENTS_WRITE_BOTH(DeviceProfileView);
ZB_EVENTS_WRITE_BOTH(DeviceView);
ZB_EVENTS_WRITE_BOTH(VendorView);
ZB_EVENTS_WRITE_BOTH(DevicesView);
ZB_EVENTS_WRITE_BOTH(SendItemView);
ZB_EVENTS_WRITE_BOTH(SendJobView);
ZB_EVENTS_WRITE_BOTH(ReadingMove);
ZB_EVENTS_WRITE_BOTH(DeviceReadingLook);
ZB_EVENTS_WRITE_BOTH(ReadingTaken);
ZB_EVENTS_WRITE_BOTH(ReaderFetch);
ZB_EVENTS_WRITE_BOTH(ReaderRoom);
ZB_EVENTS_WRITE_BOTH(ReaderZerezView);
ZB_EVENTS_WRITE_BOTH(SendQuitAsked);
ZB_EVENTS_WRITE_BOTH(KindleJobView);

} // namespace app::events
