#pragma once
// Why a FictionBook document could not be read or converted at all.

#include <cstdint>
#include <string>
#include <string_view>

namespace fb2 {

enum class Fb2ErrorKind : std::uint8_t {
    too_large,
    not_fb2,
    archive_invalid,
    archive_suspicious,
    too_deep,
    too_many_nodes,
    malformed, // message: the XML reader's first error
    no_body,
    write,     // message: what the package writer could not do
};

struct Fb2Error {
    Fb2ErrorKind kind;
    std::string message;

    bool operator==(const Fb2Error&) const = default;
};

// "too_large", "not_fb2", ...; callers build their codes from it ("fb2.too_large").
std::string_view fb2_error_name(Fb2ErrorKind kind);

} // namespace fb2
