#pragma once
// The routines every metadata text passes through before it is stored. They
// never fail and give nothing rather than an empty text.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace meta {

inline constexpr std::size_t kTitleChars = 500;
inline constexpr std::size_t kNameChars = 200; // names, sort forms, publishers, series
inline constexpr std::size_t kTagChars = 100;
inline constexpr std::size_t kAsinChars = 40;
inline constexpr std::size_t kDescriptionChars = 20000; // each line and the whole

// NFC, runs of space and controls to one space, no leading or trailing space,
// direction marks dropped, at most max_chars characters.
[[nodiscard]] std::optional<std::string> clean_meta_text(std::string_view text, std::size_t max_chars);

// Block tags become line breaks, other tags vanish, a few references decode.
[[nodiscard]] std::string html_to_text(std::string_view text);

// Every non-blank line a paragraph, separated by one blank line.
[[nodiscard]] std::optional<std::string> clean_description(std::string_view text);

// An ISBN-10 or ISBN-13 with a valid check digit, digits only ("X" last).
[[nodiscard]] std::optional<std::string> clean_isbn(std::string_view text);

// "YYYY", "YYYY-MM" or "YYYY-MM-DD" from the start of the text.
[[nodiscard]] std::optional<std::string> normalize_date(std::string_view text);

[[nodiscard]] std::optional<std::string> clean_language_tag(std::string_view text);

} // namespace meta
