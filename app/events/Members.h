#pragma once
// Member writers shared by every payload and status record.
//
// A record is written into either kind of object: platform::Json (a sorted
// map, so events reach the windows with keys in byte order) or
// platform::OrderedJson (declared order, for status replies written as text).
// Each record type has one `write(J&, const Record&)` that fills an object;
// the templates below nest records, lists and optional members through it.

#include <cmath>
#include <concepts>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "app/ipc/IpcError.h"
#include "platform/Json.h"

namespace app::events {

template <class J>
concept JsonObject = std::same_as<J, platform::Json> || std::same_as<J, platform::OrderedJson>;

template <JsonObject J>
void put_bool(J& o, std::string_view key, bool v)
{
    o[std::string(key)] = v;
}

template <JsonObject J, class T>
    requires std::integral<T> && (!std::same_as<T, bool>)
void put_int(J& o, std::string_view key, T v)
{
    o[std::string(key)] = v;
}

// Non-finite values become null: the front end's JSON reader has no NaN.
template <JsonObject J>
J number_value(double v)
{
    if (!std::isfinite(v))
        return J(nullptr);
    return J(v);
}

template <JsonObject J>
void put_number(J& o, std::string_view key, double v)
{
    o[std::string(key)] = number_value<J>(v);
}

// Single precision is widened first, then follows the same rule.
template <JsonObject J>
void put_number(J& o, std::string_view key, float v)
{
    put_number(o, key, static_cast<double>(v));
}

template <JsonObject J>
void put_opt_bool(J& o, std::string_view key, const std::optional<bool>& v)
{
    if (v)
        put_bool(o, key, *v);
}

template <JsonObject J, class T>
void put_opt_int(J& o, std::string_view key, const std::optional<T>& v)
{
    if (v)
        put_int(o, key, *v);
}

template <JsonObject J, class T>
void put_opt_number(J& o, std::string_view key, const std::optional<T>& v)
{
    if (v)
        put_number(o, key, *v);
}

template <JsonObject J>
void put_text(J& o, std::string_view key, std::string_view v)
{
    o[std::string(key)] = std::string(v);
}

template <JsonObject J>
void put_opt_text(J& o, std::string_view key, const std::optional<std::string>& v)
{
    if (v)
        put_text(o, key, *v);
}

template <JsonObject J>
void put_texts(J& o, std::string_view key, const std::vector<std::string>& v)
{
    J a = J::array();
    for (const auto& s : v)
        a.push_back(s);
    o[std::string(key)] = std::move(a);
}

// The IPC error nests in its own two forms.
template <JsonObject J>
void put_record(J& o, std::string_view key, const ipc::IpcError& e)
{
    if constexpr (std::same_as<J, platform::Json>)
        o[std::string(key)] = ipc::ipc_error_value(e);
    else
        ipc::write_ipc_error(o, key, e);
}

template <JsonObject J, class R>
J to_value(const R& r)
{
    J o = J::object();
    write(o, r);
    return o;
}

template <JsonObject J, class R>
J to_value(const std::vector<R>& list)
{
    J a = J::array();
    for (const auto& r : list)
        a.push_back(to_value<J>(r));
    return a;
}

template <JsonObject J, class R>
void put_record(J& o, std::string_view key, const R& r)
{
    o[std::string(key)] = to_value<J>(r);
}

template <JsonObject J, class R>
void put_records(J& o, std::string_view key, const std::vector<R>& list)
{
    o[std::string(key)] = to_value<J>(list);
}

// Left out when absent.
template <JsonObject J, class R>
void put_opt_record(J& o, std::string_view key, const std::optional<R>& r)
{
    if (r)
        put_record(o, key, *r);
}

// One member per entry, named by the entry's key, its value the entry's texts.
template <JsonObject J>
void put_text_lists(J& o, std::string_view key, const std::map<std::string, std::vector<std::string>>& entries)
{
    J m = J::object();
    for (const auto& [k, texts] : entries)
        put_texts(m, k, texts);
    o[std::string(key)] = std::move(m);
}

template <JsonObject J>
void put_text_map(J& o, std::string_view key, const std::map<std::string, std::string>& entries)
{
    J m = J::object();
    for (const auto& [k, v] : entries)
        m[k] = v;
    o[std::string(key)] = std::move(m);
}

// Writes both object kinds from one definition in a .cpp file.
#define ZB_EVENTS_WRITE_BOTH(Record)                                       \
    template void write<platform::Json>(platform::Json&, const Record&); \
    template void write<platform::OrderedJson>(platform::OrderedJson&, const Record&)

} // namespace app::events
