/*
 * Fills JSON objects from the small records that other payloads nest, reached mostly through
 * to_value and the put_record helpers. Bodies stay in this file, so the list at the end has to
 * name each record for both object kinds.
 */
#include "app/events/SharedRecords.h"

namespace app::events {

template <JsonObject J>
void write(J& o, const NetworkInterface& r)
{
    put_text(o, "name", r.name);
    put_text(o, "ip", r.ip);
    put_bool(o, "isWifi", r.isWifi);
    put_bool(o, "isVirtual", r.isVirtual);
}

template <JsonObject J>
void write(J& o, const LockHolder& r)
{
    put_text(o, "computer", r.computer);
    put_bool(o, "sameComputer", r.sameComputer);
}

template <JsonObject J>
void write(J& o, const ReaderImportReport& r)
{
    put_text(o, "device", r.device);
    put_text(o, "name", r.name);
    put_int(o, "alikeLeft", r.alikeLeft);
    put_int(o, "store", r.store);
    put_int(o, "unread", r.unread);
    // Written as an empty array when there are no kinds, unlike finishedAt below, whose key
    // disappears when unset.
    put_texts(o, "unreadKinds", r.unreadKinds);
    put_int(o, "gone", r.gone);
    put_opt_text(o, "finishedAt", r.finishedAt);
}

template <JsonObject J>
void write(J& o, const ExportFailure& r)
{
    put_int(o, "book", r.book);
    put_text(o, "title", r.title);
    put_text(o, "code", r.code);
}

template <JsonObject J>
void write(J& o, const ConvertFailure& r)
{
    // The failure's own id is unsigned, while the book number is signed; they are separate values.
    put_int(o, "id", r.id);
    put_int(o, "book", r.book);
    put_text(o, "title", r.title);
    put_enum(o, "target", r.target);
    put_text(o, "code", r.code);
}

template <JsonObject J>
void write(J& o, const VoiceUpdateProgress& r)
{
    put_int(o, "total", r.total);
    put_int(o, "got", r.got);
    put_bool(o, "rejected", r.rejected);
}

// Without its line here, a record's writer would be undefined at link time.
ZB_EVENTS_WRITE_BOTH(NetworkInterface);
ZB_EVENTS_WRITE_BOTH(LockHolder);
ZB_EVENTS_WRITE_BOTH(ReaderImportReport);
ZB_EVENTS_WRITE_BOTH(ExportFailure);
ZB_EVENTS_WRITE_BOTH(ConvertFailure);
ZB_EVENTS_WRITE_BOTH(VoiceUpdateProgress);

} // namespace app::events
