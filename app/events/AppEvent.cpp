/*
 * Turns an event into its name and JSON payload and sends it to the application windows. The value
 * is built first, then split into name and payload, and only then sent, so an event that cannot be
 * serialized reaches no window. Errors travel as results up to the sender, which reports them and
 * returns normally.
 */
#include "app/events/AppEvent.h"

#include <cstdio>
#include <exception>
#include <type_traits>

namespace app::events {

namespace {

template <class T>
struct IsOptional : std::false_type { };
template <class T>
struct IsOptional<std::optional<T>> : std::true_type { };

// A Json payload passes through as it is, and an empty optional becomes null rather than a missing
// field.
template <class P>
platform::Json payload_value(const P& payload)
{
    using platform::Json;
    if constexpr (std::is_same_v<P, Json>)
        return payload;
    else if constexpr (IsOptional<P>::value)
        return payload ? to_value<Json>(*payload) : Json(nullptr);
    else
        return to_value<Json>(payload);
}

// One write per line so that lines from several threads do not mix.
void report(std::string_view text)
{
    std::string line = "event: ";
    for (char c : text)
        line += (c == '\n' || c == '\r') ? ' ' : c;
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
}

} // namespace

std::string_view app_event_tag(const AppEvent& event)
{
    return std::visit([](const auto& e) { return std::decay_t<decltype(e)>::tag; }, event);
}

platform::Result<platform::Json, std::string> app_event_value(const AppEvent& event)
{
    // Building the value may throw; the exception ends here as an error text.
    try {
        platform::Json o = platform::Json::object();
        std::visit(
            [&o](const auto& e) {
                using E = std::decay_t<decltype(e)>;
                o["event"] = std::string(E::tag);
                if constexpr (!std::is_same_v<E, AddonsUpdatesEvent>)
                    o["payload"] = payload_value(e.payload);
            },
            event);
        return o;
    } catch (const std::exception& ex) {
        return platform::err(std::string(ex.what()));
    }
}

platform::Result<SerializedEvent, std::string> serialize_app_event(const AppEvent& event)
{
    platform::Json o = ZB_TRY(app_event_value(event));
    SerializedEvent out;
    out.name = o["event"].get<std::string>();
    // An event without a payload has no such field, and out.payload then stays null.
    if (auto it = o.find("payload"); it != o.end())
        out.payload = std::move(*it);
    return out;
}

void emit_app_event(ipc::AppHandle& app, AppEvent event)
{
    // Serialized once, so both windows get the same value.
    auto serialized = serialize_app_event(event);
    if (!serialized) {
        report(serialized.error());
        return;
    }
    for (auto label : kEventWindows) {
        // The try is inside the loop so that a throw for one window does not skip the next.
        try {
            auto sent = app.emit_to(label, serialized->name, serialized->payload);
            if (!sent)
                report(sent.error());
        } catch (const std::exception& ex) {
            report(ex.what());
        }
    }
}

} // namespace app::events
