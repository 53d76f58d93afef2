#pragma once
// The fixed table of every command: name, how it runs, which window its guard
// accepts, and the subsystem that owns its body.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "app/ipc/Call.h"

namespace app::ipc {

enum class Run : std::uint8_t { Sync, Async };

struct CommandRow {
    const char* name;
    std::uint8_t length;
    Run run;
    WindowKind window;
    std::uint8_t owner;

    std::string_view view() const { return { name, length }; }
};

// All rows, in byte order of their names.
std::span<const CommandRow> command_rows();
// Exact byte match; allocates nothing and computes no hash.
std::optional<std::size_t> find_command(std::string_view name);

} // namespace app::ipc
