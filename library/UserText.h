#pragma once
// The rules that clean the user's and the devices' text before it is stored:
// passages, contexts and chapter titles (the quote rule), notes (the note
// rule), bookmark labels (the short excerpt rule), and short labels such as
// origins, narrators and device names. None of them fails.

#include <cstddef>
#include <string>
#include <string_view>

namespace library {

inline constexpr std::size_t MAX_EXCERPT_CHARS = 4000;
inline constexpr std::size_t MAX_CONTEXT_CHARS = 200;
inline constexpr std::size_t MAX_CHAPTER_CHARS = 300;
inline constexpr std::size_t MAX_NOTE_CHARS = 8000;
inline constexpr std::size_t MAX_BOOKMARK_LABEL_CHARS = 160;
inline constexpr std::size_t MAX_LABEL_CHARS = 200;

// Separator runs between kept characters become one space, nothing at the
// ends, invisible characters dropped; at most `limit` characters, then NFC.
std::string clean_quote_text(std::string_view text, std::size_t limit);
// Line breaks as LF, control and invisible characters dropped, 8000
// characters at most, trimmed, NFC.
std::string normalize_note_text(std::string_view text);
// The quote rule's collapsing, cut after 160 characters, not normalised.
std::string collapse_whitespace(std::string_view text);
// Invisible and control characters dropped, 200 characters kept, trimmed.
std::string clean_label(std::string_view text);
// clean_label, and "here" when that leaves nothing.
std::string clean_origin(std::string_view text);
// Holds a character from U+0000 to U+001F or U+007F to U+009F, or a byte
// that is not UTF-8.
bool has_control_char(std::string_view text);

} // namespace library
