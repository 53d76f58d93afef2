/*
 * Answers the main window's requests to read, cancel and dismiss conversions. Each body checks the
 * calling window, then works on the shared ConvertState under its mutex. Cancel and dismiss finish
 * by sending a fresh snapshot as an event and reply with null, so the window learns the new state
 * from the event; the status command returns the snapshot itself.
 */
#include "app/convert/ConvertCommands.h"

#include <algorithm>

#include "app/convert/ConvertState.h"
#include "app/events/AppEvent.h"
#include "app/jobs/ConversionSlot.h"

namespace app::convert {

namespace {

ConvertState& state_of(ipc::Call& call) { return call.handle().states().state<ConvertState>(); }

// The optional item id: absent or null is none; only a non-negative integer
// is an id. Read before the window check, as the shell decodes arguments.
platform::Result<std::optional<std::uint64_t>, ipc::Reject> item_id(const ipc::Call& call)
{
    auto raw = call.opt_arg<platform::Json>("id");
    if (!raw)
        return platform::err(std::move(raw).error());
    const auto& v = raw.value();
    if (!v)
        return std::optional<std::uint64_t> {};
    // The JSON library keeps signed and unsigned integers apart, so a non-negative id can arrive
    // in either form. A negative number, a fraction such as 1.5 or a string falls through to the
    // error.
    if (v->is_number_unsigned())
        return std::optional<std::uint64_t>(v->get<std::uint64_t>());
    if (v->is_number_integer() && v->get<std::int64_t>() >= 0)
        return std::optional<std::uint64_t>(static_cast<std::uint64_t>(v->get<std::int64_t>()));
    return platform::err(ipc::Reject("invalid args `id` for command `" + call.command + "`: invalid value: "
        + platform::json_write(*v) + ", expected u64"));
}

// Restarts the worker's event spacing from this event, then sends the
// fresh snapshot while the lock is still held.
void send_conversion(ipc::AppHandle& app, ConvertState& state)
{
    state.last_event = std::chrono::steady_clock::now();
    // The snapshot sent next already holds whatever change a pending event was to report.
    state.event_pending = false;
    events::emit_app_event(app, events::ConversionEvent { convert_status_snapshot(state) });
}

} // namespace

ipc::Answer conversion_status(ipc::Call& call)
{
    ZB_TRY(call.guard(ipc::WindowKind::Main));
    auto& state = state_of(call);
    events::ConvertStatus snapshot;
    {
        // The lock covers just the copying; the JSON is written from the copy, so the worker is
        // not held up by it.
        std::lock_guard lock(state.mutex);
        snapshot = convert_status_snapshot(state);
    }
    return ipc::Reply(write_convert_status(snapshot));
}

ipc::Answer conversion_cancel(ipc::Call& call)
{
    auto id = ZB_TRY(item_id(call));
    ZB_TRY(call.guard(ipc::WindowKind::Main));
    auto& state = state_of(call);
    std::lock_guard lock(state.mutex);

    // With an id, the other entries move here in their old order; without one, each waiting entry
    // is cancelled and this stays empty.
    std::deque<ConvertEntry> kept;
    for (auto& entry : state.waiting) {
        if (id && entry.item != *id) {
            kept.push_back(std::move(entry));
            continue;
        }
        auto item = std::find_if(state.items.begin(), state.items.end(),
            [&](const events::ConvertItem& i) { return i.id == entry.item; });
        if (item != state.items.end())
            item->state = events::ConvertItemState::Cancelled;
        // A cancelled entry counts as settled while `total` stays as it is. With 5 queued and 2
        // settled, cancelling the 3 waiting ones gives 5 of 5.
        ++state.settled;
    }
    state.waiting = std::move(kept);

    // The item in progress keeps "converting": the worker marks and counts it
    // once it stops.
    if (state.current && (!id || *id == state.current->item) && jobs::raise_stop(state.current->stop))
        jobs::conversion_slot_wake(jobs::conversion_slot());

    send_conversion(call.handle(), state);
    return ipc::Reply(nullptr);
}

ipc::Answer conversion_dismiss(ipc::Call& call)
{
    auto id = ZB_TRY(item_id(call));
    ZB_TRY(call.guard(ipc::WindowKind::Main));
    auto& state = state_of(call);
    std::lock_guard lock(state.mutex);
    if (id) {
        std::erase_if(state.failed, [&](const events::ConvertFailure& f) { return f.id == *id; });
    } else {
        state.failed.clear();
        // The item list and the counters are reset only when the queue is idle. While a book waits
        // or converts they still describe the running batch, and clearing them would let the
        // worker count on from zero against a lost total.
        if (state.waiting.empty() && !state.current) {
            state.items.clear();
            state.total = state.settled = state.converted = state.partial = 0;
            state.endedAt.reset();
        }
    }
    send_conversion(call.handle(), state);
    return ipc::Reply(nullptr);
}

void register_convert_commands(ipc::Router& router)
{
    router.set_body("conversion_status", conversion_status);
    router.set_body("conversion_cancel", conversion_cancel);
    router.set_body("conversion_dismiss", conversion_dismiss);
}

} // namespace app::convert
