#pragma once
// The format of a book file, told by the text after the last "." of its name.

#include <cstdint>
#include <optional>
#include <string_view>

namespace meta {

enum class BookFormat : std::uint8_t {
    Epub = 0,
    Fb2 = 1,
    Pdf = 2,
    Kindle = 3,
    Text = 4,
    Comic = 5,
};

[[nodiscard]] std::optional<BookFormat> book_format_for_path(std::string_view path);

} // namespace meta
