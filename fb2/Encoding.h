#pragma once
// Text encodings as the WHATWG Encoding Standard defines them: its label
// table and decoders that replace malformed input with U+FFFD. The UTF
// decoders are our own; the legacy ones run on ICU converters, whose own
// alias table differs from the standard's ("iso-8859-1" and "ascii" name
// windows-1252 here), so only the names of the table below reach ICU.

#include <optional>
#include <string>
#include <string_view>

namespace fb2 {

enum class Encoding {
    utf8,
    ibm866,
    iso_8859_2, iso_8859_3, iso_8859_4, iso_8859_5, iso_8859_6, iso_8859_7, iso_8859_8,
    iso_8859_8_i, iso_8859_10, iso_8859_13, iso_8859_14, iso_8859_15, iso_8859_16,
    koi8_r, koi8_u, macintosh, windows_874,
    windows_1250, windows_1251, windows_1252, windows_1253, windows_1254, windows_1255,
    windows_1256, windows_1257, windows_1258, x_mac_cyrillic,
    gbk, gb18030, big5, euc_jp, iso_2022_jp, shift_jis, euc_kr,
    replacement, utf16be, utf16le, x_user_defined,
};

// get-an-encoding: ASCII white space trimmed, ASCII case ignored.
std::optional<Encoding> encoding_for_label(std::string_view label);

// The standard's name ("UTF-8", "windows-1251", ...).
std::string_view encoding_name(Encoding e);

struct DecodedText {
    std::string text; // UTF-8
    bool replaced = false; // some input became U+FFFD
};

// Decodes all of bytes; no byte-order mark is looked for or removed.
DecodedText decode_bytes(Encoding e, std::string_view bytes);

bool is_valid_utf8(std::string_view bytes);

} // namespace fb2
