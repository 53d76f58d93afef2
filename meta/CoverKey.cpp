/*
 * Accepts exactly 64 lower-case hexadecimal characters; upper-case letters, dots and slashes fail.
 */
#include "meta/CoverKey.h"

namespace meta {

bool is_cover_key(std::string_view key)
{
    if (key.size() != 64)
        return false;
    for (char c : key)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

} // namespace meta
