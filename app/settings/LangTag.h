#pragma once
// Language tags in one short canonical form: a lower-case language code, two
// letters wherever ISO 639-1 has one, then the further subtags with a region
// upper-cased and a script title-cased ("en-US", "zh-Hant-TW").
// Kept free of GTK and the IPC layer so the assistant bridge can link it.

#include <optional>
#include <string>
#include <string_view>

namespace app::settings {

struct LanguageRow {
    std::string_view code2; // ISO 639-1
    std::string_view code3t; // ISO 639-2 terminological
    std::string_view code3b; // ISO 639-2 bibliographic, empty when it equals code3t
};

inline constexpr std::size_t kLanguageRows = 183;
inline constexpr std::size_t kMaxLanguageTagBytes = 35;

// The row whose two-letter, T or B code equals code (lower case), if any.
const LanguageRow* find_language_row(std::string_view code);

std::optional<std::string> normalize_language_tag(std::string_view text);
bool is_valid_language_tag(std::string_view tag);

} // namespace app::settings
