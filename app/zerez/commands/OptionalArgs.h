#pragma once
// An optional integer argument with the strict integer reading of the book
// commands: absent or null gives none.

#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

#include "app/ipc/BookFrame.h"

namespace app::zerez::commands {

inline platform::Result<std::optional<int64_t>, ipc::Reject> opt_int64_arg(const ipc::Call& call, std::string_view key)
{
    if (const auto* args = std::get_if<platform::Json>(&call.arguments)) {
        if (!args->is_object())
            return std::optional<int64_t> {};
        auto it = args->find(key);
        if (it == args->end() || it->is_null())
            return std::optional<int64_t> {};
    }
    return std::optional<int64_t>(ZB_TRY(ipc::int64_arg(call, key)));
}

} // namespace app::zerez::commands
