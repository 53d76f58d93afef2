#pragma once
// Paths inside a book: '/'-separated segments from the archive root. These
// routines turn a document's references into such paths and refuse anything
// that could leave the book or name something outside it.

#include <optional>
#include <string>
#include <string_view>

namespace reader {

// Not empty, no leading '/', no control characters (U+0000-U+001F,
// U+007F-U+009F), no '\', and every segment non-empty, neither "." nor ".."
// and not an ASCII letter followed by ':'.
bool is_safe_book_path(std::string_view path);

// The part of an href before its first '?' or '#'.
std::string_view href_strip_fragment(std::string_view href);

// Resolves an href (query and fragment already cut) against the folder of the
// referring document ("" for the archive root, with or without a final '/').
// Nothing when the reference is refused.
std::optional<std::string> resolve_href(std::string_view folder, std::string_view href);

} // namespace reader
