#pragma once
// Turning a FictionBook file's bytes into UTF-8 text: byte-order marks,
// mark-less UTF-16, the XML declaration's encoding, and a guess between UTF-8
// and windows-1251 when the declaration is missing or wrong. Never fails;
// doubts become warnings.

#include "fb2/Encoding.h"
#include "fb2/Warning.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fb2 {

std::string fb2_decode_text(std::string_view bytes, std::vector<Fb2Warning>& warnings);

// All of bytes in that encoding; one decode_errors warning when anything was replaced.
std::string decode_with_encoding(Encoding encoding, std::string_view bytes, std::vector<Fb2Warning>& warnings);

// UTF-8 when the bytes are valid UTF-8, windows-1251 otherwise, with an
// encoding_assumed (no label) or encoding_overridden (label) warning.
std::string decode_undeclared(std::string_view bytes, std::optional<std::string_view> label,
    std::vector<Fb2Warning>& warnings);

// The encoding label of a leading XML declaration, trimmed; none when there
// is no usable declaration.
std::optional<std::string> declared_encoding_label(std::string_view bytes);

} // namespace fb2
