#include "reader/UuidUrn.h"

#include "reader/Text.h"

#include <string>

namespace reader {

std::optional<Uuid> parse_uuid_urn(std::string_view id)
{
    std::string s = ascii_lower(trim_space(id));
    constexpr std::string_view kPrefix = "urn:uuid:";
    if (!std::string_view(s).starts_with(kPrefix))
        return std::nullopt;
    std::string hex;
    for (char c : std::string_view(s).substr(kPrefix.size()))
        if (c != '-')
            hex.push_back(c);
    if (hex.size() != 32)
        return std::nullopt;
    Uuid out {};
    for (std::size_t i = 0; i < 16; ++i) {
        int v = 0;
        for (char c : { hex[2 * i], hex[2 * i + 1] }) {
            int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : -1;
            if (d < 0)
                return std::nullopt;
            v = v * 16 + d;
        }
        out[i] = std::uint8_t(v);
    }
    return out;
}

} // namespace reader
