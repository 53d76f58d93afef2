#pragma once
// Turns a markup document's bytes into text, once and the same way for every
// consumer: a byte-order mark decides, else the first "encoding=" (or
// "charset=") label in the first 1024 bytes, read through the WHATWG label
// table, else UTF-8. It never fails; malformed input becomes U+FFFD.

#include "reader/Bytes.h"

#include <optional>
#include <string>
#include <string_view>

namespace reader {

std::string decode_document_text(ByteView bytes);

// The WHATWG name of the encoding a label names ("latin1" -> "windows-1252"),
// or nothing. The label is matched after trimming and ASCII lower-casing.
std::optional<std::string_view> whatwg_encoding_for_label(std::string_view label);

} // namespace reader
