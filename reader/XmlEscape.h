#pragma once
// The two escaping rules of the XML the reader writes, and one attribute.

#include <string>
#include <string_view>

namespace reader {

// '&', '<', '>' as entity references; tab, line feed and carriage return
// kept; other characters below U+0020 and U+FFFE, U+FFFF dropped.
void escape_xml_text(std::string_view text, std::string& out);

// As text, plus '"' as "&quot;" and tab, line feed and carriage return as
// numeric references, so a later reader does not turn them into spaces.
void escape_xml_attr(std::string_view value, std::string& out);

// Appends ` name="value"` with the value escaped.
void write_attribute(std::string& out, std::string_view name, std::string_view value);

} // namespace reader
