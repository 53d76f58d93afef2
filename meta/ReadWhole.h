#pragma once
// A book file read whole, for the formats whose engines want all the bytes.

#include "platform/Result.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace meta {

enum class WholeFileError : std::uint8_t {
    unreadable,
    too_large,
};

// Refuses folders and links; more than cap bytes (checked before reading and
// again while reading, in case the file grew) is too_large.
[[nodiscard]] platform::Result<std::string, WholeFileError> read_whole_file(const std::filesystem::path& path,
    std::uint64_t cap);

} // namespace meta
