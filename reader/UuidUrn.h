#pragma once
// A "urn:uuid:" identifier read as its 16 bytes.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace reader {

using Uuid = std::array<std::uint8_t, 16>;

// Trimmed and ASCII-lower-cased; dashes after the prefix are ignored and
// exactly 32 hexadecimal digits must remain.
std::optional<Uuid> parse_uuid_urn(std::string_view identifier);

} // namespace reader
