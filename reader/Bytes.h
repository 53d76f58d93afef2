#pragma once
// Byte buffers as the archive and document readers pass them.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace reader {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

inline std::string_view as_chars(ByteView b)
{
    return { reinterpret_cast<const char*>(b.data()), b.size() };
}

inline ByteView as_bytes(std::string_view s)
{
    return { reinterpret_cast<const std::uint8_t*>(s.data()), s.size() };
}

} // namespace reader
