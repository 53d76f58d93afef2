#pragma once
// What reading and decoding had to guess or mend. One list, owned by the
// caller, collects them in the order they arise.

#include <cstdint>
#include <string>
#include <string_view>

namespace fb2 {

enum class Fb2WarningKind : std::uint8_t {
    encoding_assumed,    // encoding: the one used
    encoding_overridden, // text: the declared label; encoding: the one used
    decode_errors,
    markup_repaired,
    elements_closed,
    xml_errors,          // count: syntax errors skipped
    binary_skipped,      // text: the binary's id
    image_missing,       // text: the image id
    link_target_missing, // text: the link's fragment
};

struct Fb2Warning {
    Fb2WarningKind kind;
    std::string text;
    std::string encoding;
    std::uint64_t count = 0;

    bool operator==(const Fb2Warning&) const = default;
};

std::string_view fb2_warning_name(Fb2WarningKind kind);

} // namespace fb2
