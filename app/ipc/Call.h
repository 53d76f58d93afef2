#pragma once
// One command call as the shell delivers it, the failure answers that argument
// decoding and the window guards give, and the typed argument readers.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "app/ipc/AppHandle.h"
#include "app/ipc/IpcError.h"
#include "platform/Json.h"
#include "platform/Result.h"

namespace app::ipc {

// A failure answer: the command body's IpcError, or a plain refusal text.
struct Reject {
    std::variant<IpcError, std::string> value;

    Reject(IpcError e)
        : value(std::move(e))
    {
    }
    Reject(std::string text)
        : value(std::move(text))
    {
    }
    platform::Json json() const;
};

// A success answer: a JSON value, or a record written as text whose declared
// key order must survive. A record is kept as its text alone, with a null
// value: a window of rows or the facets are large enough for a second form to
// cost every call. json() gives either kind as a value.
struct Reply : platform::Json {
    using platform::Json::Json;
    Reply(const platform::Json& v)
        : platform::Json(v)
    {
    }
    Reply(platform::Json&& v)
        : platform::Json(std::move(v))
    {
    }
    Reply(const platform::OrderedJson& ordered)
        : text(platform::json_write(ordered))
    {
    }
    std::optional<std::string> text;

    std::string written() const { return text ? *text : platform::json_write(static_cast<const platform::Json&>(*this)); }
    // Our own text read back; never outside input.
    platform::Json json() const { return text ? platform::Json::parse(*text) : static_cast<const platform::Json&>(*this); }
};

using Answer = platform::Result<Reply, Reject>;

struct Bytes {
    std::string data;
};

enum class WindowKind : std::uint8_t { Main, Settings, Reader, Any };

bool is_reader_window_id(std::string_view id);
bool is_reader_window_label(std::string_view label);

class Call {
public:
    std::string command;
    std::variant<platform::Json, Bytes> arguments { platform::Json::object() };
    std::string label;
    // Extra request headers the transport passed on (only "x-zb-book" today).
    std::optional<std::string> book_header;
    AppHandle* app = nullptr;

    AppHandle& handle() const { return *app; }

    // A required named argument, decoded into T.
    template <class T>
    platform::Result<T, Reject> arg(std::string_view key) const
    {
        auto member = find(key);
        if (!member.ok())
            return platform::err(std::move(member).error());
        return decode<T>(key, *member.value());
    }

    // An optional named argument: absent or null gives nothing.
    template <class T>
    platform::Result<std::optional<T>, Reject> opt_arg(std::string_view key) const
    {
        if (std::holds_alternative<Bytes>(arguments))
            return platform::err(Reject(bytes_refusal(key)));
        const auto& args = std::get<platform::Json>(arguments);
        if (!args.is_object())
            return std::optional<T> {};
        auto it = args.find(key);
        if (it == args.end() || it->is_null())
            return std::optional<T> {};
        auto v = decode<T>(key, *it);
        if (!v.ok())
            return platform::err(std::move(v).error());
        return std::optional<T>(std::move(v).value());
    }

    // The raw body of a bytes call.
    platform::Result<std::string_view, Reject> bytes(std::string_view key) const;

    platform::Result<void, Reject> guard(WindowKind kind) const;

private:
    platform::Result<const platform::Json*, Reject> find(std::string_view key) const;
    std::string bytes_refusal(std::string_view key) const;

    template <class T>
    platform::Result<T, Reject> decode(std::string_view key, const platform::Json& v) const
    {
        try {
            return v.get<T>();
        } catch (const std::exception& ex) {
            return platform::err(Reject(
                "invalid args `" + std::string(key) + "` for command `" + command + "`: " + ex.what()));
        }
    }
};

} // namespace app::ipc
