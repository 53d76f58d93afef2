#pragma once
// UTF-8 checks shared by everything that reads outside text.

#include <string>
#include <string_view>

namespace platform {

bool is_valid_utf8(std::string_view s);
// Invalid sequences become U+FFFD, one per byte that starts no valid sequence.
std::string utf8_lossy(std::string_view s);

} // namespace platform
