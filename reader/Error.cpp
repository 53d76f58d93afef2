/*
 * Maps each failure kind to a fixed text; the views point to string literals and never expire.
 */
#include "reader/Error.h"

namespace reader {

std::string_view error_code(ReaderError e)
{
    switch (e) {
    case ReaderError::not_found:
        return "reader.not_found";
    case ReaderError::forbidden:
        return "reader.forbidden";
    case ReaderError::too_large:
        return "reader.too_large";
    case ReaderError::corrupt:
        return "reader.corrupt";
    case ReaderError::unsupported:
        return "reader.unsupported";
    case ReaderError::drm:
        return "reader.drm";
    case ReaderError::io:
        return "reader.io";
    }
    // Reached only by a value outside the enumeration, such as one cast from a raw byte.
    return "reader.corrupt";
}

} // namespace reader
