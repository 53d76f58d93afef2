#pragma once
// The reader library's one-byte failure kind and its dotted code text.

#include "platform/Result.h"

#include <cstdint>
#include <string_view>

namespace reader {

enum class ReaderError : std::uint8_t {
    not_found,
    forbidden,
    too_large,
    corrupt,
    unsupported,
    drm,
    io,
};

// "reader.not_found", "reader.forbidden", ... "reader.io".
std::string_view error_code(ReaderError e);

template <class T>
using ReaderResult = platform::Result<T, ReaderError>;

} // namespace reader
