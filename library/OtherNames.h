#pragma once
// An author's names in other languages or scripts (table author_names): at
// most 50 per author, one per name key, never the main name again.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "library/Error.h"

namespace library {

inline constexpr std::size_t MAX_OTHER_NAMES = 50;
inline constexpr std::size_t OTHER_NAME_MAX_CHARS = 200;
inline constexpr std::size_t LANGUAGE_TAG_MAX_CHARS = 35;

struct OtherNameRow {
    int64_t author_id = 0;
    std::string name, name_key;
    std::optional<std::string> language;
    bool operator==(const OtherNameRow&) const = default;
};

// The stored form of a name: NFC, invisible and control characters dropped,
// at most 200 characters, trimmed.
std::string clean_other_name(std::string_view name);
// Runs inside the caller's transaction and changes no book's revision. None
// when nothing was added.
[[nodiscard]] LibResult<std::optional<OtherNameRow>> add_author_other_name(sql::Connection& c, int64_t author_id,
    std::string_view name, const std::optional<std::string>& language);

using OtherNamePair = std::pair<std::string, std::optional<std::string>>;
// The next (name, language) of a query whose column 0 is the name and column
// 1 the language; none past the last row.
[[nodiscard]] LibResult<std::optional<OtherNamePair>> read_other_name_row(sql::Statement& st);

} // namespace library
