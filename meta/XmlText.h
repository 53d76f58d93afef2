#pragma once
// Helpers of the metadata writers, which edit XML as text: decoding, the
// declaration, escaping, a few value formats, a small tree writer and a raw
// tag scanner. Nothing here parses a whole document or fails on bad markup.

#include "xml/Parser.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace meta {

enum class XmlTextError : std::uint8_t {
    bad_xml,
};

// Strict decoding by byte-order mark, UTF-16 start or declared label, then
// the declaration normalised to UTF-8.
[[nodiscard]] std::optional<std::string> decode_xml_text(std::span<const std::uint8_t> bytes);

void normalize_xml_declaration(std::string& text, bool insert);

[[nodiscard]] std::string xml_escape(std::string_view text);

[[nodiscard]] std::string format_series_number(double value);

struct DateParts {
    std::optional<std::uint32_t> year, month, day;
};
[[nodiscard]] DateParts parse_date_parts(std::string_view text);

[[nodiscard]] bool is_plain_xml_name(std::string_view name);
void write_xml_element(const xml::XmlElement& element, std::size_t indent, std::string& out);

// At a "<": the position after a comment, CDATA section, processing
// instruction or declaration; nothing for an ordinary tag.
[[nodiscard]] std::optional<std::size_t> skip_markup(std::string_view text, std::size_t at);

struct FoundTag {
    std::size_t pos = 0;
    std::string prefix; // with its colon, or empty
};
[[nodiscard]] std::optional<FoundTag> find_start_tag(std::string_view text, std::string_view local);
[[nodiscard]] std::optional<std::string> find_attribute(std::string_view tag, std::string_view name);

// Where find_attribute's value lies in the tag: the bytes between the quotes.
struct AttributeSpan {
    std::size_t name = 0; // where the attribute's name starts
    std::size_t begin = 0;
    std::size_t end = 0;
};
[[nodiscard]] std::optional<AttributeSpan> find_attribute_span(std::string_view tag, std::string_view name);
[[nodiscard]] std::optional<std::size_t> find_end_tag(std::string_view text, std::string_view local);
[[nodiscard]] std::optional<std::string> start_tag_local_name(std::string_view tag);

// The ">" of the tag at `at`, outside quotes.
[[nodiscard]] std::optional<std::size_t> tag_end(std::string_view text, std::size_t at);

struct ElementExtent {
    std::size_t begin = 0;
    std::size_t end = 0; // one past the element's last byte; the rest starts here
};
[[nodiscard]] ElementExtent element_extent(std::string_view text, std::size_t start, std::size_t gt,
    std::string_view local);
[[nodiscard]] std::optional<std::string> element_markup(std::string_view text, std::string_view local);

void replace_range(std::string& text, std::size_t from, std::size_t to, std::string_view with);
void insert_at(std::string& text, std::size_t at, std::string_view what);

} // namespace meta
