#pragma once
// Small text helpers shared by the book readers.

#include <string>
#include <string_view>

namespace reader {

// Removes Unicode White_Space characters at both ends.
std::string_view trim_space(std::string_view s);

std::string ascii_lower(std::string_view s);

bool equals_ascii_nocase(std::string_view a, std::string_view b);

} // namespace reader
