#pragma once
// One forward pass that makes the markup of a FictionBook text readable as
// XML while changing as little as possible: stray "<" and "&" are escaped,
// HTML entities become characters, document type declarations and comments
// go, characters XML forbids are removed.

#include <optional>
#include <string>
#include <string_view>

namespace fb2 {

struct RepairedMarkup {
    std::string text;
    bool changed = false;
};

RepairedMarkup repair_markup(std::string_view text);

struct TagName {
    std::string name;      // local part, ASCII-lowercased
    bool closing = false;  // written after "/"
    std::string_view rest; // the text after the name
};

// The tag name of text that follows a "<", when one is there.
std::optional<TagName> tag_name_at(std::string_view after_lt);

// Appends text without the characters XML 1.0 forbids (controls other than
// tab, line feed and carriage return; U+FFFE; U+FFFF). True when any went.
bool strip_invalid_xml_chars(std::string_view text, std::string& out);

} // namespace fb2
