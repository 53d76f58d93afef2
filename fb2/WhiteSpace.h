#pragma once
// The Unicode White_Space property over UTF-8 text, which trimming, text
// normalisation and Base64 cleaning all use.

#include <cstddef>
#include <string_view>

namespace fb2 {

bool is_white_space(char32_t c);

// Byte length of the White_Space character that starts at i, 0 when there is none.
std::size_t white_space_at(std::string_view s, std::size_t i);

std::string_view trim_white_space(std::string_view s);

} // namespace fb2
