#pragma once
// Cover keys: the lower-case hexadecimal SHA-256 that names a picture. Every
// path built from a key checks it first, so a key can never reach outside
// its folder.

#include <string_view>

namespace meta {

// Exactly 64 characters of 0-9 and a-f.
[[nodiscard]] bool is_cover_key(std::string_view key);

} // namespace meta
