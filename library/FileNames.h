#pragma once
// The text rules behind every file name the program makes: the safe form of
// one name part, cuts by characters and bytes, reserved device names, and the
// book extensions of a stored path.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace library {

inline constexpr std::size_t NAME_PART_MAX_CHARS = 80;
inline constexpr std::size_t NAME_PART_MAX_BYTES = 200;
inline constexpr std::size_t FORMAT_WORD_MAX_BYTES = 16;

// The longest prefix with at most max_chars characters and max_bytes bytes; a
// character is never split.
std::string truncate_to_limits(std::string_view text, std::size_t max_chars, std::size_t max_bytes);
// Without the white space and "." at its end.
std::string trim_trailing_space_and_dots(std::string_view text);
// CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM0-9, LPT0-9 and the superscript
// forms, for the part before the first dot with trailing white space removed.
bool is_reserved_device_name(std::string_view text);

// One safe component of a file or folder name (at most 80 characters and 200
// bytes, one more when a reserved stem gets its "_"); may be empty.
std::string sanitize_file_name(std::string_view text);

// "fb2.zip", "kepub", or the text after the last dot of the lower-cased name
// when that dot is neither first nor last; none otherwise.
std::optional<std::string> format_key_for_path(std::string_view file_name);
// Without ".kepub.epub", ".fb2.zip" or the last extension.
std::string strip_book_extension(std::string_view file_name);
// The stored format word of an extension text: ASCII letters, digits and
// dots, lower-cased; "bin" when empty or longer than 16 bytes.
std::string normalize_extension(std::string_view text);

} // namespace library
