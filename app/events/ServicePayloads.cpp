/*
 * Turns the add-on, voice, catalog server and recap records into JSON objects, member by member,
 * and maps three enums to their wire texts. Nested records, lists and optionals recurse through
 * to_value, which makes a fresh object and calls the matching write. The order of the calls is the
 * member order in an OrderedJson, while platform::Json sorts its keys. The writers are templates
 * defined outside the header, so other code links against the explicit instantiations at the end.
 */
#include "app/events/ServicePayloads.h"

namespace app::events {

namespace {

// Each table follows the declaration order of its enum: VoiceModel::Kokoro has value 2 and its
// text is at index 2. Adding or moving an enumerator means the same change here.
constexpr std::array<std::string_view, 3> kModel { "supertonic3", "morvel-tts", "kokoro" };
constexpr std::array<std::string_view, 7> kPhase { "none", "downloading", "stopped", "checking", "ready", "slow",
    "unchecked" };
constexpr std::array<std::string_view, 4> kServer { "off", "running", "error", "no_library" };

} // namespace

std::string_view text_of(VoiceModel v) { return text_in(kModel, v); }
std::string_view text_of(VoicePhase v) { return text_in(kPhase, v); }
std::string_view text_of(CatalogServerState v) { return text_in(kServer, v); }

template <JsonObject J>
void write(J& o, const SyncStep& r)
{
    put_text(o, "phase", r.phase);
    put_number(o, "done", r.done);
    put_number(o, "total", r.total);
}

template <JsonObject J>
void write(J& o, const SyncProgress& r)
{
    put_text(o, "addon", r.addon);
    // Without a step the key is missing, not null; with one, the SyncStep writer above fills a
    // nested object.
    put_opt_record(o, "progress", r.progress);
}

template <JsonObject J>
void write(J& o, const SyncLink& r)
{
    put_text(o, "addon", r.addon);
    put_text(o, "url", r.url);
}

template <JsonObject J>
void write(J& o, const CatalogueTakeItem& r)
{
    put_text(o, "title", r.title);
    put_text(o, "format", r.format);
    put_text(o, "state", r.state);
    put_int(o, "got", r.got);
    put_opt_int(o, "total", r.total);
    put_opt_text(o, "code", r.code);
}

template <JsonObject J>
void write(J& o, const CatalogueTakeView& r)
{
    put_text(o, "id", r.id);
    put_text(o, "catalogue", r.catalogue);
    put_text(o, "state", r.state);
    // An empty list still writes the key, with an empty array as its value.
    put_records(o, "items", r.items);
}

template <JsonObject J>
void write(J& o, const InfoRunView& r)
{
    put_text(o, "id", r.id);
    put_int(o, "total", r.total);
    put_int(o, "done", r.done);
    put_int(o, "sure", r.sure);
    put_int(o, "likely", r.likely);
    put_int(o, "unsure", r.unsure);
    put_int(o, "notFound", r.notFound);
    put_int(o, "failed", r.failed);
    put_bool(o, "running", r.running);
    put_bool(o, "cancelled", r.cancelled);
    put_opt_text(o, "why", r.why);
}

template <JsonObject J>
void write(J& o, const VoiceDownloadView& r)
{
    put_enum(o, "model", r.model);
    put_enum(o, "phase", r.phase);
    put_int(o, "got", r.got);
    put_int(o, "total", r.total);
    put_opt_int(o, "unpackedBytes", r.unpackedBytes);
    put_bool(o, "supported", r.supported);
    put_bool(o, "built", r.built);
    put_bool(o, "configured", r.configured);
    // An IpcError picks its own put_record overload in Members.h, so no write function for it is
    // needed here.
    put_opt_record(o, "error", r.error);
    put_bool(o, "unpacking", r.unpacking);
    // Three outcomes: no key without a value, null for NaN or infinity, otherwise the float
    // widened to double.
    put_opt_number(o, "speed", r.speed);
    put_bool(o, "timedOut", r.timedOut);
    put_number(o, "needed", r.needed);
    put_opt_int(o, "removal", r.removal);
    put_opt_record(o, "update", r.update);
    put_bool(o, "renewing", r.renewing);
}

template <JsonObject J>
void write(J& o, const CatalogServerStatus& r)
{
    put_enum(o, "state", r.state);
    put_bool(o, "enabled", r.enabled);
    put_int(o, "port", r.port);
    put_opt_int(o, "boundPort", r.boundPort);
    put_bool(o, "authEnabled", r.authEnabled);
    put_text(o, "username", r.username);
    // Tells only whether a password is set; the record has no member for the password itself.
    put_bool(o, "hasPassword", r.hasPassword);
    put_records(o, "interfaces", r.interfaces);
    put_enum(o, "scope", r.scope);
    put_opt_text(o, "errorCode", r.errorCode);
}

template <JsonObject J>
void write(J& o, const AllowanceView& r)
{
    put_int(o, "usedPerMille", r.usedPerMille);
    put_int(o, "aboutLeft", r.aboutLeft);
    put_opt_text(o, "resetsAt", r.resetsAt);
}

template <JsonObject J>
void write(J& o, const RecapSettings& r)
{
    put_bool(o, "consent", r.consent);
    put_opt_record(o, "allowance", r.allowance);
    put_bool(o, "available", r.available);
}

// A record missing from this list still compiles where it is used but fails at link time, because
// its write body is visible only in this file.
ZB_EVENTS_WRITE_BOTH(SyncStep);
ZB_EVENTS_WRITE_BOTH(SyncProgress);
ZB_EVENTS_WRITE_BOTH(SyncLink);
ZB_EVENTS_WRITE_BOTH(CatalogueTakeItem);
ZB_EVENTS_WRITE_BOTH(CatalogueTakeView);
ZB_EVENTS_WRITE_BOTH(InfoRunView);
ZB_EVENTS_WRITE_BOTH(VoiceDownloadView);
ZB_EVENTS_WRITE_BOTH(CatalogServerStatus);
ZB_EVENTS_WRITE_BOTH(AllowanceView);
ZB_EVENTS_WRITE_BOTH(RecapSettings);

} // namespace app::events
